/*
 * Runs the download task list on top of per-URL CFileDnControl objects kept in m_controls. Each
 * St_DownTaskInfo is a listener of its URL's control and reports back to the manager through
 * OnTaskCompleted and OnTaskFailed. The manager starts wanted tasks up to MaxTaskNo, lets the
 * others wait and moves waiting tasks up through Schedule. Readers opened with OpenForReading keep
 * a task running beyond the limit and delay its finish until CloseZuzaro. FinishTask files a
 * complete issue into the library, removes the task's side files and drops the task. The list is
 * written to the task file by SaveTasks after each change and read back by Init as paused tasks.
 * When the shell has created a download page, the page's rows are kept current.
 */
#include "client/download/FlDnMan.h"

#include <algorithm>
#include <array>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/DownloadShell.h"
#include "client/httpdn/DnloadState.h"
#include "port/Format.h"

namespace {

bool IsComplete(const St_DownTaskInfo& task)
{
    // A zero total never counts: 0 of 0 is not complete, while 500 of 500 is.
    return task.dwTotalSize != 0 && task.dwTotalSize == task.dwCurrentSize;
}

void RemoveIfExists(const QString& path)
{
    if (QFile::exists(path))
        QFile::remove(path); // a failure is ignored
}

} // namespace

std::uint32_t GetMaxTaskNo()
{
    // Without a configuration DEF_MAX_TASK_NO applies. A negative setting becomes 0, which stops
    // Schedule and ResumeTask from starting anything; OpenForReading still starts tasks.
    const int max = g_pClientConfig ? g_pClientConfig->MaxTaskNo : DEF_MAX_TASK_NO;
    return static_cast<std::uint32_t>(std::max(max, 0));
}

// The callbacks of a task. The manager may destroy the task inside them: nothing of it is
// touched after the manager was called.
std::int32_t St_DownTaskInfo::Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t)
{
    // Only a finish with a nonzero param1 counts as a failure; completion is detected in
    // OnProgress. The URL is copied because the manager may destroy this task.
    if (dwNotifyID == FILEDN_NOTIFY_FINISHED && dwParam1 != 0 && pManager)
        pManager->OnTaskFailed(QString(strURL));
    return 0;
}

std::int32_t St_DownTaskInfo::OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress)
{
    // The total is stored on every report, but the page is told only when the count done changes.
    // Completion is checked on every report: total 1000 and progress 1000 reach OnTaskCompleted.
    dwTotalSize = dwTotal;
    if (dwCurrentSize != dwProgress) {
        dwCurrentSize = dwProgress;
        if (IFileDnloadPage* page = pManager ? pManager->DownloadDlg() : nullptr)
            page->UpdateProgress(this);
    }
    if (dwTotalSize != 0 && dwTotalSize == dwCurrentSize && pManager)
        pManager->OnTaskCompleted(QString(strURL));
    return 0;
}

CFileDnMan::CFileDnMan(CLocalPaperLibrary* library, St_FileDnControlOptions controlOptions)
    : m_pLibrary(library), m_controlOptions(std::move(controlOptions))
{
}

CFileDnMan::~CFileDnMan()
{
    m_alive.reset();
    // A control that a player's loader still holds must not report to the tasks that go here.
    for (const auto& task : m_tasks)
        if (const auto it = m_controls.find(task->strURL); it != m_controls.end())
            it->second->RemoveCallback(task.get());
    // Releases the reference the map took from Create, after the control's downloader has been
    // stopped.
    for (auto& [url, control] : m_controls) {
        control->Uninit();
        control->Release();
    }
}

HRESULT CFileDnMan::Init()
{
    QString path;
    // The task file sits in the cache folder, whose path is the file's directory.
    GetTaskInfoFilePath(path);
    QString cacheDir;
    GetDirPart(path, cacheDir);
    m_taskFile.Open(path, cacheDir);
    // Init always returns S_OK; when the file has no paper list, no tasks are loaded.
    LoadTasks();
    return S_OK;
}

