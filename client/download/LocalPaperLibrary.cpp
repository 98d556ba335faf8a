/*
 * Keeps the local paper library: an XML index of paper elements, each with a fileList of issue
 * items, plus a map from paperID to paper element that RebuildIndex derives from the paper list.
 * Load must run first, because it sets the document and the paper list that every other method
 * reads. Downloaded issues are moved into per-paper folders and filed at the top of their paper's
 * list, and deletion removes files, companions and entries. Re-downloads go back to the task
 * adder. Opening, deleting and the clock go through replaceable options, and an old-issue cleanup
 * runs on its own task object.
 */
#include "client/download/LocalPaperLibrary.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "client/core/FileHelper.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/DownloadShell.h"
#include "client/download/LibraryPath.h"
#include "port/AtomicFile.h"
#include "port/DataFolder.h"
#include "port/Format.h"

namespace {

bool OpenWithDesktop(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// The system's message for an error code, with the code and the given text.
void ShowSystemError(const QString& text, int error)
{
    // A zero code means success, so nothing is shown.
    if (error == 0)
        return;
    const QString message = port::Format(LIBRARY_SYSTEM_ERROR_TEXT, text, error, QString::fromLocal8Bit(std::strerror(error)));
    // Without a shell the message is only traced, so nothing blocks when there is no UI.
    if (IDownloadShell* shell = GetDownloadShell())
        shell->MessageBoxOk(message);
    else
        TraceCall(__FILE__, __LINE__, "%s", message);
}

// Moves a file; when the move fails, copies it (replacing the target) and leaves the source.
bool MoveOrCopyFile(const QString& source, const QString& target)
{
    if (port::MoveFileNoReplace(source, target) == ERROR_SUCCESS)
        return true;
    // A source that is gone cannot be copied, so the move counts as failed.
    if (!IsExistingFile(source))
        return false;
    // QFile::copy does not overwrite an existing file, so the target is removed first to let the
    // copy replace it.
    QFile::remove(target);
    return QFile::copy(source, target);
}

} // namespace

void DeleteCompanionFiles(const QString& issuePath, const FileDeleter& remove)
{
    // An empty path would make names such as ".pdf", so nothing is deleted.
    if (issuePath.isEmpty())
        return;
    for (const QString& extension : LibraryCompanionExtensions()) {
        const QString name = issuePath + u'.' + extension;
        if (!IsExistingFile(name))
            continue;
        // The deleter returns an error code, and non-zero means failure. Each failing companion
        // shows its own message, and the loop goes on.
        if (const int error = remove ? remove(name) : UnlinkFile(name))
            ShowSystemError(QString::fromUtf8(LIBRARY_DELETE_COMPANION_FAILED_TEXT), error);
    }
}

CLocalPaperLibrary::CLocalPaperLibrary(St_LocalPaperLibraryOptions options) : m_options(std::move(options))
{
    // Options left empty fall back to the desktop opener and UnlinkFile, so open and remove can
    // always be called.
    if (!m_options.open)
        m_options.open = OpenWithDesktop;
    if (!m_options.remove)
        m_options.remove = UnlinkFile;
}

CLocalPaperLibrary::~CLocalPaperLibrary()
{
    m_cleanUp.reset(); // cancels and joins a running cleanup
    m_mapPapers.clear();
}

std::int64_t CLocalPaperLibrary::Now() const
{
    // Tests may replace the clock; otherwise the system time in seconds is used.
    return m_options.now ? m_options.now() : static_cast<std::int64_t>(std::time(nullptr));
}

int CLocalPaperLibrary::Load()
{
    port::XmlDocument document = LoadXmlFile(MakeLibraryPath(QString::fromLatin1(LIBRARY_INDEX_FILE)));
    // A file without the paper list counts as unreadable: the index never keeps papers of an old document.
    if (!document || !SelectSingleNode(XPATH_PAPER_LIST, document))
        document = LoadXmlString(TASKINFO_EMPTY_TEXT);
    m_pDocument = document;
    if (m_pDocument)
        m_pPaperList = SelectSingleNode(XPATH_PAPER_LIST, m_pDocument);
    RebuildIndex();
    return 0;
}

// Returns 1 in both cases. Children that are not elements, and papers without a paperID, are left
// out of the map and so cannot be found by ID.
int CLocalPaperLibrary::RebuildIndex()
{
    if (!m_pPaperList)
        return 1;
    m_mapPapers.clear();
    for (port::XmlNode child = m_pPaperList.FirstChild(); child; child = child.NextSibling()) {
        QString paperID;
        if (child.Type() == port::XmlNodeType::Element && GetXPathText(child, XML_PAPER_ID, paperID))
            m_mapPapers.insert(paperID, child);
    }
    return 1;
}

int CLocalPaperLibrary::Save()
{
    // Replaced atomically; a failure is traced and otherwise dropped.
    if (m_pDocument)
        SaveXmlFile(m_pDocument, MakeLibraryPath(QString::fromLatin1(LIBRARY_INDEX_FILE)));
    return 0;
}

void CLocalPaperLibrary::UpdatePage(const port::XmlNode& paper) const
{
    if (m_pLocalPaperDlg && paper)
        m_pLocalPaperDlg->UpdatePaperItem(paper);
}

port::XmlNode CLocalPaperLibrary::FindIssue(const port::XmlNode& paper, const QString& date) const
{
    // Gives the first issue with that date; with none the node is null.
    for (const port::XmlNode& issue : SelectNodes(u"fileList/item", paper))
        if (GetXPathTextDef(issue, XML_DATE, {}) == date)
            return issue;
    return {};
}

QString CLocalPaperLibrary::MoveIssueToFolder(const QString& source, const QString& folder) const
{
    // With no paper folder configured, the folder is empty and no issue can be placed.
    if (folder.isEmpty() || !CreateDirectoryTree(folder))
        return {};
    QString title;
    QString extension;
    GetFileTitlePart(source, title);
    GetFileExtPart(source, extension);
    QString candidate;
    if (!MakeFullPath(folder, port::Format("%s%s", title, extension), candidate, LIBRARY_PATH_CHARS))
        return {};
    // Existing names are stepped over with a bracketed counter (title[1], then title[2] and so on,
    // each followed by the extension) until a free name is found.
    for (int n = 1; IsExistingFile(candidate); ++n) {
        if (!MakeFullPath(folder, port::Format("%s[%d]%s", title, n, extension), candidate, LIBRARY_PATH_CHARS))
            return {};
    }
    if (!MoveOrCopyFile(source, candidate))
        return {};
    // Companions follow the issue under the new name with the same extension appended. A companion
    // that fails to move is ignored, and the issue still counts as placed.
    for (const QString& ext : LibraryCompanionExtensions()) {
        const QString companion = source + u'.' + ext;
        if (IsExistingFile(companion))
            MoveOrCopyFile(companion, candidate + u'.' + ext);
    }
    return candidate;
}

bool CLocalPaperLibrary::AddDownloadedIssue(const QString& itemXml)
{
    const port::XmlDocument parsed = LoadXmlString(itemXml);
    if (!parsed || !m_pPaperList || !SelectSingleNode(u"//item/paperID", parsed) || !SelectSingleNode(u"//item/paperName", parsed))
        return false;
    const QString paperID = GetXPathTextDef(parsed, u"//item/paperID", QString());
    const QString paperName = GetXPathTextDef(parsed, u"//item/paperName", QString());
    // Computes the folder once for the whole item; an empty paper folder setting leaves it empty,
    // so every issue below fails to place.
    const QString folder = LibraryPaperFolder().isEmpty() ? QString() : MakeLibraryPath(MakePaperFolderName(paperName));

    try {
        // Move the files first: an issue whose file cannot be placed is not filed.
        std::vector<QString> filed;
        for (const port::XmlNode& issue : SelectNodes(u"//item/fileList/item", parsed)) {
            QString localFile;
            if (!GetXPathText(issue, XML_LOCAL_FILE, localFile))
                continue;
            const QString newPath = MoveIssueToFolder(localFile, folder);
            if (newPath.isEmpty()) {
                TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, "The issue file %s cannot be placed in %s", localFile, folder);
                continue;
            }
            // The stored path is made relative when it lies in the paper folder, so the index
            // stays valid if the folder is moved.
            SetChildText(issue, QString::fromUtf16(XML_LOCAL_FILE), MakeLibraryRelative(newPath));
            SetChildInt(issue, QString::fromUtf16(XML_STATE), ISSUE_STATE_UNREAD);
            SetChildText(issue, QString::fromUtf16(XML_DOWNLOAD_DATE), FormatLibraryTime(Now()));
            // Issues of the player paper take their date from the placed file's title.
            if (paperID == QStringView(LIBRARY_PLAYER_PAPER_ID)) {
                QString title;
                GetFileTitlePart(newPath, title);
                SetChildText(issue, QString::fromUtf16(XML_DATE), title);
            }
            // Each issue is captured as a string now, because the issues are stripped from the
            // parsed item below when the paper is new.
            filed.push_back(GetNodeXmlString(issue));
        }
        if (filed.empty())
            return false;

        port::XmlNode paper = m_mapPapers.value(paperID);
        // A new paper is copied in without its issues, and the index then points at the appended
        // element; the captured issues are added the same way as for a known paper.
        if (!paper) {
            const port::XmlNode paperItem = SelectSingleNode(u"//item", parsed);
            for (const port::XmlNode& issue : SelectNodes(u"fileList/item", paperItem))
                issue.Parent().RemoveChild(issue);
            AppendXmlFragment(m_pPaperList, GetNodeXmlString(paperItem));
            paper = m_pPaperList.LastChild();
            m_mapPapers.insert(paperID, paper);
        }
        port::XmlNode fileList = SelectSingleNode(XML_FILE_LIST, paper);
        if (!fileList) {
            // A paper element written elsewhere may lack its list: the issue needs one.
            AppendXmlFragment(paper, QStringLiteral("<%1/>").arg(QString::fromUtf16(XML_FILE_LIST)));
            fileList = SelectSingleNode(XML_FILE_LIST, paper);
            if (!fileList)
                return false;
        }
        for (const QString& issueXml : filed) {
            // Each issue is put before the current first one, so the newest issues lead, and of
            // one batch the last one filed ends up on top.
            if (const port::XmlNode first = fileList.FirstChild())
                InsertXmlFragmentBefore(first, issueXml);
            else
                AppendXmlFragment(fileList, issueXml);
        }
        // Saves only when at least one issue was filed; an XmlError anywhere before this point
        // aborts without saving.
        Save();
        UpdatePage(paper);
    } catch (const port::XmlError& e) {
        TraceCall(__FILE__, __LINE__, "AddDownloadedIssue: %s", e.what());
        return false;
    }
    return true;
}

