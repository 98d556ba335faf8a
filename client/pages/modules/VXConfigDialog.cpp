/*
 * Implements the settings page, which binds the document's fields and buttons to
 * St_ConfigElements, converts them to St_ConfigValues and writes those into the shared client
 * configuration. OnInitDialog and showEvent fill m_values from the configuration, and ShowValues
 * pushes them into the document. Apply reads the document back, checks the numbers and both
 * folders, applies the values, switches the message thread and saves. One class serves both as an
 * embedded module page and as a parentless modal dialog; the choice changes its page row, window
 * flags and close handling.
 */
#include "client/pages/modules/VXConfigDialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/pages/HtmlPageClass.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageBackground.h"
#include "client/pages/PageShell.h"
#include "client/pages/PagesDef.h"
#include "client/pages/modules/ModulePages.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/pages/modules/PageLayout.h"
#include "client/res/Resource.h"
#include "port/HResult.h"

// Set in OnInitDialog and cleared by ClearOpenPage on finish or destruction, only when it still
// points at that instance.
CVXConfigDialog* g_pOpenConfigDialog = nullptr;

namespace {

const St_HtmlPageClass& PageRow()
{
    return *FindHtmlPageClass("CVXConfigDialog");
}

// The settings command's instance belongs to the command: it does not delete itself.
const St_HtmlPageClass& ModalRow()
{
    // The static copy is taken on the first call only, from the shared row.
    static const St_HtmlPageClass row = [] {
        St_HtmlPageClass r = PageRow();
        r.deletesItself = false;
        return r;
    }();
    return row;
}

} // namespace

// m_pConfig is captured once. With no client configuration, the page shows the default values and
// Apply returns E_FAIL.
CVXConfigDialog::CVXConfigDialog(QWidget* parent)
    : CDHtmlDialogEx(parent ? PageRow() : ModalRow(), parent)
    , m_pConfig(g_pClientConfig)
{
    if (parent)
        setWindowFlags(Qt::Widget);
    // Taken out of the layout so that resizeEvent can place the view inside the borders by hand.
    Layout()->removeWidget(View());

    BindCheck(QString::fromLatin1(CFG_USING_PROXY), &m_elements.useProxy);
    BindText(QString::fromLatin1(CFG_PROXY_PORT), &m_elements.proxyPort);
    BindText(QString::fromLatin1(CFG_PROXY_NAME), &m_elements.proxyName);
    BindText(QString::fromLatin1(CFG_PROXY_USER), &m_elements.proxyUser);
    BindText(QString::fromLatin1(CFG_PROXY_PASSWORD), &m_elements.proxyPassword);
    BindText(QString::fromLatin1(CFG_CACHE_PATH), &m_elements.cachePath);
    BindText(QString::fromLatin1(CFG_PAPER_PATH), &m_elements.paperPath);
    BindCheck(QString::fromLatin1(CFG_CHECK_UPDATE), &m_elements.autoDownload);
    BindText(QString::fromLatin1(CFG_MAX_TASKS), &m_elements.maxTasks);
    BindText(QString::fromLatin1(CFG_DOWNLOAD_PERIOD), &m_elements.downloadMinutes);
    BindText(QString::fromLatin1(CFG_KEPT_DAYS), &m_elements.keptDays);
    BindCheck(QString::fromLatin1(CFG_AUTO_CLEANUP), &m_elements.autoCleanup);
    BindText(QString::fromLatin1(CFG_CLEANUP_PERIOD), &m_elements.cleanupHours);
    BindCheck(QString::fromLatin1(CFG_PROXY_LOGIN), &m_elements.proxyLogin);
    BindCheck(QString::fromLatin1(CFG_AUTORUN), &m_elements.autoRun);
    BindCheck(QString::fromLatin1(CFG_MSG_PROMPT), &m_elements.msgOff);

    MapClick(QString::fromLatin1(CFG_BUTTON_APPLY), [this] { OnButtonApply(); });
    MapClick(QString::fromLatin1(CFG_BUTTON_RESET), [this] { OnButtonReset(); });
    MapClick(QString::fromLatin1(CFG_BROWSE_PAPER), [this] { OnBrowsePaperPath(); });
    MapClick(QString::fromLatin1(CFG_BROWSE_CACHE), [this] { OnBrowseCachePath(); });

    // Clears the global when a modal run ends; the destructor covers instances destroyed without
    // finishing.
    connect(this, &QDialog::finished, this, &CVXConfigDialog::ClearOpenPage);
}

