/*
 * Runs the add-task page. The constructor binds the six text fields and two buttons, and OnCreate
 * checks the bound values before the dialog may close. It checks the URL first, then the paper
 * name, and then probes the URL with the timeouts given at construction. Only an accepted probe
 * ends the dialog through accept; every other result leaves it open and shows a warning.
 */
#include "client/pages/lists/AddTaskDlg.h"

#include <QFont>

#include "client/pages/DialogUnits.h"
#include "client/pages/MessageBox.h"
#include "client/pages/lists/ListsDefs.h"

namespace {

const St_HtmlPageClass& Row()
{
    // The page class is looked up once, on the first construction, and then reused.
    static const St_HtmlPageClass* row = FindHtmlPageClass("CAddTaskDlg");
    return *row;
}

} // namespace

CAddTaskDlg::CAddTaskDlg(QWidget* parent, const St_ProbeTimeouts& timeouts)
    : CDHtmlDialogEx(Row(), parent)
    , m_timeouts(timeouts)
{
    setWindowTitle(QString::fromUtf16(ADDTASK_CAPTION));
    resize(DialogUnitsToPixels(QSize(ADDTASK_WIDTH_DLU, ADDTASK_HEIGHT_DLU)));
    BindText(QStringLiteral("PublName"), &m_strPublName);
    BindText(QStringLiteral("PublID"), &m_strPublID);
    BindText(QStringLiteral("PaperName"), &m_strPaperName);
    BindText(QStringLiteral("PaperID"), &m_strPaperID);
    BindText(QStringLiteral("PaperDate"), &m_strPaperDate);
    BindText(QStringLiteral("URL"), &m_strURL);
    MapClick(QStringLiteral("NewOK"), [this] { OnCreate(); });
    MapClick(QStringLiteral("Cancel"), [this] { QDialog::reject(); });
}

void CAddTaskDlg::OnCreate()
{
    // The bound members are refreshed before the checks read them. The trimmed URL and name are
    // stored back, so the caller reads them trimmed.
    UpdateData(true);
    m_strURL = m_strURL.trimmed();
    if (m_strURL.isEmpty()) {
        PageMessageBox(this, QString::fromUtf16(TASK_URL_EMPTY), {}, MB_OK | MB_ICONWARNING);
        return;
    }
    m_strPaperName = m_strPaperName.trimmed();
    if (m_strPaperName.isEmpty()) {
        PageMessageBox(this, QString::fromUtf16(TASK_NAME_EMPTY), {}, MB_OK | MB_ICONWARNING);
        return;
    }
    const char16_t* message = nullptr;
    switch (ProbeDownloadUrl(m_strURL, m_timeouts)) {
    case UrlProbeResult::Accepted:
        QDialog::accept();
        return;
    case UrlProbeResult::Invalid:
        message = TASK_URL_INVALID;
        break;
    case UrlProbeResult::NetFailed:
        message = TASK_NET_FAILED;
        break;
    case UrlProbeResult::NotFound:
        message = TASK_FILE_MISSING;
        break;
    }
    PageMessageBox(this, QString::fromUtf16(message), {}, MB_OK | MB_ICONWARNING);
}
