#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QHash>
#include <QObject>
#include <QString>

#include "client/download/CleanUpTask.h"
#include "port/HResult.h"
#include "port/XmlDom.h"

class ILocalPaperPage;

// What the library asks of the download manager: a new download task.
class ILibraryTaskAdder {
public:
    virtual int AddTask(const QString& publisherName, const QString& publisherID, const QString& paperName,
                        const QString& paperID, const QString& date, const QString& url, const QString& previewImg) = 0;

protected:
    ~ILibraryTaskAdder() = default;
};

// Opens a file with the desktop's default action; false when it could not.
using FileOpener = std::function<bool(const QString& path)>;

// What tests replace: the desktop's open action, file deletion and the cleanup's clock.
struct St_LocalPaperLibraryOptions {
    FileOpener open;    // null: QDesktopServices::openUrl
    FileDeleter remove; // null: unlink
    CleanUpClock now;   // null: the system clock (filing dates and the cleanup)
};

// The library of downloaded issues: "MyPapers.xml" in the paper folder, one folder per paper
// holding its issue files and their companions, and the paper-ID index. UI thread only; the
// cleanup thread works on a copy of what it needs.
class CLocalPaperLibrary final {
public:
    explicit CLocalPaperLibrary(St_LocalPaperLibraryOptions options = {});
    // Cancels and joins a running cleanup. Does not save.
    ~CLocalPaperLibrary();
    CLocalPaperLibrary(const CLocalPaperLibrary&) = delete;
    CLocalPaperLibrary& operator=(const CLocalPaperLibrary&) = delete;

    // The library page, set by the shell when it creates the page and cleared (null) when the
    // page goes; updated only while set.
    void SetLocalPaperDlg(ILocalPaperPage* page) { m_pLocalPaperDlg = page; }
    ILocalPaperPage* GetLocalPaperDlg() const { return m_pLocalPaperDlg; }
    // The download manager, for ReDownloadIssue.
    void SetTaskAdder(ILibraryTaskAdder* adder) { m_pTaskAdder = adder; }

    // Store. Load and Save return 0, RebuildIndex 1.
    int Load();
    int RebuildIndex();
    int Save();
    port::XmlNode GetDocument() const { return m_pDocument; }
    port::XmlNode GetPaperList() const { return m_pPaperList; }
    port::XmlNode FindPaper(const QString& paperID) const { return m_mapPapers.value(paperID); }

    // Files a finished download (a task item XML); false when nothing was filed (the text does
    // not parse or lacks "paperID" or "paperName", or the file could not be moved or copied).
    bool AddDownloadedIssue(const QString& itemXml);
    // Deletes one issue (date given) or the whole paper (date empty). Always E_NOTIMPL.
    HRESULT DeletePaper(const QString& paperID, const QString& date);
    // Asks the user; 0 on Cancel, DeletePaper's answer on OK.
    HRESULT ConfirmRemovePaper(const QString& paperID, const QString& date);
    // Removes the issue and asks the download manager for it again.
    void ReDownloadIssue(const QString& paperID, const QString& date);
    // The same for exactly the issue of a URL (the first match, without case).
    void ReDownloadIssueByURL(const QString& url);
    // Removes exactly the issue of a URL (its file and companions when there) and saves.
    void RemoveIssueByURL(const QString& url);
    // Opens the issue file with the desktop (never a program, script or desktop entry) and
    // marks it read. Returns 0.
    int OpenIssue(const QString& paperID, const QString& date);
    void SetPreviewImage(const QString& url, const QString& itemXml);

    // Queries.
    int GetIssueState(const QString& paperID, const QString& date) const;
    bool FindIssueByURL(const QString& url, QString& paperID, QString& date, QString& paperName, QString& localFile) const;
    port::XmlNode FindIssueItemByURL(const QString& url) const;

    // Writes the paper browser page of one paper (or, with a null paper, of the whole list)
    // through the configured template; false when nothing was written.
    bool TransformToFile(const port::XmlNode& paper, const QString& outputPath) const;

    // Starts a cleanup run over a copy of the issues; false (nothing started) while one runs.
    bool StartCleanUp(int holdingDays, QObject* mainWindow);
    bool IsCleanUpRunning() const;

private:
    // The path the issue file now has, empty when it could not be moved or copied.
    QString MoveIssueToFolder(const QString& source, const QString& folder) const;
    // Every issue of the paper, or only the given issue element.
    bool DeleteIssueFiles(const port::XmlNode& paper, const port::XmlNode& only);
    void AddTaskFor(const port::XmlNode& paper, const QString& paperID, const QString& date, const QString& url,
                    const QString& previewImg);
    void UpdatePage(const port::XmlNode& paper) const;
    port::XmlNode FindIssue(const port::XmlNode& paper, const QString& date) const;
    std::int64_t Now() const;

    ILocalPaperPage* m_pLocalPaperDlg = nullptr;
    port::XmlDocument m_pDocument;
    port::XmlNode m_pPaperList;
    QHash<QString, port::XmlNode> m_mapPapers;
    ILibraryTaskAdder* m_pTaskAdder = nullptr;
    St_LocalPaperLibraryOptions m_options;
    std::unique_ptr<CCleanUpTask> m_cleanUp;
};

// Deletes the companion files of an issue file (CopyFileExtName) that exist; a failure is
// shown to the user and the next companion is tried.
void DeleteCompanionFiles(const QString& issuePath, const FileDeleter& remove = {});

// Where the paper browser page "brower.htm" is written: the per-user data folder; empty when
// that folder cannot be made.
QString GetBrowerPagePath();

// True when a file must not be handed to the desktop: it has an executable bit, is a desktop
// entry, or is a program or script by its name or content.
bool IsRunnableFile(const QString& path);
