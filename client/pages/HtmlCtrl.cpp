/*
 * A web view used as a child control whose page filters navigation. "app:" links become OnAppCmd
 * calls, clicked links reach the link opener only when they are http(s), and file loads are
 * refused once ShowPage has run. Script and local file access are turned off in the page settings,
 * and each completed load sets scroll="no" on the body. An event filter on the view and every
 * descendant swallows context menus, raises the parent's window on a press and turns a
 * right-button release into WM_CONTEXTMENU sent to the parent.
 */
#include "client/pages/HtmlCtrl.h"

#include <QChildEvent>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include "client/core/btrace.h"
#include "client/pages/PageProfile.h"
#include "client/pages/PagesDef.h"
#include "client/pages/WebImages.h"

namespace {

// The prefix is compared without regard to case.
constexpr int kAppPrefixLength = 4; // "app:"

// x goes in the low 16 bits and y in the high 16 bits: (10, 20) gives 0x0014000A, and a negative
// -1 is truncated to 0xFFFF.
port::LPARAM PointLParam(const QPoint& p)
{
    return static_cast<port::LPARAM>((static_cast<std::uint32_t>(p.y() & 0xFFFF) << 16) | static_cast<std::uint32_t>(p.x() & 0xFFFF));
}

} // namespace

class CHtmlCtrl::CPage final : public QWebEnginePage {
public:
    CPage(QWebEngineProfile* profile, CHtmlCtrl* owner)
        : QWebEnginePage(profile, owner)
        , m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // The checks run in order: "app:" commands first, so they work even while files are
        // blocked; then the file block, which applies to every navigation type; then link clicks.
        const QString text = url.toString();
        if (text.left(kAppPrefixLength).compare(QLatin1String("app:"), Qt::CaseInsensitive) == 0) {
            // "APP:ok" passes "ok".
            m_owner->OnAppCmd(text.mid(kAppPrefixLength));
            return false;
        }
        if (m_owner->m_noFiles && url.isLocalFile()) {
            TraceCall(__FILE__, __LINE__, "CHtmlCtrl - the file %s not loaded", url.toString());
            return false;
        }
        if (type == NavigationTypeLinkClicked) {
            m_owner->OnLinkClicked(url);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    CHtmlCtrl* m_owner;
};

// By default a clicked web link opens in the desktop's browser.
CHtmlCtrl::CHtmlCtrl(QWidget* parent)
    : QWebEngineView(parent)
    , m_openLink([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    auto* page = new CPage(SharedPageProfile(), this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // A message names its image by a web address.
    AllowWebImages(page);
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Only successful loads reach OnDocumentComplete.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            OnDocumentComplete(this->page()->url());
    });
    WatchChild(this);
}

CHtmlCtrl::~CHtmlCtrl()
{
    // The page was created with the view as its parent and is deleted here, before the view's own
    // destructor runs.
    delete page();
}

void CHtmlCtrl::OnAppCmd(const QString& command)
{
    // Other commands, or a control with no parent, do nothing.
    if (command.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0 && parent())
        port::SendMessage(parent(), WM_COMMAND, IDOK, 0);
}

void CHtmlCtrl::SetLinkOpener(LinkOpener opener)
{
    m_openLink = std::move(opener);
}

void CHtmlCtrl::ShowPage(const QString& html, const QUrl& fileUrl)
{
    // The flag is set before the HTML is loaded and is never cleared, so every file navigation is
    // refused from then on; fileUrl serves only as the document's base address.
    m_noFiles = true;
    setHtml(html, fileUrl);
}

void CHtmlCtrl::OnLinkClicked(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        // User info is removed from the traced address.
        TraceCall(__FILE__, __LINE__, "CHtmlCtrl - a link to %s not followed", url.toString(QUrl::RemoveUserInfo));
        return;
    }
    if (m_openLink)
        m_openLink(url);
}

void CHtmlCtrl::OnDocumentComplete(const QUrl&)
{
    page()->runJavaScript(QStringLiteral("document.body && document.body.setAttribute('scroll', 'no');"),
                          QWebEngineScript::ApplicationWorld);
}

void CHtmlCtrl::WatchChild(QObject* child)
{
    child->installEventFilter(this);
    for (QObject* c : child->children())
        WatchChild(c);
}

bool CHtmlCtrl::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        WatchChild(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::ContextMenu:
        return true;
    // A left or middle click passes through to the page after the raise. Right presses and double
    // clicks are swallowed, and only the release sends WM_CONTEXTMENU, with the position in the
    // watched widget's coordinates.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && parentWidget())
            parentWidget()->window()->raise();
        if (mouse->button() != Qt::RightButton)
            break;
        if (event->type() == QEvent::MouseButtonRelease && parent())
            port::SendMessage(parent(), WM_CONTEXTMENU, 0, PointLParam(mouse->position().toPoint()));
        return true;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}
