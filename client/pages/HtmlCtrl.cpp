#include "client/pages/HtmlCtrl.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include "client/pages/PageProfile.h"
#include "client/pages/PagesDef.h"

namespace {

constexpr int kAppPrefixLength = 4; // "app:"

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
        const QString text = url.toString();
        if (text.left(kAppPrefixLength).compare(QLatin1String("app:"), Qt::CaseInsensitive) == 0) {
            m_owner->OnAppCmd(text.mid(kAppPrefixLength));
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    CHtmlCtrl* m_owner;
};

CHtmlCtrl::CHtmlCtrl(QWidget* parent)
    : QWebEngineView(parent)
{
    auto* page = new CPage(SharedPageProfile(), this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            OnDocumentComplete(this->page()->url());
    });
    WatchChild(this);
}

CHtmlCtrl::~CHtmlCtrl()
{
    delete page();
}

void CHtmlCtrl::OnAppCmd(const QString& command)
{
    if (command.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0 && parent())
        port::SendMessage(parent(), WM_COMMAND, IDOK, 0);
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