CVXConfigDialog::~CVXConfigDialog()
{
    ClearOpenPage();
}

void CVXConfigDialog::ClearOpenPage()
{
    if (g_pOpenConfigDialog == this)
        g_pOpenConfigDialog = nullptr;
}

bool CVXConfigDialog::OnInitDialog()
{
    if (m_pConfig)
        m_values = ConfigValuesFrom(*m_pConfig);
    // Set before ShowValues, so the global is already valid while the values are being pushed into
    // the document.
    g_pOpenConfigDialog = this;
    ShowValues();
    return true;
}

void CVXConfigDialog::ShowValues()
{
    m_elements = ConfigElementsFrom(m_values);
    UpdateData(false);
}

void CVXConfigDialog::showEvent(QShowEvent* event)
{
    CDHtmlDialogEx::showEvent(event);
    if (!m_pConfig)
        return;
    // The autostart entry may have changed outside; the settings of the configuration are shown
    // as they are now, the page's own fields as the page holds them.
    m_pConfig->AutoRun = IsAutoRunEnabled() ? 1 : 0;
    // The five fields copied below come from m_values, the last values shown or applied, and not
    // from typing still in the document; ShowValues then overwrites that typing.
    St_ConfigValues values = ConfigValuesFrom(*m_pConfig);
    values.cachePath = m_values.cachePath;
    values.paperPath = m_values.paperPath;
    values.downloadMinutes = m_values.downloadMinutes;
    values.cleanupHours = m_values.cleanupHours;
    values.msgOff = m_values.msgOff;
    m_values = values;
    ShowValues();
}

int CVXConfigDialog::OnButtonApply()
{
    // Pulls the document's fields into m_elements before they are converted.
    UpdateData(true);
    St_ConfigValues values;
    QString message;
    // A field that fails to convert shows its message and returns S_FALSE; nothing reaches the
    // configuration.
    if (!ConfigValuesFrom(m_elements, values, message)) {
        PageMessageBox(this, message, {}, MB_OK | MB_ICONWARNING);
        return S_FALSE;
    }
    const int hr = Apply(values);
    if (FAILED(hr))
        return hr;
    // m_values changes only after Apply succeeds, so a later showEvent keeps the applied folders
    // and periods.
    m_values = values;
    PageMessageBox(this, LoadTableString(IDS_CONFIG_APPLIED), {}, MB_OK | MB_ICONINFORMATION);
    return S_OK;
}

int CVXConfigDialog::Apply(const St_ConfigValues& values)
{
    if (!m_pConfig)
        return E_FAIL;
    // Nothing reaches the configuration before both folders are there.
    int hr = CheckFolder(values.paperPath);
    // paperPath is checked first, so a refused paper folder leaves the cache folder unasked.
    if (FAILED(hr))
        return hr;
    hr = CheckFolder(values.cachePath);
    if (FAILED(hr))
        return hr;

    ApplyConfigValues(values, *m_pConfig);
    // The message centre follows its check box (the main window runs the thread).
    IPageShell* shell = GetPageShell();
    const int oldOff = m_pConfig->MsgEnable;
    // The thread starts when msgOff goes from nonzero to zero, and stops and is waited on when it
    // goes the other way. Equal values send nothing. Without a shell only the flag changes.
    if (shell && values.msgOff == 0 && oldOff != 0) {
        shell->SendCommand(ID_MSGTHREAD_START);
    } else if (shell && values.msgOff != 0 && oldOff == 0) {
        shell->SendCommand(ID_MSGTHREAD_STOP);
        shell->SendCommand(ID_MSGTHREAD_WAIT);
    }
    m_pConfig->MsgEnable = values.msgOff;

    // Save hands the folders and the task limit to the player configuration as well.
    QString failures;
    const bool saved = m_pConfig->Save(&failures);
    // The timers are reset even when saving failed. In that case the in-memory configuration
    // already holds the new values and E_FAIL follows the notice.
    ResetOptionTimers(g_pClientContext.load());
    if (!saved) {
        ShowSettingsNotSaved(this, failures);
        return E_FAIL;
    }
    return S_OK;
}

