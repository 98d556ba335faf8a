/*
 * Shows a toast: a dialog with a plain-text caption strip above either a web address or the
 * built-in popo page with the text written in. OpenPopoDialog builds it, sets its info and calls
 * Create. Create runs OnInitDialog, which picks the page, sizes the window, places it at the
 * bottom of the work area and starts the slide-in timer, and then loads the page. OnTimer then
 * moves through three phases, slide in, hold and slide out, sharing one tick counter. It ends with
 * DestroyWindow, which deletes the toast because its row deletes itself.
 */
#include "client/pages/HtmlPopoDialog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/pages/DialogUnits.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PageShell.h"
#include "client/pages/PopupWindowHints.h"
#include "client/pages/WindowClass.h"
#include "client/res/Resource.h"

namespace {

const St_HtmlPageClass& PopoRow()
{
    // The table has a CHtmlPopoDialog row, so the lookup finds it.
    return *FindHtmlPageClass("CHtmlPopoDialog");
}

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// %1 becomes a JSON string literal; a page without a Content element is left as it is.
constexpr char kSetContentScript[] = R"JS((function (html) {
  var e = document.getElementById('Content');
  if (e) e.innerHTML = html;
})(%1);)JS";

} // namespace

CHtmlPopoDialog::CHtmlPopoDialog(const St_ToastTimings& timings)
    : CDHtmlDialogEx(PopoRow(), nullptr)
    , m_timers(this, [this](int id) { OnTimer(id); })
{
    SetPopupWindowHints(this);
    SetWindowClass(this, POPUP_DIALOG_CLASS);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("caption"));
    // Titles come from pages and other processes: text, never markup.
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setStyleSheet(QStringLiteral("QLabel { background: #1d4f8c; color: white; padding: 2px 4px; font-weight: bold; }"));
    m_caption->setFixedHeight(m_caption->fontMetrics().height() + 6);
    // Index 0 puts the caption above the web view.
    Layout()->insertWidget(0, m_caption);
    // The window grows from nothing as it slides in.
    Layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(0, 0);
    m_tickMs = timings.tickMs;
}

CHtmlPopoDialog::~CHtmlPopoDialog()
{
    // Every timer is stopped before the members go, so no tick reaches a half-destroyed toast.
    m_timers.KillAll();
}

void CHtmlPopoDialog::SetInfo(const QString& title, const QString& text, const QString& param)
{
    m_strTitle = title;
    m_strText = text;
    m_strParam = param;
}

bool CHtmlPopoDialog::OnInitDialog()
{
    if (!m_strTitle.isEmpty()) {
        setWindowTitle(m_strTitle);
        m_caption->setText(m_strTitle);
    }
    // The toast shows outside text: its page reads no local file, and the text page runs no script
    // (the text is written into it from the isolated world).
    QWebEngineSettings* settings = Page()->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    if (m_strParam == QLatin1String(POPO_PARAM_URL)) {
        // Strict parsing: a text that is not a web address makes OnInitDialog fail, so Create
        // fails and OpenPopoDialog deletes the toast.
        const QUrl url(m_strText, QUrl::StrictMode);
        if (!IsWebUrl(url)) {
            TraceCall(__FILE__, __LINE__, "CHtmlPopoDialog - not a web address, no toast: %s", m_strText);
            return false;
        }
        // The resource id is cleared so LoadPage takes the URL; script stays on in this mode.
        SetHtmlResource(0);
        SetPageUrl(url);
    } else {
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        SetHtmlResource(IDR_HTML_POPO);
    }
    m_nWidth = DialogUnitsToPixels(QSize(POPO_DIALOG_WIDTH_DLU, POPO_DIALOG_HEIGHT_DLU)).width();
    setGeometry(0, 0, m_nWidth, m_nHeight);
    m_rcWorkArea = GetWorkArea();
    // The right edge meets the work area's right edge and the top starts at its bottom, so the
    // window begins just below the visible area.
    m_nLeft = m_rcWorkArea.x() + m_rcWorkArea.width() - m_nWidth;
    m_nTop = m_rcWorkArea.y() + m_rcWorkArea.height();
    // Height 0 also gives width 0, see PlaceAt.
    PlaceAt(m_nTop, 0);
    m_timers.SetTimer(TIMER_TOAST_SLIDE_IN, m_tickMs);
    return true;
}