HRESULT CFileDnMan::Shutdown()
{
    if (m_shutDown)
        return S_OK;
    // Saving must come before m_shutDown is set, because SaveTasks does nothing afterwards; the
    // file thus holds the list as it was at exit.
    SaveTasks();
    m_shutDown = true;
    while (!m_tasks.empty()) {
        St_DownTaskInfo* task = m_tasks.front().get();
        // Each task leaves its control (the last listener drops the control), and pControl is
        // cleared before the task is destroyed.
        ReleaseFileDnControl(task->strURL, task);
        task->pControl = nullptr;
        m_tasks.pop_front();
    }
    return S_OK;
}

void CFileDnMan::UpdateCacheDir()
{
    QString path;
    QString cacheDir;
    // The cache folder changes only when both the path and its directory resolve.
    if (GetTaskInfoFilePath(path) && GetDirPart(path, cacheDir))
        m_taskFile.SetCacheDir(cacheDir);
}

IFileDnloadPage* CFileDnMan::GetDownloadDlg(void* parent)
{
    // The page is made once. When there is no shell, or the shell makes no page, null is returned
    // and a later call tries again.
    if (m_pDownloadDlg)
        return m_pDownloadDlg;
    IDownloadShell* shell = GetDownloadShell();
    if (!shell)
        return nullptr;
    m_pDownloadDlg = shell->CreateDownloadDlg(parent, this);
    if (m_pDownloadDlg)
        for (const auto& task : m_tasks)
            m_pDownloadDlg->AddTaskRow(task.get());
    return m_pDownloadDlg;
}

HRESULT CFileDnMan::QueryFileDnControl(const QString& url, const QString& localFile, IFileDnLoaderCallback* listener,
                                       CFileDnControl** control)
{
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_QUERY, UrlForTrace(url));
    if (RefusedAfterShutdown("QueryFileDnControl", url)) {
        if (control)
            *control = nullptr;
        return E_UNEXPECTED;
    }
    HRESULT hr = S_OK;
    CFileDnControl* found = nullptr;
    // One control per URL: an existing one is shared even when localFile differs, so localFile
    // matters only to the first caller.
    if (auto it = m_controls.find(url); it != m_controls.end()) {
        found = it->second;
    } else {
        found = CFileDnControl::Create(m_controlOptions);
        hr = found->Init(url, localFile);
        if (SUCCEEDED(hr)) {
            m_controls.emplace(url, found);
        } else {
            found->Uninit();
            found->Release();
            found = nullptr;
        }
        TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_CREATE, UrlForTrace(url), static_cast<std::uint32_t>(hr));
    }
    if (found)
        found->AddCallback(listener);
    if (control)
        *control = found;
    return hr;
}

HRESULT CFileDnMan::ReleaseFileDnControl(const QString& url, IFileDnLoaderCallback* listener)
{
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_RELEASE, UrlForTrace(url));
    const auto it = m_controls.find(url);
    if (it == m_controls.end())
        return S_OK;
    CFileDnControl* control = it->second;
    // The control stays while others still listen. When the last listener leaves, the control is
    // erased, uninitialised and released. An unknown URL is S_OK.
    if (control->RemoveCallback(listener) > 0)
        return S_OK;
    m_controls.erase(it);
    control->Uninit();
    control->Release();
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_DELETE, UrlForTrace(url));
    return S_OK;
}

St_DownTaskInfo* CFileDnMan::FindTask(const QString& url) const
{
    // The comparison is exact and case-sensitive; the first task with the URL wins.
    for (const auto& task : m_tasks)
        if (task->strURL == url)
            return task.get();
    return nullptr;
}

St_DownTaskInfo* CFileDnMan::AppendTask(std::unique_ptr<St_DownTaskInfo> task)
{
    m_tasks.push_back(std::move(task));
    St_DownTaskInfo* added = m_tasks.back().get();
    // The row goes last, matching the list order the page relies on.
    if (m_pDownloadDlg)
        m_pDownloadDlg->AddTaskRow(added);
    return added;
}

