/*
 * Builds and shows the task-properties page. The constructor binds six page fields to member
 * strings and maps the page's two buttons. OnInitDialog loads the page and centres it, and
 * OnEditOK checks the edited texts and hands them to the download manager. ShowInfoDialog creates
 * a page on the main window from given texts, and ShowTaskInfoDialog takes those texts from the
 * task found by URL. The URL the page opened with is kept apart in m_strOpenURL, so the manager
 * can still find the task after the URL field is edited.
 */
#include "client/pages/lists/HtmlTaskInfoDialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "client/download/FlDnMan.h"
#include "client/pages/DialogUnits.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageShell.h"
#include "client/pages/lists/ListsDefs.h"

namespace {

// Looked up once, on first use, and shared by every page made afterwards.
const St_HtmlPageClass& Row()
{
    static const St_HtmlPageClass* row = FindHtmlPageClass("CHtmlTaskInfoDialog");
    return *row;
}

} // namespace

CHtmlTaskInfoDialog::CHtmlTaskInfoDialog(CFileDnMan* manager, QWidget* parent)
    : CDHtmlDialogEx(Row(), parent)
    , m_pManager(manager)
{
    setWindowTitle(QString::fromUtf16(TASKINFO_CAPTION));
    resize(DialogUnitsToPixels(QSize(TASKINFO_WIDTH_DLU, TASKINFO_HEIGHT_DLU)));
    BindText(QStringLiteral("PaperName"), &m_strPaperName);
    BindText(QStringLiteral("Date"), &m_strDate);
    BindText(QStringLiteral("TotalSize"), &m_strTotalSize);
    BindText(QStringLiteral("CurrSize"), &m_strCurrSize);
    BindText(QStringLiteral("LocalPath"), &m_strLocalPath);
    BindText(QStringLiteral("URL"), &m_strURL);
    MapClick(QStringLiteral("EditOK"), [this] { OnEditOK(); });
    // Cancel closes without reading the fields back, so nothing reaches the manager.
    MapClick(QStringLiteral("EditCancel"), [this] { close(); });
}

bool CHtmlTaskInfoDialog::OnInitDialog()
{
    SetHtmlResource(IDR_HTML_TASKINFO);
    // Centred on the parent (the screen without one).
    const QRect area = parentWidget() ? parentWidget()->frameGeometry()
                                      : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                          : QRect());
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
    // Remembered here so that OnEditOK can name the task by the URL it had, even when the URL
    // field was changed on the page.
    m_strOpenURL = m_strURL;
    return true;
}

void CHtmlTaskInfoDialog::OnEditOK()
{
    // Reads the edited page fields back into the bound strings before they are checked.
    UpdateData(true);
    // A URL of only spaces counts as empty; the page stays open after the warning so the user can
    // correct it.
    if (m_strURL.trimmed().isEmpty()) {
        PageMessageBox(this, QString::fromUtf16(TASK_URL_EMPTY), {}, MB_OK | MB_ICONWARNING);
        return;
    }
    if (m_strPaperName.trimmed().isEmpty()) {
        PageMessageBox(this, QString::fromUtf16(TASK_NAME_EMPTY), {}, MB_OK | MB_ICONWARNING);
        return;
    }
    if (m_pManager) {
        // The size cells are shown only: the task keeps its own byte counts.
        const St_DownTaskInfo* task = m_pManager->FindTask(m_strOpenURL);
        // The task's own counts go back as decimal text, or empty when the task is gone, so edits
        // to the size cells never change the sizes.
        const QString total = task ? QString::number(task->dwTotalSize) : QString();
        const QString current = task ? QString::number(task->dwCurrentSize) : QString();
        // The old URL is the key, and the trimmed new URL is the value to store.
        m_pManager->SetTaskProperties(m_strPaperName.trimmed(), m_strDate, total, current, m_strLocalPath, m_strOpenURL,
                                      m_strURL.trimmed());
    }
    close();
}

CHtmlTaskInfoDialog* ShowInfoDialog(CFileDnMan* manager, const QString& paperName, const QString& date,
                                    const QString& totalSize, const QString& currentSize, const QString& localFile,
                                    const QString& url)
{
    // On a failed Create the page is deleted at once and the caller gets null.
    auto* page = new CHtmlTaskInfoDialog(manager, GetMainWindow());
    page->m_strPaperName = paperName;
    page->m_strDate = date;
    page->m_strTotalSize = totalSize;
    page->m_strCurrSize = currentSize;
    page->m_strLocalPath = localFile;
    page->m_strURL = url;
    if (!page->Create()) {
        delete page;
        return nullptr;
    }
    page->show();
    return page;
}

CHtmlTaskInfoDialog* ShowTaskInfoDialog(CFileDnMan* manager, const QString& url)
{
    // A null manager or an unknown URL opens no page and returns null.
    const St_DownTaskInfo* task = manager ? manager->FindTask(url) : nullptr;
    if (!task)
        return nullptr;
    return ShowInfoDialog(manager, task->strPaperName, task->strDate, QString::number(task->dwTotalSize),
                          QString::number(task->dwCurrentSize), task->strLocalFile, task->strURL);
}
