/*
 * Deletes expired issue files of the library on a background thread. CollectCleanUpIssues copies
 * each file item of the library document into an St_CleanUpIssue, including the absolute path and
 * the stat identity of the file at that moment. CCleanUpTask takes that vector, and Start runs
 * OnCleanUp on its own thread, which passes each issue through CleanUpFile and then posts
 * WM_CLEANUP_DONE to the relay. The relay forwards the message to the main window while that
 * window still exists. m_cancel and m_running are atomics shared by the owning thread and the
 * worker, and the destructor sets m_cancel before it joins.
 */
#include "client/download/CleanUpTask.h"

#include <cerrno>
#include <ctime>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "client/core/FileHelper.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LibraryPath.h"
#include "port/PostedMessage.h"

namespace {

// The lowest scheduling priority (idle).
constexpr int kIdleNice = 19;
// "%Y-%m-%d": the positions of year, month and day, and the shortest text holding them.
constexpr qsizetype kYearPos = 0, kYearLen = 4, kMonthPos = 5, kDayPos = 8, kPartLen = 2;
constexpr qsizetype kDateMinLength = 10;

std::int64_t SystemNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Local midnight at the start of the date of a "%Y-%m-%d ..." text; false when invalid.
bool IssueTime(const QString& text, std::int64_t& time)
{
    // A text shorter than 10 characters cannot hold the three fields, so a 9-character text is
    // rejected before any parsing.
    if (text.size() < kDateMinLength)
        return false;
    const int year = LeadingInt(QStringView(text).mid(kYearPos, kYearLen));
    const int month = LeadingInt(QStringView(text).mid(kMonthPos, kPartLen));
    const int day = LeadingInt(QStringView(text).mid(kDayPos, kPartLen));
    // Only coarse ranges are checked here. The year floor keeps tm_year from going negative.
    if (year < CLEANUP_MIN_YEAR || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day; // beyond the month's end rolls over into the next month
    // Value-initialised hour, minute and second give midnight. A value of -1 lets mktime decide
    // daylight saving for the local zone.
    local.tm_isdst = -1;
    // errno is cleared first because -1 is also a real time, one second before the epoch. Only -1
    // together with a set errno counts as failure.
    errno = 0;
    const std::time_t converted = std::mktime(&local);
    if (converted == static_cast<std::time_t>(-1) && errno != 0)
        return false;
    if (converted < 0 || converted > CLEANUP_MAX_TIME)
        return false;
    time = static_cast<std::int64_t>(converted);
    return true;
}

} // namespace

int UnlinkFile(const QString& path)
{
    // Returns 0 on success, or errno read right after unlink. encodeName turns the path into the
    // local 8-bit file name encoding.
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

std::optional<St_FileIdentity> ReadFileIdentity(const QString& path)
{
    struct stat info {};
    // An empty path, a failed stat such as a missing file, or a directory all give no identity,
    // and no identity later rules out deletion.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    return St_FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                           static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                           static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

std::vector<St_CleanUpIssue> CollectCleanUpIssues(const port::XmlNode& document, QStringView paperFolder)
{
    std::vector<St_CleanUpIssue> issues;
    if (!document)
        return issues;
    for (const port::XmlNode& paper : SelectNodes(XPATH_PAPER_ITEMS, document)) {
        const QString paperID = GetXPathTextDef(paper, XML_PAPER_ID, QString());
        // Each file item becomes one issue carrying its paper's ID, so a paper with three files
        // yields three issues.
        for (const port::XmlNode& item : SelectNodes(u"fileList/item", paper)) {
            St_CleanUpIssue issue;
            issue.paperID = paperID;
            QString localFile;
            issue.hasLocalFile = GetXPathText(item, XML_LOCAL_FILE, localFile) != 0;
            if (issue.hasLocalFile) {
                // The file is stat'ed now, so the identity records the file as it is at collection
                // time.
                issue.path = MakeLibraryAbsolute(paperFolder, localFile);
                issue.identity = ReadFileIdentity(issue.path);
            }
            // A missing state reads as -1, which never equals ISSUE_STATE_READ, so CleanUpFile
            // skips such an item.
            issue.state = GetXPathInt(item, XML_STATE, -1);
            issue.hasDownloadDate = GetXPathText(item, XML_DOWNLOAD_DATE, issue.downloadDate) != 0;
            issues.push_back(std::move(issue));
        }
    }
    return issues;
}

CCleanUpTask::CCleanUpTask(std::vector<St_CleanUpIssue> issues, int holdingDays, QObject* mainWindow,
                           St_CleanUpOptions options)
    : m_issues(std::move(issues)), m_days(std::max(holdingDays, 0)), m_options(std::move(options)),
      m_relay(std::make_unique<CCleanUpRelay>(mainWindow))
{
    // Null hooks are replaced here, so the worker never calls an empty std::function.
    if (!m_options.now)
        m_options.now = SystemNow;
    if (!m_options.remove)
        m_options.remove = UnlinkFile;
}

CCleanUpTask::~CCleanUpTask()
{
    // The worker checks m_cancel only between issues, so a deletion already under way finishes
    // before the join returns.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool CCleanUpTask::Start()
{
    // The thread is joined only in the destructor, so any second Start is refused even after the
    // run has ended.
    if (m_thread.joinable())
        return false;
    // m_running is set before the thread exists, so IsRunning is true at once. It is reset if
    // std::thread throws.
    m_running = true;
    try {
        m_thread = std::thread([this] { OnCleanUp(); });
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

bool CCleanUpTask::IsRunning() const
{
    return m_running.load();
}

void CCleanUpTask::OnCleanUp()
{
    CTraceThread traceThread; // attached, so the texts of its failure lines are written
    // On Linux, a thread id given with PRIO_PROCESS lowers only this worker to nice 19. A failure
    // is ignored and the run goes on.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kIdleNice);
    CleanUpPapers();
    TraceCallLevel(TRACELVL_CLEANUP, __FILE__, __LINE__, CLEANUP_TRACE_OCCURED);
    TraceCallLevel(TRACELVL_CLEANUP, __FILE__, __LINE__, CLEANUP_TRACE_END_TIME, FormatLibraryTime(m_options.now()));
    // This also covers the cancel path, where CleanUpPapers returns without clearing the flag.
    m_running = false;
}

void CCleanUpTask::CleanUpPapers()
{
    for (const St_CleanUpIssue& issue : m_issues) {
        if (m_cancel)
            return; // an exit under way: nobody waits for the report
        // The result is ignored. A failed deletion is only traced, and the loop goes on to the
        // next issue.
        CleanUpFile(issue, m_days, m_options);
    }
    m_running = false; // the next run may start once the report is in
    port::PostMessage(m_relay.get(), WM_CLEANUP_DONE, CLEANUP_FINISHED_CODE, 0);
}

bool CCleanUpTask::CleanUpFile(const St_CleanUpIssue& issue, int holdingDays, const St_CleanUpOptions& options)
{
    // Only issues with a local file, the read state and a download date go on. Any other issue
    // returns false untouched.
    if (!issue.hasLocalFile || issue.state != ISSUE_STATE_READ || !issue.hasDownloadDate)
        return false;
    std::int64_t issueTime = 0;
    if (!IssueTime(issue.downloadDate, issueTime)) {
        TraceCallLevel(TRACELVL_CLEANUP, __FILE__, __LINE__, CLEANUP_TRACE_INVALID_DATE, issue.downloadDate);
        return false;
    }
    // CleanUpFile is static and may get empty options, hence the fallbacks here and for the
    // deletion.
    const std::int64_t now = options.now ? options.now() : SystemNow();
    // With holdingDays 7, the limit is now minus 604800 seconds. The issue date counts from its
    // midnight, so the holding period starts at the start of that day.
    const std::int64_t limit = now - static_cast<std::int64_t>(std::max(holdingDays, 0)) * CLEANUP_SECONDS_PER_DAY;
    // A file filed under the same name after the copy was made is not the expired one.
    if (issueTime < limit && issue.identity && ReadFileIdentity(issue.path) == issue.identity) {
        const int error = options.remove ? options.remove(issue.path) : UnlinkFile(issue.path);
        if (error != 0) {
            // errno is cast to unsigned 32 bits to fit the %08x format.
            TraceCallLevel(TRACELVL_CLEANUP, __FILE__, __LINE__, CLEANUP_TRACE_DELETE_FAILED, static_cast<std::uint32_t>(error));
            TraceCallLevel(TRACELVL_CLEANUP, __FILE__, __LINE__, CLEANUP_TRACE_DELETE_ISSUE, issue.paperID, issue.downloadDate,
                           issue.path);
            return false;
        }
    }
    return true;
}

bool CCleanUpRelay::event(QEvent* event)
{
    if (event->type() == port::PostedMessage::EventType()) {
        const auto* message = static_cast<port::PostedMessage*>(event);
        if (message->Message() == WM_CLEANUP_DONE) {
            // Once the main window is destroyed, the QPointer reads null. The report is then
            // dropped but still consumed.
            if (m_target)
                port::PostMessage(m_target.data(), WM_CLEANUP_DONE, message->WParam(), message->LParam());
            return true;
        }
    }
    return QObject::event(event);
}