void CFileDnMan::RemoveTask(const St_DownTaskInfo* task)
{
    m_tasks.remove_if([task](const auto& entry) { return entry.get() == task; });
}

std::uint32_t CFileDnMan::RunningTasks() const
{
    // Tasks that readers started beyond the limit count too.
    return static_cast<std::uint32_t>(std::count_if(m_tasks.begin(), m_tasks.end(), [](const auto& task) {
        return task->nState == TASK_STATE_DOWNLOADING;
    }));
}

// The toast of a task: the string-table entry, or the built-in text while no table has it.
void CFileDnMan::Toast(std::uint32_t id, const char* builtIn, const QString& paperName, const QString& date) const
{
    IDownloadShell* shell = GetDownloadShell();
    if (!shell)
        return;
    QString format = LoadTableString(id);
    if (format.isEmpty())
        format = QString::fromUtf8(builtIn);
    // The names come from pages, players and servers; the toast shows markup.
    const std::array<port::FormatArg, 2> args{port::FormatArg(paperName.toHtmlEscaped()),
                                              port::FormatArg(date.toHtmlEscaped())};
    shell->ShowPopoDialog(QString(), port::FormatV(format, args), 0);
}

bool CFileDnMan::RefusedAfterShutdown(const char* what, const QString& url) const
{
    // The trace is written only when the call is refused.
    if (m_shutDown)
        TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_SHUT_DOWN, QString::fromLatin1(what),
                       UrlForTrace(url));
    return m_shutDown;
}

void CFileDnMan::UpdateStatus(const St_DownTaskInfo* task) const
{
    if (m_pDownloadDlg)
        m_pDownloadDlg->UpdateStatus(task);
}

// A control knows the file its downloader writes: the partial file of the local file.
bool CFileDnMan::IsLocalFileHeld(const QString& path) const
{
    for (const auto& task : m_tasks)
        if (task->strLocalFile == path)
            return true;
    // The path is held if a task names it, or if a control writes the path itself or the path with
    // DNLOAD_PARTIAL_EXT appended.
    const QString partial = path + QLatin1String(DNLOAD_PARTIAL_EXT);
    for (const auto& [url, control] : m_controls)
        if (control->GetLocalFile() == path || control->GetLocalFile() == partial)
            return true;
    return false;
}

QString CFileDnMan::MakeLocalFileName(const QString& url) const
{
    // Candidate names that a task or control already holds are skipped.
    return MakeUniqueLocalFileName(url, m_taskFile, [this](const QString& path) { return IsLocalFileHeld(path); });
}

int CFileDnMan::AddTask(const QString& publisherName, const QString& publisherID, const QString& paperName,
                        const QString& paperID, const QString& date, const QString& url, const QString& previewImg)
{
    // Returns 1 when refused, when the issue is already finished or when the task is already
    // wanted, and 0 when it newly became wanted. Adding one URL twice gives 0 with a toast, then
    // 1.
    if (RefusedAfterShutdown("AddTask", url))
        return 1;
    int result = 0;
    // GetTaskState may drop a library entry whose file is gone, so the URL can then be added
    // again.
    if (GetTaskState(url) == TASK_STATE_FINISHED) {
        result = 1;
    } else {
        St_DownTaskInfo* task = FindTask(url);
        if (!task) {
            auto created = std::make_unique<St_DownTaskInfo>(publisherName, publisherID, paperName, paperID, date, url,
                                                             previewImg);
            created->strLocalFile = MakeLocalFileName(url);
            task = AppendTask(std::move(created));
        }
        // A task that exists but is not wanted, such as one made only for a reader, becomes wanted
        // here and gets its toast.
        if (task->dwFlags & TASK_FLAG_WANTED) {
            result = 1;
        } else {
            task->dwFlags |= TASK_FLAG_WANTED;
            ResumeTask(url);
            SaveTasks();
            Toast(IDS_TASK_ADDED, TASK_ADDED_TEXT, paperName, date);
        }
    }
    // The task's names are refreshed even when nothing was added.
    RefreshTaskInfo(url, publisherName, publisherID, paperName, paperID, date, previewImg);
    return result;
}

