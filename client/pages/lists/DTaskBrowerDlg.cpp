/*
 * Hosts the strip page and ties its links to the owning download list. Each click goes through
 * Gated, which asks the owner's IsCommandEnabled again before calling the matching CFileDnloadDlg
 * handler. UpdateButtons writes the same answers into the page as disabled attributes. It only
 * does so once OnDocumentComplete has marked the document loaded, so calls made before that do
 * nothing.
 */
#include "client/pages/lists/DTaskBrowerDlg.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineScript>

#include "client/pages/PageBridge.h"
#include "client/pages/lists/FileDnloadDlg.h"
#include "client/pages/lists/ListsDefs.h"

namespace {

const St_HtmlPageClass& Row()
{
    static const St_HtmlPageClass* row = FindHtmlPageClass("CDTaskBrowerDlg");
    return *row;
}

struct St_StripLink {
    const char* id;
    int command; // -1: always enabled
};
// Pairs each element id in the page with an owner command. UpdateButtons walks only this table, so
// links not listed here are never disabled.
constexpr St_StripLink kLinks[] = {
    {"CreateTask", -1},
    {"StartTask", TASK_CMD_START},
    {"PauseTask", TASK_CMD_PAUSE},
    {"DeleteTask", TASK_CMD_DELETE},
    {"CurrTaskInfo", TASK_CMD_PROPERTIES},
};

// Sets or clears the "disabled" attribute of each named element (ids without regard to case;
// missing elements are skipped).
constexpr char kDisableScript[] = R"JS((function (v) {
  var all = document.querySelectorAll('[id]');
  Object.keys(v).forEach(function (k) {
    var l = k.toLowerCase();
    for (var i = 0; i < all.length; ++i) {
      var e = all[i];
      if (e.id.toLowerCase() !== l) continue;
      if (v[k]) e.setAttribute('disabled', 'disabled'); else e.removeAttribute('disabled');
      break;
    }
  });
})(%1);)JS";

} // namespace

CDTaskBrowerDlg::CDTaskBrowerDlg(QWidget* parent)
    : CDHtmlDialogEx(Row(), parent)
{
    // Plain widget flags make the strip a child inside the list dialog instead of a separate
    // window.
    setWindowFlags(Qt::Widget);
    MapClick(QStringLiteral("CreateTask"), [this] { Gated(-1, &CFileDnloadDlg::OnAddTask); });
    MapClick(QStringLiteral("StartTask"), [this] { Gated(TASK_CMD_START, &CFileDnloadDlg::OnTaskStart); });
    MapClick(QStringLiteral("PauseTask"), [this] { Gated(TASK_CMD_PAUSE, &CFileDnloadDlg::OnTaskPause); });
    MapClick(QStringLiteral("DeleteTask"), [this] { Gated(TASK_CMD_DELETE, &CFileDnloadDlg::OnTaskDelete); });
    MapClick(QStringLiteral("CurrTaskInfo"), [this] { Gated(TASK_CMD_PROPERTIES, &CFileDnloadDlg::OnTaskProperties); });
}

void CDTaskBrowerDlg::Gated(int command, void (CFileDnloadDlg::*handler)())
{
    // Without an owner, clicks do nothing.
    if (!m_pOwner)
        return;
    if (command >= 0 && !m_pOwner->IsCommandEnabled(command))
        return;
    (m_pOwner->*handler)();
}

void CDTaskBrowerDlg::OnDocumentComplete(const QUrl& url)
{
    CDHtmlDialogEx::OnDocumentComplete(url);
    m_loaded = true;
    UpdateButtons();
}

void CDTaskBrowerDlg::UpdateButtons()
{
    if (!m_loaded || !m_pOwner)
        return;
    // Example: with no selection and no clicked row, CreateTask maps to false and the other four
    // ids map to true, so only the create link stays usable.
    QJsonObject disabled;
    for (const St_StripLink& link : kLinks)
        disabled.insert(QLatin1String(link.id), link.command >= 0 && !m_pOwner->IsCommandEnabled(link.command));
    const QString json = QString::fromUtf8(QJsonDocument(disabled).toJson(QJsonDocument::Compact));
    // The JSON object is spliced in as the script's argument. The script runs in the application
    // world, apart from the page's own scripts.
    Page()->runJavaScript(QString::fromLatin1(kDisableScript).arg(json), QWebEngineScript::ApplicationWorld);
}