bool CLocalPaperLibrary::DeleteIssueFiles(const port::XmlNode& paper, const port::XmlNode& only)
{
    const QString paperName = GetXPathTextDef(paper, XML_PAPER_NAME, {});
    bool result = true;
    for (const port::XmlNode& issue : SelectNodes(u"fileList/item", paper)) {
        // A null only deletes every issue of the paper; otherwise only that one issue is deleted.
        if (only && !(issue == only))
            continue;
        QString localFile;
        if (!GetXPathText(issue, XML_LOCAL_FILE, localFile))
            continue;
        const QString path = MakeLibraryAbsolute(localFile);
        if (IsExistingFile(path)) {
            // When the file cannot be removed, an error is shown and the issue keeps its entry and
            // companions. The result becomes false, but the loop goes on to the other issues.
            if (const int error = m_options.remove(path)) {
                ShowSystemError(port::Format(LIBRARY_DELETE_FAILED_TEXT, paperName, GetXPathTextDef(issue, XML_DATE, {})), error);
                result = false;
                continue;
            }
            // Goes only when empty: companions still there keep it.
            const QString folder = MakeLibraryPath(MakePaperFolderName(paperName));
            if (!folder.isEmpty())
                ::rmdir(QFile::encodeName(folder).constData());
        }
        // Runs even when the issue file was already gone, so stale companions and the entry are
        // still removed. For an empty path (a text that leaves the folder) DeleteCompanionFiles
        // does nothing.
        DeleteCompanionFiles(path, m_options.remove);
        issue.Parent().RemoveChild(issue);
    }
    return result;
}