int CFileDnMan::RefreshTaskInfo(const QString& url, const QString& publisherName, const QString& publisherID,
                                const QString& paperName, const QString& paperID, const QString& date,
                                const QString& previewImg)
{
    const QString xml = MakeShortTaskItemXml(publisherName, publisherID, paperName, paperID, date, url, previewImg);
    // SetTaskInfo returns 1 only when no task has the URL, for example a finished issue; the
    // library's preview is then updated instead.
    if (SetTaskInfo(url, xml) == 1 && m_pLibrary)
        m_pLibrary->SetPreviewImage(url, xml);
    return 0;
}

HRESULT CFileDnMan::ResumeTask(const QString& url)
{
    St_DownTaskInfo* task = FindTask(url);
    if (!task)
        return E_FAIL;
    if (task->nState == TASK_STATE_PAUSED || task->nState == TASK_STATE_WAITING || task->nState == TASK_STATE_FAILED) {
        task->dwFlags |= TASK_FLAG_WANTED;
        // With MaxTaskNo 2 and two tasks downloading, the task waits until Schedule finds a free
        // slot.
        if (RunningTasks() < GetMaxTaskNo()) {
            StartTask(task);
        } else {
            task->nState = TASK_STATE_WAITING;
            UpdateStatus(task);
        }
    } else {
        // A task that is already downloading only has its control started again; other states do
        // nothing there.
        RunPausedDownload(task);
    }
    return S_OK;
}

HRESULT CFileDnMan::PauseTask(St_DownTaskInfo* task, bool schedule)
{
    // A task held by readers cannot be paused. The wanted flag is kept, so a later resume or
    // Schedule still applies.
    if (!task || task->dwReaders > 0)
        return E_FAIL;
    if (task->pControl)
        ReleaseFileDnControl(task->strURL, task);
    task->nState = TASK_STATE_PAUSED;
    task->pControl = nullptr;
    UpdateStatus(task);
    // Scheduling lets a waiting task take the slot this one freed.
    if (schedule)
        Schedule();
    return S_OK;
}

HRESULT CFileDnMan::PauseTaskByUrl(const QString& url, bool schedule)
{
    return PauseTask(FindTask(url), schedule);
}

void CFileDnMan::ToggleTask(const QString& url)
{
    St_DownTaskInfo* task = FindTask(url);
    if (!task)
        return;
    switch (task->nState) {
    case TASK_STATE_DOWNLOADING:
    case TASK_STATE_WAITING:
        // Pausing is skipped while readers hold the task; finished and unknown states are ignored.
        if (task->dwReaders == 0)
            PauseTask(task, true);
        break;
    case TASK_STATE_PAUSED:
    case TASK_STATE_FAILED:
        ResumeTask(url);
        break;
    default:
        break;
    }
}

void CFileDnMan::RunPausedDownload(St_DownTaskInfo* task)
{
    if (task->nState == TASK_STATE_DOWNLOADING && task->pControl)
        task->pControl->Start(); // without effect while it runs
}

HRESULT CFileDnMan::ReviveControl(CFileDnControl* control, const QString& localFile)
{
    // After Uninit the control has no downloader and is initialised again.
    if (IFileDnLoader* loader = control->GetLoader()) {
        std::uint32_t length = 0;
        std::uint32_t available = 0;
        // If the length is known and CheckAvailable answers S_OK or S_FALSE, the existing download
        // is kept. Otherwise Init restarts the same control with its URL and this task's file,
        // releasing the old downloader first.
        if (SUCCEEDED(loader->GetLength(&length)) && length != 0) {
            const HRESULT hr = loader->CheckAvailable(0, length, &available);
            if (hr == S_OK || hr == S_FALSE)
                return S_FALSE; // the file is whole, or workers still run
        }
    }
    return control->Init(control->GetUrl(), localFile);
}

