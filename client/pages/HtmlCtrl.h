#pragma once

// An HTML view used as a plain child control (the prompt window's): "app:" command links,
// right clicks handed to the parent as WM_CONTEXTMENU, no scroll bars. It shows network
// messages, so it runs no script, reads no local files and has no window.external.

#include <QWebEngineView>

class CHtmlCtrl : public QWebEngineView {
    Q_OBJECT
public:
    explicit CHtmlCtrl(QWidget* parent);
    ~CHtmlCtrl() override;

    // The command after "app:": "ok" (any case) sends WM_COMMAND IDOK to the parent.
    virtual void OnAppCmd(const QString& command);

protected:
    virtual void OnDocumentComplete(const QUrl& url);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CPage;
    void WatchChild(QObject* child);
};
