#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "port/XmlDom.h"

// Which file a path named when it was looked at: a file put in its place since differs.
struct St_FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const St_FileIdentity&) const = default;
};

// The identity of the file (not a folder) at path; none when there is none.
std::optional<St_FileIdentity> ReadFileIdentity(const QString& path);

// What the cleanup reads of one issue, copied on the UI thread before the run starts, so
// the thread never reads the library's document.
struct St_CleanUpIssue {
    QString paperID;
    bool hasLocalFile = false;
    QString path; // the absolute path of "localFile"
    std::int32_t state = -1;
    bool hasDownloadDate = false;
    QString downloadDate;
    // The file at path when the copy was made; only that file is ever deleted.
    std::optional<St_FileIdentity> identity;
};

// Seconds since 1970-01-01 UTC.
using CleanUpClock = std::function<std::int64_t()>;
// Deletes a file: 0, or the errno of the failure.
using FileDeleter = std::function<int(const QString& path)>;
// The file deleter of the library and the cleanup when tests replace none (unlink).
int UnlinkFile(const QString& path);

// What tests replace: the clock and the file deletion.
struct St_CleanUpOptions {
    CleanUpClock now;     // null: the system clock
    FileDeleter remove;   // null: unlink
};

// Every issue of the library document, in document order.
std::vector<St_CleanUpIssue> CollectCleanUpIssues(const port::XmlNode& document, QStringView paperFolder);

class CCleanUpRelay;

// One cleanup run on a thread of its own at idle priority: deletes the issue files that were
// read and filed more than the holding period ago, then reports WM_CLEANUP_DONE
// (CLEANUP_FINISHED_CODE) to the main window. Only issue files are deleted, never companions,
// folders or the document. Created, started and destroyed on the UI thread; destruction cancels
// the run (between two issues) and joins the thread.
class CCleanUpTask final {
public:
    // holdingDays below 0 counts as 0. mainWindow may go away before the run ends.
    CCleanUpTask(std::vector<St_CleanUpIssue> issues, int holdingDays, QObject* mainWindow, St_CleanUpOptions options = {});
    ~CCleanUpTask();
    CCleanUpTask(const CCleanUpTask&) = delete;
    CCleanUpTask& operator=(const CCleanUpTask&) = delete;

    // False when the thread cannot be started.
    bool Start();
    // True from Start until the thread has finished its run.
    bool IsRunning() const;

    // The expiry rule for one issue: true when its date could be judged (whether or not a file
    // was deleted); false when it was skipped, its date was invalid or the deletion failed.
    static bool CleanUpFile(const St_CleanUpIssue& issue, int holdingDays, const St_CleanUpOptions& options);

private:
    void OnCleanUp();
    void CleanUpPapers();

    std::vector<St_CleanUpIssue> m_issues;
    int m_days = 0;
    St_CleanUpOptions m_options;
    std::unique_ptr<CCleanUpRelay> m_relay;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// Lives on the UI thread as long as its task: the thread reports to it, and it passes the
// report on to the main window while that still exists.
class CCleanUpRelay final : public QObject {
    Q_OBJECT

public:
    explicit CCleanUpRelay(QObject* target) : m_target(target) {}

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QObject> m_target;
};
