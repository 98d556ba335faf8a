#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include <QString>

#include "client/download/DownTaskInfo.h"
#include "client/download/FileDnControl.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/download/TaskInfoFile.h"
#include "port/HResult.h"

class IFileDnloadPage;

// The client's one download manager: the task list and its file "TaskInfo.xml", the scheduling
// of up to MaxTaskNo downloads (oldest waiting first), and the table that gives every URL at most
// one shared download control, followed by its task and by any player's streaming loader.
// Completed tasks are filed into the library. UI thread only; no lock.
class CFileDnMan final : public ILibraryTaskAdder {
public:
    // library: the context's library (completed issues are filed there); controlOptions: what
    // tests replace in the controls' downloaders.
    explicit CFileDnMan(CLocalPaperLibrary* library, St_FileDnControlOptions controlOptions = {});
    // Frees what Shutdown left (a manager that never shut down still releases its controls).
    ~CFileDnMan();
    CFileDnMan(const CFileDnMan&) = delete;
    CFileDnMan& operator=(const CFileDnMan&) = delete;

    // Life and settings.
    HRESULT Init();
    // Saves and drops every task. From then on no control, task or reader is made (E_UNEXPECTED)
    // and the task file is never written again: it keeps the tasks of the exit.
    HRESULT Shutdown();
    void UpdateCacheDir();
    IFileDnloadPage* GetDownloadDlg(void* parent);
    // The page when it exists (never created here).
    IFileDnloadPage* DownloadDlg() const { return m_pDownloadDlg; }
    // The page clears itself (null) when its window goes.
    void SetDownloadDlg(IFileDnloadPage* page) { m_pDownloadDlg = page; }

    // Controls, shared per URL.
    HRESULT QueryFileDnControl(const QString& url, const QString& localFile, IFileDnLoaderCallback* listener,
                               CFileDnControl** control);
    HRESULT ReleaseFileDnControl(const QString& url, IFileDnLoaderCallback* listener);

    // Tasks.
    St_DownTaskInfo* FindTask(const QString& url) const;
    int AddTask(const QString& publisherName, const QString& publisherID, const QString& paperName,
                const QString& paperID, const QString& date, const QString& url, const QString& previewImg) override;
    HRESULT ResumeTask(const QString& url);
    HRESULT PauseTask(St_DownTaskInfo* task, bool schedule);
    HRESULT PauseTaskByUrl(const QString& url, bool schedule);
    void ToggleTask(const QString& url);
    HRESULT StartTask(St_DownTaskInfo* task);
    HRESULT Schedule();
    void FinishTask(const QString& url, bool toLibrary);
    bool IsTaskIdle(const QString& url) const;
    int GetTaskState(const QString& url);

    // Readers (players through the streaming loader).
    HRESULT OpenForReading(const QString& url, const QString& localFile);
    void CloseZuzaro(const QString& url);

    // Callbacks of a task's download.
    int OnTaskCompleted(const QString& url);
    int OnTaskFailed(const QString& url);

    // File and queries.
    void SaveTasks();
    void LoadTasks();
    int QueryTaskInfo(const QString& paperID, const QString& date) const;

    // Edits.
    int SetTaskInfo(const QString& url, const QString& itemXml);
    int RefreshTaskInfo(const QString& url, const QString& publisherName, const QString& publisherID,
                        const QString& paperName, const QString& paperID, const QString& date,
                        const QString& previewImg);
    int SetTaskProperties(const QString& paperName, const QString& date, const QString& totalSize,
                          const QString& currentSize, const QString& localFile, const QString& url,
                          const QString& newUrl);

    // For the page and the loader.
    const std::list<std::unique_ptr<St_DownTaskInfo>>& Tasks() const { return m_tasks; }
    const CTaskInfoFile& TaskFile() const { return m_taskFile; }
    CLocalPaperLibrary* Library() const { return m_pLibrary; }
    // A free local file in the cache folder for a download of url.
    QString MakeLocalFileName(const QString& url) const;
    // Expires when the manager is destroyed: what may outlive it (a player's loader) checks it.
    std::weak_ptr<const void> Alive() const { return m_alive; }

private:
    St_DownTaskInfo* AppendTask(std::unique_ptr<St_DownTaskInfo> task);
    void RemoveTask(const St_DownTaskInfo* task);
    std::uint32_t RunningTasks() const;
    void Toast(std::uint32_t id, const char* builtIn, const QString& paperName, const QString& date) const;
    bool IsLocalFileAcceptable(const St_DownTaskInfo& task, const QString& localFile) const;
    // True when a task or a control (the players' included) has the local file.
    bool IsLocalFileHeld(const QString& path) const;
    // True (and traced) once Shutdown ran: what was asked is refused.
    bool RefusedAfterShutdown(const char* what, const QString& url) const;
    void UpdateStatus(const St_DownTaskInfo* task) const;
    // A downloading task's download runs again when a reader's Stop paused it for every listener.
    static void RunPausedDownload(St_DownTaskInfo* task);
    // A control whose download is incomplete with no worker left (failed, or never initialised)
    // gets a fresh downloader: its Init's result; S_FALSE when it needs none.
    static HRESULT ReviveControl(CFileDnControl* control, const QString& localFile);

    std::unordered_map<QString, CFileDnControl*> m_controls; // one reference each
    std::list<std::unique_ptr<St_DownTaskInfo>> m_tasks;
    IFileDnloadPage* m_pDownloadDlg = nullptr;
    CTaskInfoFile m_taskFile;
    CLocalPaperLibrary* m_pLibrary;
    St_FileDnControlOptions m_controlOptions;
    bool m_shutDown = false;
    std::shared_ptr<const void> m_alive = std::make_shared<int>(0);
};

// MaxTaskNo as the scheduler compares it: a negative value counts as 0.
std::uint32_t GetMaxTaskNo();
