/*
 * Shows an HTML page in a dialog whose behaviour comes from one row of the page class table. The
 * row sets the first page, whether window.external is exposed, what Enter and Esc do and whether
 * the dialog deletes itself. The constructor routes the bridge page's element events to
 * OnElementEvent and loadFinished to OnLoadFinished. Create and DoModal run OnInitDialog before
 * LoadPage, so a subclass can choose the page there. Each element event replaces the value
 * snapshot before its click handler runs, so a handler that calls UpdateData reads that event's
 * values.
 */
#include "client/pages/DHtmlDialogEx.h"

#include <QChildEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "client/pages/PageBridge.h"
#include "client/pages/PageProfile.h"
#include "client/pages/PagesDef.h"
#include "client/pages/ResScheme.h"
#include "client/pages/ScriptDispatch.h"

namespace {

// Adds a style that turns off text selection on every element; it falls back to documentElement
// when the document has no head yet.
constexpr char kNoSelectionScript[] = R"JS((function () {
  var s = document.createElement('style');
  s.textContent = '* { -webkit-user-select: none; user-select: none; }';
  (document.head || document.documentElement).appendChild(s);
})();)JS";

} // namespace

// m_row is kept as a reference, so the row must outlive the dialog; rows from FindHtmlPageClass
// point into a static array and do.
CDHtmlDialogEx::CDHtmlDialogEx(const St_HtmlPageClass& row, QWidget* parent)
    : QDialog(parent)
    , m_row(row)
    , m_htmlId(row.htmlId)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_view = new QWebEngineView(this);
    m_page = new CBridgePage(SharedPageProfile(), m_view);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setAcceptDrops(false);
    m_layout->addWidget(m_view);
    // Only rows flagged external give the page the name EXTERNAL_OBJECT_NAME.
    if (row.external)
        m_page->SetExternalName(QString::fromLatin1(EXTERNAL_OBJECT_NAME));
    m_page->SetElementEventHandler([this](const QString& id, const QJsonObject& values) { OnElementEvent(id, values); });
    connect(m_page, &QWebEnginePage::loadFinished, this, &CDHtmlDialogEx::OnLoadFinished);
    ApplyHostFlags();
    // Drops reach the view's render widget, which is created later.
    WatchChild(m_view);
    // finished follows any accept, reject or done. m_destroyed makes sure this and DestroyWindow
    // schedule the deletion only once between them.
    connect(this, &QDialog::finished, this, [this] {
        if (m_row.deletesItself && !m_destroyed) {
            m_destroyed = true;
            deleteLater();
        }
    });
}

CDHtmlDialogEx::~CDHtmlDialogEx()
{
    // The page goes before the view and the profile.
    delete m_page;
    m_page = nullptr;
}

void CDHtmlDialogEx::ApplyHostFlags()
{
    QWebEngineSettings* settings = m_page->settings();
    // Scroll bars are hidden only when the DOCHOSTUIFLAG_SCROLL_NO bit is set in the row's flags.
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, !(m_row.hostFlags & DOCHOSTUIFLAG_SCROLL_NO));
    // The script is added to the page's collection, so it is injected into every document loaded
    // later, not just the first.
    if (m_row.hostFlags & DOCHOSTUIFLAG_DIALOG) {
        QWebEngineScript script;
        script.setName(QStringLiteral("noselection"));
        script.setSourceCode(QString::fromLatin1(kNoSelectionScript));
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        m_page->scripts().insert(script);
    }
}

// The filter goes on the object and each existing descendant; the ChildAdded case in eventFilter
// covers descendants created later.
void CDHtmlDialogEx::WatchChild(QObject* child)
{
    child->installEventFilter(this);
    for (QObject* c : child->children())
        WatchChild(c);
}

bool CDHtmlDialogEx::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        WatchChild(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    // The drag is refused and returning true stops it before the page, so nothing can be dropped
    // into the page.
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
        return true;
    }
    // DragLeave is swallowed as well, to match the refused enter.
    case QEvent::DragLeave:
        return true;
    case QEvent::KeyPress: {
        // Enter and Esc typed into the page are the dialog's OK and Cancel, where the row
        // gives them a meaning; otherwise the page keeps them.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A row action of Nothing lets the key through to the page.
        if (key == Qt::Key_Escape && m_row.onCancel != PageKeyAction::Nothing) {
            OnCancel();
            return true;
        }
        // Both the main Return key and the keypad Enter count as OK.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_row.onOk != PageKeyAction::Nothing) {
            OnOK();
            return true;
        }
        break;
    }
    default:
        break;
    }
    // Every event not consumed above continues to its target through the base filter.
    return QDialog::eventFilter(watched, event);
}

// m_htmlId is cleared so that a later LoadPage takes this URL instead of the resource.
void CDHtmlDialogEx::Navigate(const QUrl& url)
{
    m_url = url;
    m_htmlId = 0;
    m_view->load(url);
}

void CDHtmlDialogEx::LoadPage()
{
    // A positive resource id wins over the URL; with neither, nothing is loaded.
    if (m_htmlId > 0)
        m_view->load(MakeResUrl(m_htmlId));
    else if (!m_url.isEmpty())
        m_view->load(m_url);
}