HRESULT CFileDnMan::StartTask(St_DownTaskInfo* task)
{
    if (!task)
        return E_FAIL;
    // S_FALSE for a task already downloading; Schedule counts only S_OK, so that task does not
    // take a second slot.
    if (task->nState == TASK_STATE_DOWNLOADING)
        return S_FALSE;
    CFileDnControl* control = nullptr;
    // Read before the query, because the query puts a new control into the map.
    const bool shared = m_controls.count(task->strURL) != 0;
    const HRESULT hr = QueryFileDnControl(task->strURL, task->strLocalFile, task, &control);
    if (FAILED(hr)) {
        // A failed query marks the task failed without a toast.
        task->nState = TASK_STATE_FAILED;
        task->pControl = nullptr;
    } else {
        task->pControl = control;
        // Set here so the task's callbacks can reach the manager.
        task->pManager = this;
        // A download that a reader kept alive after it ended without its file starts over; while
        // that cannot be (the server is away) the task stays failed and a later resume tries again.
        if (shared && FAILED(ReviveControl(control, task->strLocalFile))) {
            ReleaseFileDnControl(task->strURL, task);
            task->pControl = nullptr;
            task->nState = TASK_STATE_FAILED;
            UpdateStatus(task);
            Toast(IDS_TASK_FAILED, TASK_FAILED_TEXT, task->strPaperName, task->strDate);
            return E_FAIL;
        }
        control->Start();
        task->nState = TASK_STATE_DOWNLOADING;
    }
    UpdateStatus(task);
    return hr;
}

HRESULT CFileDnMan::Schedule()
{
    std::uint32_t running = RunningTasks();
    for (const auto& entry : m_tasks) {
        // Free slots are filled in list order; with MaxTaskNo 3 and one task running, at most two
        // waiting, wanted tasks start.
        if (running >= GetMaxTaskNo())
            break;
        St_DownTaskInfo* task = entry.get();
        if (task->nState == TASK_STATE_WAITING && (task->dwFlags & TASK_FLAG_WANTED) && StartTask(task) == S_OK)
            ++running;
    }
    // The list is saved even when nothing started.
    SaveTasks();
    return S_OK;
}

void CFileDnMan::FinishTask(const QString& url, bool toLibrary)
{
    St_DownTaskInfo* task = FindTask(url);
    if (!task)
        return;
    // A task that is not complete, or not going to the library, is dropped and its files are
    // deleted without filing.
    if (toLibrary && IsComplete(*task)) {
        task->nState = TASK_STATE_FINISHED;
        if (!m_pLibrary || !m_pLibrary->AddDownloadedIssue(task->ToXml())) {
            // Not filed: the task fails and keeps every file it has.
            TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_FILING_FAILED, UrlForTrace(url));
            task->nState = TASK_STATE_FAILED;
            UpdateStatus(task);
            Toast(IDS_TASK_FAILED, TASK_FAILED_TEXT, task->strPaperName, task->strDate);
            return;
        }
    }
    if (m_pDownloadDlg) {
        m_pDownloadDlg->DeleteTaskRow(task);
        Schedule(); // the task is still in the list
    }
    // Copied because RemoveTask destroys the task.
    const QString localFile = task->strLocalFile;
    DeleteCompanionFiles(localFile);
    RemoveIfExists(localFile + QLatin1String(DNLOAD_PARTIAL_EXT));
    RemoveIfExists(localFile + QLatin1String(DNLOAD_STATE_EXT));
    // Destroys the task that the list owned.
    RemoveTask(task);
    SaveTasks(); // a filed issue must not come back as a task after a crash
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_FINISH, UrlForTrace(url));
}