HRESULT CLocalPaperLibrary::DeletePaper(const QString& paperID, const QString& date)
{
    const port::XmlNode paper = m_mapPapers.value(paperID);
    if (!paper)
        return E_NOTIMPL;
    try {
        // With a date, the first matching issue whose deletion succeeds ends the loop; a failing
        // match lets a later issue with the same date be tried.
        if (!date.isEmpty()) {
            for (const port::XmlNode& issue : SelectNodes(u"fileList/item", paper)) {
                if (GetXPathTextDef(issue, XML_DATE, {}) != date)
                    continue;
                if (DeleteIssueFiles(paper, issue)) {
                    UpdatePage(paper);
                    break;
                }
            }
        } else if (DeleteIssueFiles(paper, {})) {
            // The paper element goes only when every issue went, and the map is rebuilt so it no
            // longer points at the removed element.
            m_pPaperList.RemoveChild(paper);
            RebuildIndex();
            if (m_pLocalPaperDlg)
                m_pLocalPaperDlg->RemovePaperItem(paper);
        } else {
            UpdatePage(paper);
        }
    } catch (const port::XmlError& e) {
        TraceCall(__FILE__, __LINE__, "DeletePaper: %s", e.what());
    }
    // Saves in every branch, including after an XmlError, so issues already deleted stay out of
    // the stored index.
    Save();
    return E_NOTIMPL; // the page script relies on this answer
}

