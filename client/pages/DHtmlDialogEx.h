#pragma once

// The common base of the client's HTML page dialogs: a dialog over a web view of the shared
// profile, no context menu, every drop refused, a click map of element ids with a snapshot
// of the bound values, and the data exchange of bound members with the page's elements.

#include <functional>
#include <vector>

#include <QDialog>
#include <QJsonObject>
#include <QUrl>

#include "client/pages/HtmlPageClass.h"

class QVBoxLayout;
class QWebEngineView;
class CBridgePage;

class CDHtmlDialogEx : public QDialog {
    Q_OBJECT
public:
    // row: this class's row of the page class table.
    CDHtmlDialogEx(const St_HtmlPageClass& row, QWidget* parent = nullptr);
    ~CDHtmlDialogEx() override;

    const St_HtmlPageClass& PageClass() const { return m_row; }
    QWebEngineView* View() const { return m_view; }
    CBridgePage* Page() const { return m_page; }

    // The page to load when the window opens: an HTML resource id, or a URL when the id is 0.
    void SetHtmlResource(int id) { m_htmlId = id; }
    void SetPageUrl(const QUrl& url) { m_url = url; }
    void Navigate(const QUrl& url);

    // Opens the window modeless (Create) or modal (DoModal); false when OnInitDialog refused.
    bool Create();
    int DoModal();
    // Closes the window; a page that deletes itself is deleted afterwards.
    void DestroyWindow();

    // TRUE: bound members from the last event's snapshot; FALSE: members into the elements.
    bool UpdateData(bool bSaveAndValidate = true);
    // The values of the bound elements sent with the last element event.
    const QJsonObject& Snapshot() const { return m_snapshot; }

    // Enter and Esc.
    virtual void OnOK();
    virtual void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnDocumentComplete(const QUrl& url);

    // The click map and the bound members (element ids matched without regard to case).
    void MapClick(const QString& elementId, std::function<void()> handler);
    void BindText(const QString& elementId, QString* member);
    void BindInt(const QString& elementId, int* member);
    void BindCheck(const QString& elementId, int* member);

    QVBoxLayout* Layout() const { return m_layout; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class BindKind { Text, Int, Check };
    struct St_Binding {
        QString id;
        BindKind kind;
        void* member;
    };
    struct St_Click {
        QString id;
        std::function<void()> handler;
    };

    void LoadPage();
    void RunKeyAction(PageKeyAction action, bool ok);
    void OnLoadFinished(bool ok);
    void OnElementEvent(const QString& id, const QJsonObject& values);
    void ApplyHostFlags();
    void WatchChild(QObject* child);

    const St_HtmlPageClass& m_row;
    int m_htmlId = 0;
    QUrl m_url;
    QVBoxLayout* m_layout = nullptr;
    QWebEngineView* m_view = nullptr;
    CBridgePage* m_page = nullptr;
    std::vector<St_Binding> m_bindings;
    std::vector<St_Click> m_clicks;
    QJsonObject m_snapshot;
    bool m_destroyed = false;
};