bool CFileDnMan::IsTaskIdle(const QString& url) const
{
    const St_DownTaskInfo* task = FindTask(url);
    // An unknown URL counts as idle.
    return !task || task->dwReaders == 0;
}

int CFileDnMan::GetTaskState(const QString& url)
{
    if (const St_DownTaskInfo* task = FindTask(url))
        return task->nState;
    QString paperID, date, paperName, localFile;
    // Without a task the library decides. An issue whose file is missing is dropped from the
    // library here, so this call is not read-only.
    if (!m_pLibrary || !m_pLibrary->FindIssueByURL(url, paperID, date, paperName, localFile))
        return TASK_STATE_NONE;
    if (IsExistingFile(localFile))
        return TASK_STATE_FINISHED;
    // Only this issue's entry goes: a date may be empty or shared by other issues of the paper.
    m_pLibrary->RemoveIssueByURL(url);
    return TASK_STATE_NONE;
}

HRESULT CFileDnMan::OpenForReading(const QString& url, const QString& localFile)
{
    if (RefusedAfterShutdown("OpenForReading", url))
        return E_UNEXPECTED;
    // A finished issue is read from its file; no task is made.
    if (GetTaskState(url) == TASK_STATE_FINISHED)
        return S_OK;
    St_DownTaskInfo* task = FindTask(url);
    if (!task) {
        // A reader's task gets placeholder names and is not wanted, so it pauses when its last
        // reader closes unless AddTask made it wanted.
        auto created = std::make_unique<St_DownTaskInfo>(QString(), QString(), QString::fromUtf16(READER_TASK_PAPER_NAME),
                                                         QString::fromUtf16(LIBRARY_PLAYER_PAPER_ID), QString(), url,
                                                         QString());
        created->strLocalFile = localFile;
        created->pManager = this;
        task = AppendTask(std::move(created));
    }
    ++task->dwReaders;
    // The start result is not passed on: the call returns S_OK even when the task failed to start.
    StartTask(task); // whatever MaxTaskNo says
    UpdateStatus(task);
    SaveTasks();
    return S_OK;
}

void CFileDnMan::CloseZuzaro(const QString& url)
{
    St_DownTaskInfo* task = FindTask(url);
    if (!task)
        return;
    // The reader count never goes below zero.
    if (task->dwReaders > 0)
        --task->dwReaders;
    if (task->dwReaders == 0) {
        if (task->dwFlags & TASK_FLAG_WANTED)
            RunPausedDownload(task);
        else
            PauseTask(task, true);
    }
    // A complete task is filed once its last reader has closed it. With a total of 1000 and 1000
    // done, it is released, paused, its slot is offered, and FinishTask files it.
    if (IsComplete(*task) && task->dwReaders == 0) {
        if (task->pControl)
            ReleaseFileDnControl(url, task);
        task->nState = TASK_STATE_PAUSED;
        task->pControl = nullptr;
        UpdateStatus(task);
        Schedule();
        FinishTask(url, true);
    }
}

int CFileDnMan::OnTaskCompleted(const QString& url)
{
    if (St_DownTaskInfo* task = FindTask(url)) {
        // Clearing the flag makes the close of the last reader finish the task instead of running
        // it again.
        task->dwFlags &= ~TASK_FLAG_WANTED;
        Toast(IDS_TASK_COMPLETED, TASK_COMPLETED_TEXT, task->strPaperName, task->strDate);
        // While readers hold the task, the finish is left to CloseZuzaro.
        if (task->dwReaders == 0) {
            ReleaseFileDnControl(url, task);
            task->pControl = nullptr;
            FinishTask(url, true);
        }
    }
    // Runs even for an unknown URL, so waiting tasks still get the freed slot.
    Schedule();
    return 1;
}

