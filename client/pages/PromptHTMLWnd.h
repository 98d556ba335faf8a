#pragma once

// The message-centre prompt: the skinned sliding window with an HTML control that shows the
// file or URL a WM_SHOW_PROMPT names, or the page its owner makes of that file.

#include <functional>

#include <QSize>
#include <QUrl>

#include "client/pages/PopupBaseWnd.h"

class CHtmlCtrl;

class CPromptHTMLWnd final : public CPopupBaseWnd {
    Q_OBJECT
public:
    explicit CPromptHTMLWnd(const St_PopupTimings& timings = {});
    ~CPromptHTMLWnd() override;

    bool Create(const QString& title, QWidget* owner, QSize size, const QString& text, const QString& url);
    CHtmlCtrl* HtmlCtrl() const { return m_html; }

    // WM_SHOW_PROMPT: path is the file or URL to show (at most 259 characters); empty only
    // hides a visible toast.
    void OnShowPrompt(const QString& path);

    // Makes the page shown for a local file (empty: the file is not shown). Without one the
    // view loads the file itself.
    using PageMaker = std::function<QString(const QString& file)>;
    void SetPageMaker(PageMaker maker) { m_makePage = std::move(maker); }

protected:
    void CreateContent() override;
    void InitSkin() override;
    bool event(QEvent* event) override;

private:
    QSize m_size;
    QString m_strUrl;
    CHtmlCtrl* m_html = nullptr;
    PageMaker m_makePage;
};
