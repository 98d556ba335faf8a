/*
 * Implements the web module page. It shows a built-in loading page first, loads a module's address
 * through NavigateTo, and swaps in a built-in error page when the top document fails. m_nState
 * moves from loading to URL, then to failed and error. The error page is loaded from a queued call
 * so that the failed load finishes first. Back and forward availability is kept as bits in
 * m_nNavFlags, read from the page's actions and passed on to the optional toolbar. RecalcLayout
 * places that toolbar above the browser view.
 */
#include "client/pages/modules/VXDHtmlDialog.h"

#include <QAction>
#include <QDesktopServices>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "client/core/ClientConfig.h"
#include "client/core/btrace.h"
#include "client/pages/HtmlPageClass.h"
#include "client/pages/PageBackground.h"
#include "client/pages/PageBridge.h"
#include "client/pages/ResScheme.h"
#include "client/res/Resource.h"
#include "client/pages/modules/PageLayout.h"
#include "client/pages/modules/VXDHtmlDialogToolbar.h"
#include "port/Tick.h"

namespace {

// Script errors of every document of the page are ignored silently.
constexpr char kErrorSilencer[] = "window.onerror = function () { return true; };";

// The scheme is compared in lower case, so "HTTPS" passes; every other scheme returns false.
bool IsHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

// An empty tick source falls back to port::TickCount.
CVXDHtmlDialog::CVXDHtmlDialog(QWidget* parent, TickSource tick)
    : CDHtmlDialogEx(*FindHtmlPageClass("CVXDHtmlDialog"), parent)
    , m_tick(tick ? std::move(tick) : TickSource(&port::TickCount))
{
    setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The browser is placed by hand inside the borders.
    Layout()->removeWidget(View());

    // Injected at document creation, in the main world and in subframes, so each new document has
    // the handler before its own scripts run. Returning true from onerror suppresses the browser's
    // default error report.
    QWebEngineScript silencer;
    silencer.setName(QStringLiteral("onerror"));
    silencer.setSourceCode(QString::fromLatin1(kErrorSilencer));
    silencer.setInjectionPoint(QWebEngineScript::DocumentCreation);
    silencer.setWorldId(QWebEngineScript::MainWorld);
    silencer.setRunsOnSubFrames(true);
    Page()->scripts().insert(silencer);

    connect(Page(), &QWebEnginePage::loadStarted, this, &CVXDHtmlDialog::OnLoadStarted);
    connect(Page(), &QWebEnginePage::loadingChanged, this, &CVXDHtmlDialog::OnLoadingChanged);
    connect(Page(), &QWebEnginePage::urlChanged, this, &CVXDHtmlDialog::OnUrlChanged);
    connect(Page(), &QWebEnginePage::newWindowRequested, this, &CVXDHtmlDialog::OnNewWindow);
    // window.close() of a page never closes it: windowCloseRequested stays unanswered.
    connect(Page()->action(QWebEnginePage::Back), &QAction::changed, this,
            [this] { OnCommandStateChange(CSC_NAVIGATEBACK, Page()->action(QWebEnginePage::Back)->isEnabled()); });
    connect(Page()->action(QWebEnginePage::Forward), &QAction::changed, this, [this] {
        OnCommandStateChange(CSC_NAVIGATEFORWARD, Page()->action(QWebEnginePage::Forward)->isEnabled());
    });
}

CVXDHtmlDialog::~CVXDHtmlDialog() = default;

bool CVXDHtmlDialog::OnInitDialog()
{
    // The loading page below is the first document; the class's own page is not loaded again.
    SetHtmlResource(0);
    // The toolbar exists only when ShowWebToolbar is set and starts SubNavigateHeight tall. It is
    // created before RecalcLayout so that the view starts below it.
    if (g_pClientConfig && g_pClientConfig->ShowWebToolbar) {
        m_pToolbar = new CVXDHtmlDialogToolbar(*this);
        m_pToolbar->setGeometry(0, 0, width(), g_pClientConfig->SubNavigateHeight);
        m_pToolbar->Create();
        m_pToolbar->show();
    }
    RecalcLayout();
    m_nState = WEBPAGE_STATE_LOADING;
    LoadResourcePage(IDR_HTML_LOADING);
    return true;
}

bool CVXDHtmlDialog::LoadResourcePage(int id)
{
    // With no program path nothing is loaded and the state stays as set.
    if (PageModulePath().isEmpty())
        return false;
    View()->load(MakeResUrl(id));
    return true;
}

void CVXDHtmlDialog::NavigateTo(const QString& url)
{
    const std::uint32_t now = m_tick();
    // The unsigned subtraction survives the tick wrapping: a last tick of 0xFFFFFF00 and a current
    // tick of 0x100 differ by 512. The repeat is skipped only for the same url, within the window,
    // while the state is still URL, so after a failure the same address reloads at once.
    if (static_cast<std::uint32_t>(now - m_nLastNavigate) <= WEBPAGE_RENAVIGATE_MS && url == m_strModuleUrl
        && m_nState == WEBPAGE_STATE_URL)
        return;
    m_nLastNavigate = now;
    // Cleared for the new document; the page's action signals set the bits again.
    m_nNavFlags = 0;
    m_strModuleUrl = url;
    m_nState = WEBPAGE_STATE_URL;
    View()->load(QUrl(url));
}

void CVXDHtmlDialog::GoBack()
{
    // Uses the cached bit, so a history the actions have not yet reported is not walked.
    if (m_nNavFlags & WEBPAGE_CAN_GO_BACK)
        Page()->history()->back();
}

void CVXDHtmlDialog::GoForward()
{
    if (m_nNavFlags & WEBPAGE_CAN_GO_FORWARD)
        Page()->history()->forward();
}

void CVXDHtmlDialog::Stop()
{
    Page()->triggerAction(QWebEnginePage::Stop);
}

void CVXDHtmlDialog::Refresh()
{
    Page()->triggerAction(QWebEnginePage::Reload);
}

void CVXDHtmlDialog::OnLoadStarted()
{
    if (m_pToolbar)
        m_pToolbar->UpdateButtons();
}

void CVXDHtmlDialog::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    // Only the top document reports here; errors of frames change nothing.
    const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus
        || (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
            && info.errorCode() >= HTTP_STATUS_FIRST_ERROR);
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
        || info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
        ReadCommandStates();
    // The loading page cut short by the module's address is no failure of that address.
    if (!failed || m_nState != WEBPAGE_STATE_URL || IsOwnResUrl(info.url()))
        return;
    TraceCall(__FILE__, __LINE__, "CVXDHtmlDialog - navigation failed (%d), showing the error page",
              info.errorCode());
    m_nState = WEBPAGE_STATE_FAILED;
    // The failed document is complete: the error page follows.
    QTimer::singleShot(0, this, &CVXDHtmlDialog::ShowErrorPage);
}