int CFileDnMan::OnTaskFailed(const QString& url)
{
    // The failed task stays in the list with its wanted flag; ResumeTask can start it again.
    if (St_DownTaskInfo* task = FindTask(url)) {
        Toast(IDS_TASK_FAILED, TASK_FAILED_TEXT, task->strPaperName, task->strDate);
        ReleaseFileDnControl(url, task);
        task->pControl = nullptr;
        task->nState = TASK_STATE_FAILED;
        UpdateStatus(task);
    }
    Schedule();
    return 1;
}

void CFileDnMan::SaveTasks()
{
    if (m_shutDown)
        return; // the file holds the tasks of the exit
    // The file is rebuilt from the in-memory list each time, so removed tasks vanish from it.
    m_taskFile.Reset();
    for (const auto& task : m_tasks)
        m_taskFile.MergeItem(task->ToXml());
    m_taskFile.Save();
}

void CFileDnMan::LoadTasks()
{
    const port::XmlNode doc = m_taskFile.GetDocumentNode();
    // Without a document or a paper list, the current tasks are kept unchanged.
    if (!doc)
        return;
    const port::XmlNode paperList = SelectSingleNode(XPATH_PAPER_LIST, doc);
    if (!paperList)
        return;
    // Replacing the list means each current task must first leave its control.
    for (const auto& task : m_tasks)
        ReleaseFileDnControl(task->strURL, task.get());
    m_tasks.clear();
    for (port::XmlNode paper = paperList.FirstChild(); paper; paper = paper.NextSibling()) {
        if (paper.Type() != port::XmlNodeType::Element)
            continue;
        const port::XmlNode fileList = SelectSingleNode(XML_FILE_LIST, paper);
        if (!fileList)
            continue;
        for (port::XmlNode file = fileList.FirstChild(); file; file = file.NextSibling()) {
            // File entries without a URL are skipped.
            if (file.Type() != port::XmlNodeType::Element || !SelectSingleNode(XML_URL, file))
                continue;
            auto task = std::make_unique<St_DownTaskInfo>(QString(), QString(), QString(), QString(), QString(),
                                                          QString(), QString());
            task->FromXml(paper, file);
            // Every loaded task starts paused, whatever state was saved; pManager is set only when
            // the task starts.
            task->nState = TASK_STATE_PAUSED;
            m_tasks.push_back(std::move(task));
        }
    }
}

int CFileDnMan::QueryTaskInfo(const QString& paperID, const QString& date) const
{
    int answer = 0;
    const port::XmlNode doc = m_taskFile.GetDocumentNode();
    const port::XmlNode paperList = doc ? SelectSingleNode(XPATH_PAPER_LIST, doc) : port::XmlNode();
    // Reads the saved file, not the in-memory list. Paper ID and date match case-insensitively;
    // within a paper the first matching date wins, and a later matching paper overrides an earlier
    // one.
    for (port::XmlNode paper = paperList ? paperList.FirstChild() : port::XmlNode(); paper; paper = paper.NextSibling()) {
        if (paper.Type() != port::XmlNodeType::Element
            || GetXPathTextDef(paper, XML_PAPER_ID, QString()).compare(paperID, Qt::CaseInsensitive) != 0)
            continue;
        const port::XmlNode fileList = SelectSingleNode(XML_FILE_LIST, paper);
        for (port::XmlNode file = fileList ? fileList.FirstChild() : port::XmlNode(); file; file = file.NextSibling()) {
            if (file.Type() == port::XmlNodeType::Element
                && GetXPathTextDef(file, XML_DATE, QString()).compare(date, Qt::CaseInsensitive) == 0) {
                answer = GetXPathInt(file, XML_STATE, 0);
                break;
            }
        }
    }
    // A saved state of 0, or no match, falls back to the library, where any nonzero issue state
    // means finished.
    if (answer == 0 && m_pLibrary && m_pLibrary->GetIssueState(paperID, date) != 0)
        answer = TASK_STATE_FINISHED;
    return answer;
}

