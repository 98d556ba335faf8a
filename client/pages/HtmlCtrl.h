#pragma once

// An HTML view used as a plain child control (the prompt window's): "app:" command links,
// right clicks handed to the parent as WM_CONTEXTMENU, no scroll bars. It shows network
// messages, so it runs no script, reads no local files and has no window.external; it loads
// web images only; a clicked http or https link opens in the desktop's browser, other clicked
// links go nowhere.

#include <functional>

#include <QWebEngineView>

class CHtmlCtrl : public QWebEngineView {
    Q_OBJECT
public:
    explicit CHtmlCtrl(QWidget* parent);
    ~CHtmlCtrl() override;

    // The command after "app:": "ok" (any case) sends WM_COMMAND IDOK to the parent.
    virtual void OnAppCmd(const QString& command);

    // Opens a clicked web link; the desktop's browser unless replaced (tests record).
    using LinkOpener = std::function<void(const QUrl&)>;
    void SetLinkOpener(LinkOpener opener);

    // Shows a page made for a local file, with the file's address as its own; from then on the
    // view loads no file itself.
    void ShowPage(const QString& html, const QUrl& fileUrl);

protected:
    virtual void OnDocumentComplete(const QUrl& url);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CPage;
    void WatchChild(QObject* child);
    void OnLinkClicked(const QUrl& url);

    LinkOpener m_openLink;
    bool m_noFiles = false;
};