HRESULT CLocalPaperLibrary::ConfirmRemovePaper(const QString& paperID, const QString& date)
{
    IDownloadShell* shell = GetDownloadShell();
    // With no shell, or when the user cancels, nothing is deleted and 0 is returned.
    if (!shell || !shell->MessageBoxOkCancel(QString::fromUtf8(LIBRARY_CONFIRM_REMOVE_TEXT)))
        return 0;
    return DeletePaper(paperID, date);
}

void CLocalPaperLibrary::ReDownloadIssue(const QString& paperID, const QString& date)
{
    const port::XmlNode paper = m_mapPapers.value(paperID);
    if (!paper)
        return;
    QString url;
    QString previewImg;
    try {
        for (const port::XmlNode& issue : SelectNodes(u"fileList/item", paper)) {
            if (GetXPathTextDef(issue, XML_DATE, {}) != date)
                continue;
            // URL and preview are read before the entry is deleted, because deletion removes the
            // issue node they come from.
            url = GetXPathTextDef(issue, XML_URL, {});
            previewImg = GetXPathTextDef(issue, XML_PREVIEW_IMG, {});
            if (DeleteIssueFiles(paper, issue)) {
                UpdatePage(paper);
                break;
            }
        }
    } catch (const port::XmlError& e) {
        TraceCall(__FILE__, __LINE__, "ReDownloadIssue: %s", e.what());
    }
    // AddTaskFor runs whether or not an issue matched or its files went; with no match, url and
    // previewImg stay empty.
    AddTaskFor(paper, paperID, date, url, previewImg);
}

void CLocalPaperLibrary::ReDownloadIssueByURL(const QString& url)
{
    const port::XmlNode issue = FindIssueItemByURL(url);
    if (!issue)
        return;
    // An issue item sits inside fileList inside its paper, so its grandparent is the paper.
    const port::XmlNode paper = issue.Parent().Parent();
    const QString paperID = GetXPathTextDef(paper, XML_PAPER_ID, {});
    const QString date = GetXPathTextDef(issue, XML_DATE, {});
    const QString issueUrl = GetXPathTextDef(issue, XML_URL, {});
    const QString previewImg = GetXPathTextDef(issue, XML_PREVIEW_IMG, {});
    try {
        if (DeleteIssueFiles(paper, issue))
            UpdatePage(paper);
    } catch (const port::XmlError& e) {
        TraceCall(__FILE__, __LINE__, "ReDownloadIssue: %s", e.what());
    }
    AddTaskFor(paper, paperID, date, issueUrl, previewImg);
}

void CLocalPaperLibrary::AddTaskFor(const port::XmlNode& paper, const QString& paperID, const QString& date,
                                    const QString& url, const QString& previewImg)
{
    // Without a task adder the re-download is dropped. Publisher and paper names come from the
    // paper element, not from the issue.
    if (m_pTaskAdder)
        m_pTaskAdder->AddTask(GetXPathTextDef(paper, XML_PUBLISHER_NAME, {}), GetXPathTextDef(paper, XML_PUBLISHER_ID, {}),
                              GetXPathTextDef(paper, XML_PAPER_NAME, {}), paperID, date, url, previewImg);
}

void CLocalPaperLibrary::RemoveIssueByURL(const QString& url)
{
    const port::XmlNode issue = FindIssueItemByURL(url);
    if (!issue)
        return;
    const port::XmlNode paper = issue.Parent().Parent();
    try {
        if (DeleteIssueFiles(paper, issue))
            UpdatePage(paper);
    } catch (const port::XmlError& e) {
        TraceCall(__FILE__, __LINE__, "RemoveIssueByURL: %s", e.what());
    }
    Save();
}