int CFileDnMan::SetTaskInfo(const QString& url, const QString& itemXml)
{
    St_DownTaskInfo* task = FindTask(url);
    // Returns 1 for an unknown URL and 0 otherwise.
    if (!task)
        return 1;
    const port::XmlDocument doc = LoadXmlString(itemXml);
    // Elements missing from the item keep the old values. Unparsable XML changes nothing but still
    // refreshes the row.
    if (const port::XmlNode item = doc ? SelectSingleNode(XPATH_TASK_ITEM, doc) : port::XmlNode()) {
        task->strPublisherName = GetXPathTextDef(item, XML_PUBLISHER_NAME, task->strPublisherName);
        task->strPublisherID = GetXPathTextDef(item, XML_PUBLISHER_ID, task->strPublisherID);
        task->strPaperName = GetXPathTextDef(item, XML_PAPER_NAME, task->strPaperName);
        task->strPaperID = GetXPathTextDef(item, XML_PAPER_ID, task->strPaperID);
        task->strDate = GetXPathTextDef(item, u"fileList/item/date", task->strDate);
        task->strPreviewImg = GetXPathTextDef(item, u"fileList/item/previewImg", task->strPreviewImg);
    }
    if (m_pDownloadDlg)
        m_pDownloadDlg->UpdateRow(task);
    return 0;
}

// A local file the task may take: inside the cache folder, and its own or free.
bool CFileDnMan::IsLocalFileAcceptable(const St_DownTaskInfo& task, const QString& localFile) const
{
    // The task's own current file is always accepted.
    if (localFile == task.strLocalFile)
        return true;
    QString dir;
    // Otherwise the file must lie directly in the cache folder, have a name and already be a clean
    // path; for example a path containing ".." is rejected.
    if (!GetDirPart(localFile, dir) || QDir::cleanPath(dir) != QDir::cleanPath(m_taskFile.GetCacheDir())
        || QFileInfo(localFile).fileName().isEmpty() || QDir::cleanPath(localFile) != localFile)
        return false;
    return IsLocalFileFree(localFile, [this](const QString& path) { return IsLocalFileHeld(path); });
}

int CFileDnMan::SetTaskProperties(const QString& paperName, const QString& date, const QString& totalSize,
                                  const QString& currentSize, const QString& localFile, const QString& url,
                                  const QString& newUrl)
{
    int index = 0;
    St_DownTaskInfo* task = nullptr;
    // index counts the task's list position for UpdateRowAt.
    for (const auto& entry : m_tasks) {
        if (entry->strURL == url) {
            task = entry.get();
            break;
        }
        ++index;
    }
    if (!task)
        return 1;
    // A downloading or finished task is not changed; the user is told, and the call still returns
    // 0.
    if (task->nState == TASK_STATE_DOWNLOADING || task->nState == TASK_STATE_FINISHED) {
        if (IDownloadShell* shell = GetDownloadShell())
            shell->MessageBoxOk(QString::fromUtf8(task->nState == TASK_STATE_DOWNLOADING ? TASK_PROPS_DOWNLOADING_TEXT
                                                                                          : TASK_PROPS_FINISHED_TEXT));
        return 0;
    }
    task->strPaperName = paperName;
    task->strDate = date;
    if (IsLocalFileAcceptable(*task, localFile))
        task->strLocalFile = localFile;
    else
        TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_LOCAL_FILE_KEPT, localFile);
    task->dwTotalSize = static_cast<std::uint32_t>(LeadingInt(totalSize));
    task->dwCurrentSize = static_cast<std::uint32_t>(LeadingInt(currentSize));
    // The URL changes only while no reader holds the task.
    if (task->dwReaders == 0)
        task->strURL = newUrl;
    else if (newUrl != url)
        TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDNMAN_TRACE_URL_KEPT, UrlForTrace(url));
    if (m_pDownloadDlg)
        m_pDownloadDlg->UpdateRowAt(index, task);
    return 0;
}
