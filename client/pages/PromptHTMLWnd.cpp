/*
 * Drives the prompt window on top of the base sliding window. Create keeps the title, size and URL
 * before handing over to CreateWnd, which brings in InitSkin and CreateContent, so the HTML
 * control is laid out inside the skin and first shows a loading page. Posted messages reach event:
 * a close command hides the window, and WM_SHOW_PROMPT passes its path to OnShowPrompt.
 * OnShowPrompt either loads the file or URL straight into the control, or asks the page maker for
 * page text.
 */
#include "client/pages/PromptHTMLWnd.h"

#include <QFileInfo>

#include "client/core/btrace.h"
#include "client/pages/HtmlCtrl.h"
#include "client/pages/ResScheme.h"
#include "client/pages/WindowClass.h"
#include "client/res/Resource.h"

namespace {

// A URL with a scheme, else a local file path.
QUrl PromptUrl(const QString& path)
{
    // A scheme must be longer than one letter, so a drive path such as "C:/x.html", which parses
    // with scheme "c", is taken as a local file.
    const QUrl url(path, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

} // namespace

CPromptHTMLWnd::CPromptHTMLWnd(const St_PopupTimings& timings)
    : CPopupBaseWnd(timings)
{
}

CPromptHTMLWnd::~CPromptHTMLWnd() = default;

bool CPromptHTMLWnd::Create(const QString& title, QWidget* owner, QSize size, const QString&, const QString& url)
{
    m_strTitle = title;
    m_size = size;
    m_strUrl = url;
    return CreateWnd(title, owner);
}

void CPromptHTMLWnd::InitSkin()
{
    InitSkinWith(IDB_CLOSE_ACTIVE);
}

void CPromptHTMLWnd::CreateContent()
{
    m_html = new CHtmlCtrl(this);
    // QRect built from two corners includes both, hence the -1. With a skin 300 wide and a right
    // gap of 10, the right edge is x = 289.
    m_html->setGeometry(QRect(QPoint(PROMPT_CONTENT_LEFT, PROMPT_CONTENT_TOP),
                              QPoint(SkinWidth() - PROMPT_CONTENT_RIGHT_GAP - 1, SkinHeight() - PROMPT_CONTENT_BOTTOM_GAP - 1)));
    m_html->show();
    m_html->load(MakeResUrl(IDR_HTML_LOADING));
}

void CPromptHTMLWnd::OnShowPrompt(const QString& path)
{
    // The toast goes even when the path is empty or refused.
    if (QWidget* toast = FindVisibleWindow(POPUP_DIALOG_CLASS))
        toast->hide();
    if (path.isEmpty())
        return;
    if (path.size() > SHOW_PROMPT_PATH_MAX) {
        TraceCall(__FILE__, __LINE__, "CPromptHTMLWnd::OnShowPrompt() - path of %d characters refused", int(path.size()));
        return;
    }
    const QUrl url = PromptUrl(path);
    QString page;
    // With a page maker, only a local file can yield a page. A URL, or an empty page, leaves the
    // window as it was.
    if (m_makePage) {
        if (url.isLocalFile())
            page = m_makePage(url.toLocalFile());
        if (page.isEmpty()) {
            TraceCall(__FILE__, __LINE__, "CPromptHTMLWnd::OnShowPrompt() - no page for %s", path);
            return;
        }
    }
    // Hiding first returns the window to its hidden state, so Show brings it up again with the new
    // content.
    Hide();
    if (m_html && !m_makePage)
        m_html->load(url);
    Show();
    // Made after the window shows: a page made while hidden could be replaced by its file.
    if (m_html && m_makePage)
        m_html->ShowPage(page, url);
}

bool CPromptHTMLWnd::event(QEvent* event)
{
    if (event->type() != port::PostedMessage::EventType())
        return CPopupBaseWnd::event(event);
    auto* message = static_cast<port::PostedMessage*>(event);
    switch (message->Message()) {
    case WM_COMMAND:
        if (message->WParam() == IDOK || message->WParam() == IDC_POPUP_CLOSE)
            Hide();
        // Every WM_COMMAND is consumed here, even one that does not hide.
        return true;
    case WM_SHOW_PROMPT: {
        const QString* path = message->Payload<QString>();
        // A message without a payload acts as an empty path, which only hides a toast.
        OnShowPrompt(path ? *path : QString());
        return true;
    }
    default:
        return CPopupBaseWnd::event(event);
    }
}