void CHtmlPopoDialog::PlaceAt(int top, int height)
{
    setGeometry(m_nLeft, top, height > 0 ? m_nWidth : 0, height);
}

void CHtmlPopoDialog::OnDocumentComplete(const QUrl&)
{
    // A web address page gets no text written into it.
    if (m_strParam == QLatin1String(POPO_PARAM_URL))
        return;
    // The text is markup (the callers escape what came from outside); it goes in as JSON, from the
    // isolated world: the page's own script is off.
    Page()->runJavaScript(QString::fromLatin1(kSetContentScript).arg(QString::fromUtf8(
                              QJsonDocument(QJsonArray{m_strText}).toJson(QJsonDocument::Compact).mid(1).chopped(1))),
                          QWebEngineScript::ApplicationWorld);
}

void CHtmlPopoDialog::OnTimer(int id)
{
    // One counter serves all three phases and is reset at each change of phase.
    ++m_nTicks;
    // Integer division: a height of 100 over 8 steps gives 12 per tick.
    const int step = m_nHeight / TOAST_SLIDE_STEPS;
    switch (id) {
    case TIMER_TOAST_SLIDE_IN:
        // The top rises by one step as the height grows by one, so the bottom edge stays where it
        // started.
        m_nTop -= step;
        PlaceAt(m_nTop, static_cast<int>(m_nTicks) * step);
        if (m_nTicks >= TOAST_SLIDE_STEPS) {
            m_nTicks = 0;
            m_timers.KillTimer(TIMER_TOAST_SLIDE_IN);
            m_timers.SetTimer(TIMER_TOAST_HOLD, m_tickMs);
        }
        break;
    case TIMER_TOAST_HOLD:
        // The hold ends once ticks times TOAST_TIMER_MS reaches TOAST_HOLD_MS; the product is
        // taken in 64 bits.
        if (static_cast<std::int64_t>(m_nTicks) * TOAST_TIMER_MS >= TOAST_HOLD_MS) {
            m_nTicks = 0;
            m_timers.KillTimer(TIMER_TOAST_HOLD);
            m_timers.SetTimer(TIMER_TOAST_SLIDE_OUT, m_tickMs);
        }
        break;
    case TIMER_TOAST_SLIDE_OUT:
        m_nTop += step;
        // The reverse of slide-in: the top drops as the height shrinks.
        PlaceAt(m_nTop, (TOAST_SLIDE_STEPS - static_cast<int>(m_nTicks)) * step);
        if (m_nTicks >= TOAST_SLIDE_STEPS) {
            m_nTicks = 0;
            m_timers.KillAll();
            DestroyWindow();
        }
        break;
    default:
        break;
    }
}

CHtmlPopoDialog* OpenPopoDialog(const QString& title, const QString& text, const QString& param,
                                const St_ToastTimings& timings)
{
    auto* toast = new CHtmlPopoDialog(timings);
    // An empty title is replaced by the table string IDS_POPO_TITLE.
    toast->SetInfo(title.isEmpty() ? LoadTableString(IDS_POPO_TITLE) : title, text, param);
    if (!toast->Create()) {
        delete toast;
        return nullptr;
    }
    // Create does not show the window. A visible window of class POPWND_CLASS is hidden first,
    // then the toast is shown.
    if (QWidget* prompt = FindVisibleWindow(POPWND_CLASS))
        prompt->hide();
    toast->show();
    return toast;
}

int ShowPopoDialog(const QString& title, const QString& text, const QString& param)
{
    // The toast is not returned here and the result is always 0.
    OpenPopoDialog(title, text, param);
    return 0;
}