void CVXDHtmlDialog::ShowErrorPage()
{
    // If NavigateTo ran in between, the state is URL again and the error page is skipped.
    if (m_nState != WEBPAGE_STATE_FAILED)
        return;
    m_nState = WEBPAGE_STATE_ERROR;
    LoadResourcePage(IDR_HTML_WEB_ERROR);
}

void CVXDHtmlDialog::OnUrlChanged(const QUrl& url)
{
    // The loading and error pages take no place in the history.
    if (m_bResourcePageShown)
        Page()->history()->clear();
    m_bResourcePageShown = IsOwnResUrl(url);
    ReadCommandStates();
}

void CVXDHtmlDialog::ReadCommandStates()
{
    OnCommandStateChange(CSC_NAVIGATEBACK, Page()->action(QWebEnginePage::Back)->isEnabled());
    OnCommandStateChange(CSC_NAVIGATEFORWARD, Page()->action(QWebEnginePage::Forward)->isEnabled());
}

void CVXDHtmlDialog::OnCommandStateChange(int command, bool enable)
{
    std::uint32_t bit = 0;
    if (command == CSC_NAVIGATEBACK)
        bit = WEBPAGE_CAN_GO_BACK;
    else if (command == CSC_NAVIGATEFORWARD)
        bit = WEBPAGE_CAN_GO_FORWARD;
    else
        return;
    // With only the back bit set, enabling forward sets both bits. When nothing changes, the
    // toolbar is not refreshed.
    const std::uint32_t flags = enable ? (m_nNavFlags | bit) : (m_nNavFlags & ~bit);
    if (flags == m_nNavFlags)
        return;
    m_nNavFlags = flags;
    if (m_pToolbar)
        m_pToolbar->UpdateButtons();
}

void CVXDHtmlDialog::OnNewWindow(QWebEngineNewWindowRequest& request)
{
    // Pages of the web open in the desktop's browser; anything else goes nowhere.
    const QUrl url = request.requestedUrl();
    if (!IsHttpUrl(url)) {
        TraceCall(__FILE__, __LINE__, "CVXDHtmlDialog - new window for %s dropped", url.scheme());
        return;
    }
    QDesktopServices::openUrl(url);
}

void CVXDHtmlDialog::resizeEvent(QResizeEvent* event)
{
    CDHtmlDialogEx::resizeEvent(event);
    RecalcLayout();
}

void CVXDHtmlDialog::RecalcLayout()
{
    const int borderH = g_pClientConfig ? g_pClientConfig->BorderHorizon : DEF_BORDER_HORIZON;
    const int borderV = g_pClientConfig ? g_pClientConfig->BorderVertical : DEF_BORDER_VERTICAL;
    // Without a toolbar the top border is borderV; with one, the view starts at the toolbar's
    // bottom. The bottom border then needs a height over top + borderV.
    std::uint32_t top = static_cast<std::uint32_t>(borderV);
    if (m_pToolbar) {
        m_pToolbar->setGeometry(0, 0, width(), m_pToolbar->height());
        top = static_cast<std::uint32_t>(m_pToolbar->height());
    }
    View()->setGeometry(BorderedBrowserRect(size(), top, top + static_cast<std::uint32_t>(borderV),
                                            static_cast<std::uint32_t>(borderH), static_cast<std::uint32_t>(borderV)));
}

void CVXDHtmlDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintPageBackground(*this, painter);
}