int CLocalPaperLibrary::OpenIssue(const QString& paperID, const QString& date)
{
    const port::XmlNode paper = m_mapPapers.value(paperID);
    const port::XmlNode issue = paper ? FindIssue(paper, date) : port::XmlNode();
    QString localFile;
    if (!issue || !GetXPathText(issue, XML_LOCAL_FILE, localFile))
        return 0;
    const QString path = MakeLibraryAbsolute(localFile);
    if (!IsExistingFile(path))
        return 0;
    // Programs and scripts are refused before the opener sees them.
    if (IsRunnableFile(path)) {
        TraceCall(__FILE__, __LINE__, "OpenIssue: %s is a program or script and is not opened", path);
        return 0;
    }
    m_options.open(path);
    // State, Save and page update change only when the issue was not already read, so opening a
    // read issue writes nothing. Every path returns 0.
    if (GetXPathInt(issue, XML_STATE, -1) != ISSUE_STATE_READ) {
        try {
            SetChildInt(issue, QString::fromUtf16(XML_STATE), ISSUE_STATE_READ);
        } catch (const port::XmlError&) {
            return 0;
        }
        Save();
        UpdatePage(paper);
    }
    return 0;
}

void CLocalPaperLibrary::SetPreviewImage(const QString& url, const QString& itemXml)
{
    const port::XmlNode issue = FindIssueItemByURL(url);
    if (!issue)
        return;
    const port::XmlDocument parsed = LoadXmlString(itemXml);
    // Issues of the player paper keep their preview image.
    if (!parsed || GetXPathTextDef(issue, u"../../paperID", QString()) == QStringView(LIBRARY_PLAYER_PAPER_ID))
        return;
    QString previewImg;
    if (GetXPathText(parsed, u"//item/fileList/item/previewImg", previewImg)) {
        try {
            // The preview is changed only in memory, because no Save follows here; an XmlError
            // leaves the old value.
            SetChildText(issue, QString::fromUtf16(XML_PREVIEW_IMG), previewImg);
        } catch (const port::XmlError&) {
        }
    }
}

int CLocalPaperLibrary::GetIssueState(const QString& paperID, const QString& date) const
{
    const port::XmlNode paper = m_mapPapers.value(paperID);
    const port::XmlNode issue = paper ? FindIssue(paper, date) : port::XmlNode();
    // An unknown paper or date gives 0, while an issue without a state, or with an empty one,
    // counts as read.
    if (!issue)
        return 0;
    QString state;
    if (!GetXPathText(issue, XML_STATE, state) || state.isEmpty())
        return ISSUE_STATE_READ;
    return LeadingInt(state);
}

port::XmlNode CLocalPaperLibrary::FindIssueItemByURL(const QString& url) const
{
    if (!m_pDocument)
        return {};
    for (const port::XmlNode& issue : SelectNodes(XPATH_ALL_ISSUES, m_pDocument))
        if (GetXPathTextDef(issue, XML_URL, {}).compare(url, Qt::CaseInsensitive) == 0)
            return issue;
    return {};
}

bool CLocalPaperLibrary::FindIssueByURL(const QString& url, QString& paperID, QString& date, QString& paperName,
                                        QString& localFile) const
{
    const port::XmlNode issue = FindIssueItemByURL(url);
    if (!issue)
        return false;
    paperID = GetXPathTextDef(issue, u"../../paperID", QString());
    date = GetXPathTextDef(issue, XML_DATE, {});
    paperName = GetXPathTextDef(issue, u"../../paperName", QString());
    // The local file is returned absolute; a text that climbs out of the paper folder gives an
    // empty path.
    localFile = MakeLibraryAbsolute(GetXPathTextDef(issue, XML_LOCAL_FILE, {}));
    return true;
}

bool CLocalPaperLibrary::StartCleanUp(int holdingDays, QObject* mainWindow)
{
    // Only one cleanup runs at a time; a second request while one runs is refused with false.
    if (m_cleanUp && m_cleanUp->IsRunning())
        return false;
    m_cleanUp.reset(); // joins the thread of the run that has ended
    // The issues are collected from the current document before the thread starts, so the task
    // works on its own list rather than on the live index.
    m_cleanUp = std::make_unique<CCleanUpTask>(CollectCleanUpIssues(m_pDocument, LibraryPaperFolder()), holdingDays,
                                               mainWindow, St_CleanUpOptions{m_options.now, m_options.remove});
    // A task that fails to start is dropped, so IsCleanUpRunning stays false.
    if (!m_cleanUp->Start()) {
        m_cleanUp.reset();
        return false;
    }
    return true;
}

bool CLocalPaperLibrary::IsCleanUpRunning() const
{
    return m_cleanUp && m_cleanUp->IsRunning();
}
