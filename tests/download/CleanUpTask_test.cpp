// labels: core tsan
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/CleanUpTask.h"
#include "client/download/DownTaskInfo.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LocalPaperLibrary.h"
#include "port/Event.h"
#include "port/PostedMessage.h"
#include "tests/download/DownloadSandbox.h"

namespace {

using namespace dltest;
using namespace std::chrono_literals;

// Seconds of a UTC date and time (the tests run with TZ=UTC, so local midnight is UTC midnight).
std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    // timegm reads the fields as UTC. For example, Utc(2008, 3, 31) is the midnight that starts 31
    // March 2008, and out-of-range fields are normalised.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&t));
}

// The main window's side of the report.
class MainWindow final : public QObject {
public:
    // Only posted messages are handled here; every other event goes to QObject. A WM_CLEANUP_DONE
    // appends its WParam, and any other posted message is swallowed by returning true.
    bool event(QEvent* event) override
    {
        if (event->type() != port::PostedMessage::EventType())
            return QObject::event(event);
        const auto* message = static_cast<port::PostedMessage*>(event);
        if (message->Message() == WM_CLEANUP_DONE)
            reports.push_back(message->WParam());
        return true;
    }
    // One entry per report, in arrival order. Tests wait for it to become non-empty or compare it
    // to a list of codes.
    std::vector<port::WPARAM> reports;
};