bool CDHtmlDialogEx::Create()
{
    // The window is not shown here; the caller shows it.
    if (!OnInitDialog())
        return false;
    LoadPage();
    return true;
}

int CDHtmlDialogEx::DoModal()
{
    // IDCANCEL when OnInitDialog refuses, otherwise the result of the modal loop.
    if (!OnInitDialog())
        return IDCANCEL;
    LoadPage();
    return exec();
}

void CDHtmlDialogEx::DestroyWindow()
{
    // Repeated calls after deletion has been scheduled do nothing; a dialog that does not delete
    // itself is only hidden each time.
    if (m_destroyed)
        return;
    hide();
    if (m_row.deletesItself) {
        m_destroyed = true;
        deleteLater();
    }
}

void CDHtmlDialogEx::RunKeyAction(PageKeyAction action, bool ok)
{
    // Framework calls the QDialog versions directly, because accept and reject are overridden to
    // call OnOK and OnCancel, which would loop back here.
    switch (action) {
    case PageKeyAction::Framework:
        if (ok)
            QDialog::accept();
        else
            QDialog::reject();
        break;
    case PageKeyAction::CloseWindow:
        DestroyWindow();
        break;
    case PageKeyAction::Nothing:
        break;
    }
}

void CDHtmlDialogEx::OnOK()
{
    RunKeyAction(m_row.onOk, true);
}

void CDHtmlDialogEx::OnCancel()
{
    RunKeyAction(m_row.onCancel, false);
}

// The handler runs when an element event arrives for this id.
void CDHtmlDialogEx::MapClick(const QString& elementId, std::function<void()> handler)
{
    m_clicks.push_back({elementId, std::move(handler)});
}

void CDHtmlDialogEx::BindText(const QString& elementId, QString* member)
{
    // Each binding keeps a raw pointer, so the member must stay valid whenever UpdateData may run.
    m_bindings.push_back({elementId, BindKind::Text, member});
}

void CDHtmlDialogEx::BindInt(const QString& elementId, int* member)
{
    m_bindings.push_back({elementId, BindKind::Int, member});
}

void CDHtmlDialogEx::BindCheck(const QString& elementId, int* member)
{
    m_bindings.push_back({elementId, BindKind::Check, member});
}

bool CDHtmlDialogEx::UpdateData(bool bSaveAndValidate)
{
    // Save direction: members are set from the snapshot, looked up by exact key. Ids missing from
    // the snapshot leave their members unchanged.
    if (bSaveAndValidate) {
        for (const St_Binding& b : m_bindings) {
            const auto it = m_snapshot.constFind(b.id);
            if (it == m_snapshot.constEnd())
                continue;
            switch (b.kind) {
            case BindKind::Text:
                *static_cast<QString*>(b.member) = it->isString() ? it->toString() : QString::number(it->toDouble());
                break;
            case BindKind::Int:
                *static_cast<int*>(b.member) = it->isString() ? it->toString().trimmed().toInt() : it->toInt();
                break;
            case BindKind::Check:
                *static_cast<int*>(b.member) = it->toInt() ? 1 : 0;
                break;
            }
        }
        return true;
    }
    // Load direction: Int members go to the page as text and Check members as booleans, written by
    // one script in the application world.
    QJsonObject values;
    for (const St_Binding& b : m_bindings) {
        switch (b.kind) {
        case BindKind::Text:
            values.insert(b.id, *static_cast<const QString*>(b.member));
            break;
        case BindKind::Int:
            values.insert(b.id, QString::number(*static_cast<const int*>(b.member)));
            break;
        case BindKind::Check:
            values.insert(b.id, *static_cast<const int*>(b.member) != 0);
            break;
        }
    }
    m_page->runJavaScript(WriteValuesScript(values), QWebEngineScript::ApplicationWorld);
    return true;
}

void CDHtmlDialogEx::OnLoadFinished(bool ok)
{
    // A failed load skips the event wiring, the data exchange and OnDocumentComplete.
    if (!ok)
        return;
    QStringList clickIds;
    for (const St_Click& c : m_clicks)
        clickIds << c.id;
    QStringList boundIds;
    for (const St_Binding& b : m_bindings)
        boundIds << b.id;
    // The event script is sent only when a click is mapped; the bound ids go with it so each event
    // carries their values.
    if (!clickIds.isEmpty())
        m_page->runJavaScript(ElementEventScript(clickIds, boundIds), QWebEngineScript::ApplicationWorld);
    // Bound members are written into the freshly loaded document after each successful load.
    UpdateData(false);
    OnDocumentComplete(m_page->url());
}

void CDHtmlDialogEx::OnDocumentComplete(const QUrl&)
{
}

void CDHtmlDialogEx::OnElementEvent(const QString& id, const QJsonObject& values)
{
    // The snapshot is replaced even when no mapped id matches. Only the first id that matches
    // without regard to case runs its handler.
    m_snapshot = values;
    for (const St_Click& c : m_clicks) {
        if (c.id.compare(id, Qt::CaseInsensitive) == 0) {
            c.handler();
            return;
        }
    }
}