int CVXConfigDialog::CheckFolder(const QString& path)
{
    QString text;
    const QFileInfo info(path);
    // A path is refused if it is relative, if it has MAX_PATH or more characters, or if it names
    // an existing non-directory, for example an existing plain file.
    const bool refused = !QDir::isAbsolutePath(path) || path.size() >= MAX_PATH || (info.exists() && !info.isDir());
    if (!refused && info.isDir())
        return S_OK;
    // For a missing folder, Cancel returns E_FAIL with no error box. A failed creation falls
    // through to the trace and the error box below.
    if (!refused) {
        LoadFormattedString(text, IDS_CREATE_FOLDER_ASK, path);
        if (PageMessageBox(this, text, {}, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return E_FAIL;
        if (CreateDirectoryTree(path))
            return S_OK;
    }
    TraceCall(__FILE__, __LINE__, "CVXConfigDialog - folder %s refused or not created", path);
    LoadFormattedString(text, IDS_CREATE_FOLDER_FAILED, path);
    PageMessageBox(this, text, {}, MB_OK | MB_ICONERROR);
    return E_FAIL;
}

void CVXConfigDialog::OnButtonReset()
{
    if (!m_pConfig
        || PageMessageBox(this, QString::fromUtf8(CFG_RESET_QUESTION), {}, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The file's settings go into the page only; the configuration takes them on a later apply.
    const CConfigFileSettings held(*m_pConfig);
    m_pConfig->ResetFromFile();
    m_values = ConfigValuesFrom(*m_pConfig);
    held.RestoreTo(*m_pConfig);
    ShowValues();
}

void CVXConfigDialog::OnBrowsePaperPath()
{
    BrowseFolder(IDS_BROWSE_PAPER_PATH, &St_ConfigElements::paperPath);
}

void CVXConfigDialog::OnBrowseCachePath()
{
    BrowseFolder(IDS_BROWSE_CACHE_PATH, &St_ConfigElements::cachePath);
}

void CVXConfigDialog::BrowseFolder(std::uint32_t titleId, QString St_ConfigElements::*path)
{
    // What was typed stays in the page; only the chosen folder changes.
    UpdateData(true);
    // The start folder passed to the chooser is cut to MAX_PATH - 1 characters; the field itself
    // keeps its full text.
    const QString current = (m_elements.*path).left(MAX_PATH - 1);
    const QString chosen =
        QFileDialog::getExistingDirectory(this, LoadTableString(titleId), current, QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns empty and leaves the field as typed.
    if (chosen.isEmpty())
        return;
    // The member pointer picks which field takes the chosen folder.
    m_elements.*path = chosen;
    UpdateData(false);
}

void CVXConfigDialog::resizeEvent(QResizeEvent* event)
{
    CDHtmlDialogEx::resizeEvent(event);
    const auto borderH = static_cast<std::uint32_t>(m_pConfig ? m_pConfig->BorderHorizon : DEF_BORDER_HORIZON);
    const auto borderV = static_cast<std::uint32_t>(m_pConfig ? m_pConfig->BorderVertical : DEF_BORDER_VERTICAL);
    // The top border and the bottom one are both borderV, with the bottom border needing a height
    // over 2V. A 400x300 client with H 8 and V 6 gives (8, 6, 384, 288).
    View()->setGeometry(BorderedBrowserRect(size(), borderV, 2 * borderV, borderH, borderV));
}

void CVXConfigDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintPageBackground(*this, painter);
}

void CVXConfigDialog::closeEvent(QCloseEvent* event)
{
    // The close box ends the settings command's dialog; a module page goes with the main window.
    if (!parentWidget()) {
        // done emits finished, which clears g_pOpenConfigDialog and ends the modal run with
        // IDCANCEL.
        done(IDCANCEL);
        event->accept();
        return;
    }
    // Ignored for the module page, so its close box leaves the page in place.
    event->ignore();
}