class CleanUpTest : public DownloadSandbox {
protected:
    void SetUp() override
    {
        // TZ is set after the base setup, and tzset makes the C library reread it. Dates in issue
        // records are then read in UTC and line up with Utc() values.
        DownloadSandbox::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Creates an empty file under the paper folder, making its parent folders first. A failed open
    // is only a non-fatal expectation, so the caller still gets the path.
    QString MakeFile(const QString& name)
    {
        const QString path = Papers() + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
};

TEST_F(CleanUpTest, ReadIssuesOlderThanTheHoldingPeriodAreDeletedAndEveryOtherIssueStays)
{
    // judged is CleanUpFile's return value; deleted tells whether the issue file is gone
    // afterwards.
    struct Case {
        const char* what;
        std::int32_t state;
        const char* downloadDate; // null: no element
        int days;
        std::int64_t now;
        bool judged;
        bool deleted;
    };
    // Only the filing day counts, not its time. The limit is that day's midnight plus the holding
    // days, and a file is deleted only when now is strictly later. For example, filed on
    // 2008-03-01 with 30 days gives 2008-03-31 00:00:00: at exactly that second the file stays,
    // and one second later it goes, even if it was filed at 23:59:59. A day past the month's end
    // rolls over (31 February becomes 2 March, limit 1 April). A state other than 2, a bad month,
    // a year before 1970 or malformed text leaves the issue unjudged.
    const Case cases[] = {
        {"filed 31 days ago", 2, "2008-03-01 17:05:09", 30, Utc(2008, 4, 1, 12), true, true},
        {"filed 29 days ago", 2, "2008-03-01 17:05:09", 30, Utc(2008, 3, 30, 12), true, false},
        {"just after the limit", 2, "2008-03-01 23:59:59", 30, Utc(2008, 3, 31, 0, 0, 1), true, true},
        {"just before the limit", 2, "2008-03-01 00:00:00", 30, Utc(2008, 3, 30, 23, 59, 59), true, false},
        {"at the limit", 2, "2008-03-01 10:00:00", 30, Utc(2008, 3, 31), true, false},
        {"holding 0, filed today", 2, "2008-03-31 10:00:00", 0, Utc(2008, 3, 31, 0, 0, 1), true, true},
        {"negative holding counts as 0", 2, "2008-04-02 10:00:00", -5, Utc(2008, 3, 31), true, false},
        {"day beyond the month rolls over", 2, "2008-02-31 10:00:00", 30, Utc(2008, 4, 1, 0, 0, 1), true, true},
        {"unread, however old", 1, "1990-01-01 00:00:00", 0, Utc(2008, 4, 1), false, false},
        {"no state", -1, "1990-01-01 00:00:00", 0, Utc(2008, 4, 1), false, false},
        {"no download date", 2, nullptr, 0, Utc(2008, 4, 1), false, false},
        {"no digits", 2, "abcd-ef-gh 10:00:00", 0, Utc(2008, 4, 1), false, false},
        {"year below 1900", 2, "1899-12-31 10:00:00", 0, Utc(2008, 4, 1), false, false},
        {"month 13", 2, "2008-13-01 00:00:00", 0, Utc(2008, 4, 1), false, false},
        {"before 1970", 2, "1960-05-01 00:00:00", 0, Utc(2008, 4, 1), false, false},
        {"short text", 2, "2008-03-1", 0, Utc(2008, 4, 1), false, false},
        {"empty text", 2, "", 0, Utc(2008, 4, 1), false, false},
    };
    // Numbers the issue files so each case gets a fresh file of its own.
    int n = 0;
    for (const Case& c : cases) {
        St_CleanUpIssue issue;
        issue.paperID = "P1";
        issue.hasLocalFile = true;
        issue.path = MakeFile(QStringLiteral("Daily/issue%1.zqn").arg(++n));
        issue.identity = ReadFileIdentity(issue.path);
        // A .pdf beside each issue shows that only the issue path itself is removed.
        QFile companion(issue.path + ".pdf");
        ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
        issue.state = c.state;
        issue.hasDownloadDate = c.downloadDate != nullptr;
        issue.downloadDate = QString::fromUtf8(c.downloadDate ? c.downloadDate : "");
        St_CleanUpOptions options;
        // c is captured by reference; this holds because CleanUpFile returns within the same
        // iteration.
        options.now = [&c] { return c.now; };
        EXPECT_EQ(CCleanUpTask::CleanUpFile(issue, c.days, options), c.judged) << c.what;
        EXPECT_EQ(QFile::exists(issue.path), !c.deleted) << c.what;
        EXPECT_TRUE(QFile::exists(issue.path + ".pdf")) << c.what; // companions stay
    }
    EXPECT_TRUE(QDir(Papers() + "/Daily").exists()); // and so do folders

    // A file already gone is judged and nothing happens.
    St_CleanUpIssue gone{"P1", true, Papers() + "/Daily/gone.zqn", 2, true, "2000-01-01 00:00:00", std::nullopt};
    EXPECT_TRUE(CCleanUpTask::CleanUpFile(gone, 0, {}));
}

TEST_F(CleanUpTest, ARunWorksOnACopyReportsToTheMainWindowAndTracesAFailedDeletion)
{
    QTemporaryDir logDir;
    // Traces at every level into a temporary folder; the file read at the end is this base name
    // plus .lg0.
    CreateSysLog(logDir.filePath("cleanup"), TRACELVL_ALL);

    // Atomic because remove runs on the clean-up run's thread, not the test's.
    std::atomic<int> deletions{0};
    St_LocalPaperLibraryOptions options;
    // The first library files every issue at this instant, which shows up later in the trace as
    // P1_2008-03-01 17:05:09.
    options.now = [] { return Utc(2008, 3, 1, 17, 5, 9); };
    // locked.zqn fails with EBUSY and is left untouched. Any other path is unlinked, with 0 or
    // errno returned.
    options.remove = [&deletions](const QString& path) {
        ++deletions;
        if (path.endsWith("locked.zqn"))
            return EBUSY;
        return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
    };
    CLocalPaperLibrary library(options);
    library.Load();
    for (const char* name : {"locked.zqn", "read.zqn", "unread.zqn"}) {
        St_DownTaskInfoBase task("Pub", "PUB", "Daily", "P1", QString::fromLatin1(name), QStringLiteral("http://x/") + name, "");
        task.strLocalFile = Cached(name);
        QFile file(task.strLocalFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(library.AddDownloadedIssue(task.ToXml()));
    }
    // Only the opened issues count as read, so unread.zqn is never a candidate.
    library.OpenIssue("P1", "locked.zqn");
    library.OpenIssue("P1", "read.zqn");

    // A month later, with the holding period of the configuration.
    auto later = std::make_unique<CLocalPaperLibrary>(St_LocalPaperLibraryOptions{options.open, options.remove, [] { return Utc(2008, 4, 15); }});
    later->Load();
    // A snapshot to show the run leaves the library's document unchanged.
    const QString before = later->GetDocument().Xml();
    MainWindow window;
    ASSERT_TRUE(later->StartCleanUp(30, &window));
    ASSERT_TRUE(PumpUntil([&] { return !window.reports.empty(); }));
    // A single report with the finished code, even though one deletion failed.
    EXPECT_EQ(window.reports, std::vector<port::WPARAM>{CLEANUP_FINISHED_CODE});

    EXPECT_TRUE(QFile::exists(Paper("Daily/locked.zqn")));
    EXPECT_FALSE(QFile::exists(Paper("Daily/read.zqn")));
    EXPECT_TRUE(QFile::exists(Paper("Daily/unread.zqn")));
    // Two removal attempts: read.zqn and the failed one on locked.zqn.
    EXPECT_EQ(deletions.load(), 2);
    EXPECT_EQ(later->GetDocument().Xml(), before); // the document is not touched

    later.reset(); // joins the thread, which traces its closing lines after the report
    ReleaseSysLog();
    QFile log(logDir.filePath("cleanup.lg0"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // arg(EBUSY, 8, 16, '0') writes the code as eight zero-padded hexadecimal digits, the form the
    // trace line uses.
    EXPECT_TRUE(text.contains(QStringLiteral("Failed to clean up the paper file, LastError Code is: %1")
                                  .arg(EBUSY, 8, 16, QChar('0'))
                                  .toLatin1()))
        << text.toStdString();
    EXPECT_TRUE(text.contains(("Paper(ID_Date): [P1_2008-03-01 17:05:09], File: [" + Paper("Daily/locked.zqn") + "]").toUtf8()));
    EXPECT_TRUE(text.contains("The local task of disk paper cleaning up has occured."));
    // The end time comes from the second library's clock, not the real one.
    EXPECT_TRUE(text.contains("The time at the end of the task was: 2008-04-15 00:00:00"));
}

TEST_F(CleanUpTest, NoSecondRunStartsWhileOneRunsAndExitJoinsARunningOne)
{
    auto entered = std::make_shared<port::Event>(true);
    auto release = std::make_shared<port::Event>(true);
    // Counters, events and clock are held by shared_ptr. The callbacks capture them by value, so
    // they share them with the test for as long as the callbacks live.
    auto deletions = std::make_shared<std::atomic<int>>(0);
    // Starts on 1 March so every issue is filed then; it is moved to 1 April before the run.
    auto now = std::make_shared<std::atomic<std::int64_t>>(Utc(2008, 3, 1));
    St_LocalPaperLibraryOptions options;
    options.now = [now] { return now->load(); };
    // Each deletion is held until released: the exit below comes while the first is held, and
    // the hold ends by itself only well after the exit has cancelled the run.
    options.remove = [=](const QString& path) {
        ++*deletions;
        entered->Set();
        release->Wait(3s);
        return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
    };
    auto library = std::make_unique<CLocalPaperLibrary>(options);
    library->Load();
    // Two hundred issues leave plenty still pending when the exit cancels the run. Each is marked
    // read directly in the document.
    for (int i = 0; i < 200; ++i) {
        St_DownTaskInfoBase task("Pub", "PUB", "Daily", "P1", QString::number(i), QStringLiteral("http://x/%1").arg(i), "");
        task.strLocalFile = Cached(QStringLiteral("f%1.zqn").arg(i));
        QFile file(task.strLocalFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(library->AddDownloadedIssue(task.ToXml()));
        SetChildInt(library->FindIssueItemByURL(QStringLiteral("http://x/%1").arg(i)), "state", ISSUE_STATE_READ);
    }
    *now = Utc(2008, 4, 1);
    MainWindow window;
    ASSERT_TRUE(library->StartCleanUp(0, &window));
    // The run is now inside its first removal, held by release.
    ASSERT_TRUE(entered->Wait(30s));
    EXPECT_TRUE(library->IsCleanUpRunning());
    // A second start is refused while a run is active, and its window gets no report.
    EXPECT_FALSE(library->StartCleanUp(0, &window));

    library.reset(); // cancels and joins
    EXPECT_EQ(deletions->load(), 1) << "the run ends after the issue in hand";
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.reports.empty()) << "a cancelled run does not report";
}

TEST_F(CleanUpTest, AnIssueFiledUnderTheNameOfAnExpiredOneAfterTheCopyIsNotDeleted)
{
    auto entered = std::make_shared<port::Event>(true);
    auto release = std::make_shared<port::Event>(true);
    // Armed only after the issue is filed, so clock reads made while adding the issue do not
    // block.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    St_LocalPaperLibraryOptions options;
    // Once armed, the next look at the clock (the run's first) waits until the test has replaced the file.
    options.now = [=] {
        if (armed->exchange(false)) {
            entered->Set();
            release->Wait(30s);
        }
        // 15 April is 45 days after the download date set below, past a 30-day holding period.
        return Utc(2008, 4, 15);
    };
    CLocalPaperLibrary library(options);
    library.Load();
    St_DownTaskInfoBase task("Pub", "PUB", "Daily", "P1", "d", "http://x/a.zqn", "");
    task.strLocalFile = Cached("a.zqn");
    WriteFile(task.strLocalFile, "old issue");
    ASSERT_TRUE(library.AddDownloadedIssue(task.ToXml()));
    const port::XmlNode issue = library.FindIssueItemByURL("http://x/a.zqn");
    SetChildInt(issue, "state", ISSUE_STATE_READ);
    // A read issue dated 1 March, expired under 30 days by 15 April.
    SetChildText(issue, "downloadDate", "2008-03-01 17:05:09");
    *armed = true;

    MainWindow window;
    // The run starts, then blocks in its first clock read until the file has been swapped.
    ASSERT_TRUE(library.StartCleanUp(30, &window));
    ASSERT_TRUE(entered->Wait(30s));
    // The user deleted the expired issue meanwhile, and a new one took its name.
    ASSERT_TRUE(QFile::remove(Paper("Daily/a.zqn")));
    WriteFile(Paper("Daily/a.zqn"), "new unread issue");
    release->Set();
    ASSERT_TRUE(PumpUntil([&] { return !window.reports.empty(); }));
    // The run reported, yet the new file under the old name is kept.
    EXPECT_EQ(ReadFile(Paper("Daily/a.zqn")), "new unread issue");
}

TEST_F(CleanUpTest, TheReportOfARunIsDroppedWhenTheMainWindowHasGone)
{
    // Default options and no issues added; only the report and the running flag matter here.
    CLocalPaperLibrary library;
    library.Load();
    auto window = std::make_unique<MainWindow>();
    ASSERT_TRUE(library.StartCleanUp(30, window.get()));
    // The window goes while the run may still be active, so its report has no receiver.
    window.reset();
    ASSERT_TRUE(PumpUntil([&] { return !library.IsCleanUpRunning(); }));
    // Delivers anything still posted; the destroyed window receives none of it.
    QCoreApplication::processEvents();
    // A second run may start once the first has reported.
    MainWindow next;
    // Succeeds only if the first run's end cleared the running state even though its report was
    // dropped.
    ASSERT_TRUE(library.StartCleanUp(30, &next));
    ASSERT_TRUE(PumpUntil([&] { return !next.reports.empty(); }));
}

} // namespace
