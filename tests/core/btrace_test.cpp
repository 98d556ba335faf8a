// labels: core tsan
// The trace log: file names and generations, record lines before messages, exception reports,
// frame stacks, fault reports of a dying process, and the exception texts.

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/core/FatalSignals.h"
#include "client/core/SysLog.h"
#include "client/core/btrace.h"

namespace {

const std::regex kRecordLine(R"(<([0-9A-F]{4,}):\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}> (.*) \((-?\d+)\))");
const std::regex kHeader(R"(File DateTime: \w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d\nLogFile: (.*) start at: \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n\n)");

std::string ReadBytes(const QString& path)
{
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteBytes(const QString& path, const std::string& bytes)
{
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    out << bytes;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct RecordLine {
    std::string source;
    int line = 0;
};

// The record lines just before the first line holding marker (blank lines between are allowed).
std::vector<RecordLine> RecordsBefore(const std::vector<std::string>& lines, const std::string& marker)
{
    std::vector<RecordLine> records;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, kRecordLine)) {
            records.push_back({match[2], std::stoi(match[3])});
        } else if (line.find(marker) != std::string::npos) {
            return records;
        } else if (!line.empty()) {
            records.clear();
        }
    }
    return {};
}

template <typename... Args>
void Log(ISysLog* log, const char* file, int line, port::FormatText<Args...> format, const Args&... args)
{
    const port::FormatArg list[sizeof...(Args) + 1] = {port::FormatArg(args)..., port::FormatArg()};
    log->LogV(file, line, format.Get(), std::span<const port::FormatArg>(list, sizeof...(Args)));
}

void LogError(ISysLog* log, const char* file, int line, std::uint32_t code, const QString& text, bool systemError)
{
    const port::FormatArg arg(text);
    if (systemError)
        log->LogSystemError(file, line, code, QStringLiteral("%s"), std::span<const port::FormatArg>(&arg, 1));
    else
        log->LogErrorCode(file, line, code, QStringLiteral("%s"), std::span<const port::FormatArg>(&arg, 1));
}

class SysLogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_log) {
            m_log->Close();
            m_log->Release();
        }
    }

    HRESULT OpenLog(const QString& name = QStringLiteral("app.exe"), std::uint32_t mask = TRACELVL_ALL)
    {
        m_log = new CSysLog;
        m_log->AddRef();
        return m_log->Open(Path(name), mask);
    }

    QString Path(const QString& name) const { return m_dir.path() + u'/' + name; }

    QString LogFileName() const
    {
        char16_t buffer[1024] = {};
        m_log->GetLogFileName(buffer, 1024);
        return QString::fromUtf16(buffer);
    }

    std::string Contents() const { return ReadBytes(LogFileName()); }

    QTemporaryDir m_dir;
    CSysLog* m_log = nullptr;
};

TEST_F(SysLogTest, LogFileIsNamedAfterTheProgramWithHeaderAndPrivateMode)
{
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"app.exe", "app.lg0"},
        {"", ".lg0"},                 // a folder path ending in "/"
        {"sub.d/app", "sub.d/app.lg0"}, // a dot in a folder is not an extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        QDir(m_dir.path()).mkpath(QStringLiteral("sub.d"));
        ASSERT_EQ(OpenLog(QString::fromUtf8(c.given)), S_OK);
        const QString expected = Path(QString::fromUtf8(c.expected));
        EXPECT_EQ(LogFileName(), expected);
        std::smatch match;
        const std::string contents = Contents();
        ASSERT_TRUE(std::regex_match(contents, match, kHeader)) << contents;
        EXPECT_EQ(match[1], expected.toStdString());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        m_log->Close();
        m_log->Release();
        m_log = nullptr;
    }
}

TEST_F(SysLogTest, OpenMovesGenerationsUpAndDropsTheOldest)
{
    for (char digit : {'0', '1', '2', '3'})
        WriteBytes(Path(QStringLiteral("app.lg") + QChar(digit)), std::string("generation ") + digit);
    ASSERT_EQ(OpenLog(), S_OK);
    EXPECT_EQ(LogFileName(), Path(QStringLiteral("app.lg0")));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("app.lg1"))), "generation 0");
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("app.lg2"))), "generation 1");
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("app.lg3"))), "generation 2");
    EXPECT_TRUE(std::regex_match(Contents(), kHeader));
}

TEST_F(SysLogTest, LogThatCannotMoveItsFileAwayTakesTheFirstFreeName)
{
    enum class Held { ByRunningLog, ByFolder };
    for (Held held : {Held::ByRunningLog, Held::ByFolder}) {
        SCOPED_TRACE(held == Held::ByRunningLog ? "locked by a running log" : "a folder");
        QTemporaryDir dir;
        const QString base = dir.path() + QStringLiteral("/app.");
        int lockFd = -1;
        if (held == Held::ByRunningLog) {
            WriteBytes(base + "lg0", "running");
            lockFd = ::open(QFile::encodeName(base + "lg0").constData(), O_RDONLY);
            ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        } else {
            ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("app.lg0")));
        }
        WriteBytes(base + "lg1", "old 1");
        WriteBytes(base + "lg2", "old 2");

        CSysLog log;
        log.AddRef();
        ASSERT_EQ(log.Open(dir.path() + QStringLiteral("/app"), TRACELVL_ALL), S_OK);
        char16_t name[512] = {};
        log.GetLogFileName(name, 512);
        EXPECT_EQ(QString::fromUtf16(name), base + "lg1");
        EXPECT_TRUE(std::regex_match(ReadBytes(base + "lg1"), kHeader));
        EXPECT_EQ(ReadBytes(base + "lg2"), "old 1");
        EXPECT_EQ(ReadBytes(base + "lg3"), "old 2");
        if (held == Held::ByRunningLog)
            EXPECT_EQ(ReadBytes(base + "lg0"), "running");
        else
            EXPECT_TRUE(QFileInfo(base + "lg0").isDir());
        log.Close();
        if (lockFd >= 0)
            ::close(lockFd);
    }
}

TEST_F(SysLogTest, WhenEveryNameIsTakenTheLastOneIsEmptiedAndMadePrivate)
{
    for (char digit = '0'; digit < '9'; ++digit)
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("app.lg") + QChar(digit)));
    const QString last = Path(QStringLiteral("app.lg9"));
    WriteBytes(last, "old 9");
    ASSERT_EQ(::chmod(QFile::encodeName(last).constData(), 0644), 0);
    ASSERT_EQ(OpenLog(), S_OK);
    EXPECT_EQ(LogFileName(), last);
    EXPECT_TRUE(std::regex_match(Contents(), kHeader));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(last).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SysLogTest, FileThatCannotBeOpenedLeavesALogThatWritesNothing)
{
    EXPECT_EQ(OpenLog(QStringLiteral("missing/folder/app.exe")), E_FAIL);
    m_log->Trace("a.cpp", 1);
    Log(m_log, "a.cpp", 2, "nothing %d", 1);
    EXPECT_EQ(m_log->DumpCallStack(), 1);
    EXPECT_EQ(m_log->WriteRecord(QStringLiteral("x"), SYSLOG_KIND_MESSAGE), 1);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("missing"))));
}

TEST_F(SysLogTest, MessagesCarryTheLastTracePointsUpToTheirLimit)
{
    const struct {
        bool error;
        std::size_t records;
        int firstTrace;
        const char* text;
    } cases[] = {
        {false, 32, 169, "message 7"},
        {true, 128, 73, "\n>>ERROR MESSAGE<<   Error(0:0x00000000) : message 7 -- 80004005\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error ? "error" : "message");
        ASSERT_EQ(OpenLog(), S_OK);
        for (int i = 0; i < 200; ++i)
            m_log->Trace("trace.cpp", i);
        if (c.error)
            LogError(m_log, "msg.cpp", 7, 0x80004005, QStringLiteral("message 7"), false);
        else
            Log(m_log, "msg.cpp", 7, "message %d", 7);
        const std::string contents = Contents();
        EXPECT_NE(contents.find(c.text), std::string::npos) << contents;
        const auto records = RecordsBefore(Lines(contents), "message 7");
        ASSERT_EQ(records.size(), c.records);
        EXPECT_EQ(records.front().source, "trace.cpp");
        EXPECT_EQ(records.front().line, c.firstTrace);
        EXPECT_EQ(records.back().source, "msg.cpp");
        EXPECT_EQ(records.back().line, 7);

        const QString name = LogFileName();
        m_log->Close();
        const std::string closing = c.error ? "Total Trace : 201   Total Logged : 128" : "Total Trace : 201   Total Logged : 32";
        EXPECT_TRUE(ReadBytes(name).ends_with("\n>>SYSTEM TERMINATED NORMALLY<<  " + closing + "\n\n"));
        m_log->Release();
        m_log = nullptr;
    }
}

TEST_F(SysLogTest, AfterMoreThan100000RecordLinesAMessageCarriesTwo)
{
    ASSERT_EQ(OpenLog(), S_OK);
    constexpr int kErrors = 782; // 782 * 128 = 100096 record lines
    for (int e = 0; e < kErrors; ++e) {
        for (int i = 0; i < 127; ++i)
            m_log->Trace("bulk.cpp", i);
        LogError(m_log, "bulk.cpp", 1000, 1, QStringLiteral("bulk"), false);
    }
    for (int i = 0; i < 10; ++i)
        m_log->Trace("late.cpp", i);
    LogError(m_log, "late.cpp", 99, 1, QStringLiteral("late error"), false);
    const std::string contents = Contents();
    const auto records = RecordsBefore(Lines(contents.substr(contents.rfind("bulk -- "))), "late error");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].line, 9);
    EXPECT_EQ(records[1].line, 99);
}

TEST_F(SysLogTest, ThreadThatNeverAttachedGetsOnlyItsLocationWritten)
{
    ASSERT_EQ(OpenLog(), S_OK);
    std::thread([this] { Log(m_log, "worker.cpp", 42, "text of %s", "worker"); }).join();
    Log(m_log, "ui.cpp", 43, "text of %s", "ui");
    const std::string contents = Contents();
    EXPECT_EQ(contents.find("text of worker"), std::string::npos);
    EXPECT_NE(contents.find("> worker.cpp (42)\n"), std::string::npos);
    EXPECT_NE(contents.find("> ui.cpp (43)\ntext of ui\n\n"), std::string::npos) << contents;
}

TEST_F(SysLogTest, MessagesAreWrittenInCodePage936)
{
    const struct {
        QString text;
        std::string bytes;
    } cases[] = {
        {QStringLiteral(u"下载完成"), "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9"},
        {QStringLiteral(u"a\U0001F600b"), "a?b"}, // no GBK form
    };
    ASSERT_EQ(OpenLog(), S_OK);
    for (const auto& c : cases) {
        Log(m_log, "gbk.cpp", 1, "[%s]", c.text);
        EXPECT_NE(Contents().find("[" + c.bytes + "]\n\n"), std::string::npos);
    }
}

TEST_F(SysLogTest, ControlCharactersOfOutsideTextAreEscapedSoNoRecordCanBeForged)
{
    const struct {
        QString text;
        std::string written;
    } cases[] = {
        {QStringLiteral("a\r\n<0001:Mon Jan 01 00:00:00 2024> forged.cpp (1)\nb"),
         "a\\r\\n<0001:Mon Jan 01 00:00:00 2024> forged.cpp (1)\\nb"},
        {QStringLiteral("tab\there"), "tab\\there"},
        {QStringLiteral(u"\u0001\u001B\u007F下"), "\\x01\\x1B\\x7F\xCF\xC2"},
    };
    ASSERT_EQ(OpenLog(), S_OK);
    for (const auto& c : cases) {
        Log(m_log, "ctl.cpp", 1, "[%s]", c.text);
        EXPECT_NE(Contents().find("[" + c.written + "]\n\n"), std::string::npos) << Contents();
    }
    EXPECT_EQ(Contents().find("forged.cpp (1)\n"), std::string::npos);
}

TEST(UrlForTrace, DropsTheUserNameAndPasswordOnly)
{
    const struct {
        const char* url;
        const char* traced;
    } cases[] = {
        {"http://anna:s3cret@host.test:8080/a@b?c=@#d", "http://host.test:8080/a@b?c=@#d"},
        {"https://anna@host.test/x", "https://host.test/x"},
        {"http://a:b@c@host.test", "http://host.test"},
        {"http://host.test/p?u=me@x", "http://host.test/p?u=me@x"},
        {"/home/anna/file@1.xml", "/home/anna/file@1.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlForTrace(QString::fromUtf8(c.url)), QString::fromUtf8(c.traced)) << c.url;
}

TEST_F(SysLogTest, ErrorTextsAreCutWhereTheLogCutsThem)
{
    const QString longText(2000, u'x');
    const struct {
        const char* name;
        std::function<void(CSysLog*)> log;
        std::string expected; // with the end of the record line or the error prefix before it
    } cases[] = {
        {"message", [&](CSysLog* log) { Log(log, "c.cpp", 1, "%s", longText); }, "(1)\n" + std::string(1023, 'x') + "\n\n"},
        {"errno", [](CSysLog* log) { LogError(log, "c.cpp", 2, ENOENT, QStringLiteral("open"), true); },
         ") : open -- No such file or directory\n\n"},
        {"errno without text", [](CSysLog* log) { LogError(log, "c.cpp", 3, 99999, QStringLiteral("odd"), true); },
         ") : odd -- \n\n"},
        {"long errno", [&](CSysLog* log) { LogError(log, "c.cpp", 4, ENOENT, longText, true); },
         ") : " + std::string(1016, 'x') + " -- No \n\n"},
        {"long code", [&](CSysLog* log) { LogError(log, "c.cpp", 5, 0x80004005, longText, false); },
         ") : " + std::string(1016, 'x') + " -- \n\n"},
    };
    ASSERT_EQ(OpenLog(), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.log(m_log);
        EXPECT_TRUE(Contents().ends_with(c.expected));
    }
}

// An exception object that tells whether it was deleted.
class TestException final : public CExceptionBase {
public:
    explicit TestException(bool* deleted) : CExceptionBase(true), m_deleted(deleted)
    {
        m_nExceptionType = 5;
        m_nExceptionCode = 42;
    }
    ~TestException() override { *m_deleted = true; }
    void GetErrorMessage(char16_t* buffer, std::uint32_t size) const override
    {
        const QString text = QStringLiteral("test failure");
        const auto count = std::min<std::size_t>(size - 1, static_cast<std::size_t>(text.size()));
        std::copy_n(text.utf16(), count, buffer);
        buffer[count] = 0;
    }

private:
    bool* m_deleted = nullptr;
};

TEST_F(SysLogTest, LogExceptionWritesReportWithFramesOnlyWhenFlagBIsSet)
{
    const struct {
        bool flagB;
        bool withObject;
        const char* report; // null: nothing written
    } cases[] = {
        {true, true, "\n>>ERROR EXCEPTION<<   Exception(5:0x0000002A) : test failure\n\n"},
        {true, false, "\n>>ERROR EXCEPTION<<   Exception(3:0x00000000) : UnknownException\n\n"},
        {false, true, nullptr},
        {false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag B " << c.flagB << " object " << c.withObject);
        ASSERT_EQ(OpenLog(), S_OK);
        m_log->TraceEnter("outer.cpp", 10);
        m_log->MarkExceptionDepth(); // the exception arose one scope deep
        m_log->TraceEnter("middle.cpp", 20);
        m_log->TraceEnter("inner.cpp", 30);
        m_log->TraceLeave();
        m_log->SetThreadFlagB(c.flagB ? 1 : 0);
        const std::string before = Contents();
        bool deleted = false;
        m_log->LogException(c.withObject ? new TestException(&deleted) : nullptr, "catch.cpp", 99);
        EXPECT_EQ(deleted, c.withObject);
        const std::string contents = Contents();
        if (!c.report) {
            EXPECT_EQ(contents, before);
        } else {
            const std::string tid = [] {
                char text[16];
                std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(::gettid()));
                return std::string(text);
            }();
            const std::string frames = std::string(c.report) + "\n>>Dumping callstack for <" + tid
                                     + ">  Depth: all: 3  SE:1  current: 2  2\n  000: <" + tid + ":> outer.cpp (10)\n"
                                     + ">>Dumping more valid callstack for <" + tid + ">\n";
            const std::size_t at = contents.find(frames);
            ASSERT_NE(at, std::string::npos) << contents;
            const std::regex more("  001: <" + tid + R"(:\d+\.\d{3}> middle\.cpp \(20\)\n  002: <)" + tid
                                  + R"(:\d+\.\d{3}> inner\.cpp \(30\)\n>>Dumping callstack for <)" + tid + "> finished\n\n");
            EXPECT_TRUE(std::regex_match(contents.substr(at + frames.size()), more)) << contents;
            EXPECT_NE(contents.find("> catch.cpp (99)\n" + std::string(c.report)), std::string::npos);
        }
        m_log->Close();
        m_log->Release();
        m_log = nullptr;
    }
}

TEST_F(SysLogTest, LevelsZeroToThreeAreAlwaysOn)
{
    const struct {
        std::uint32_t mask;
        std::uint32_t level;
        HRESULT expected;
    } cases[] = {
        {0, 0x4, S_OK},
        {0, TRACELVL_SERVICE_URL, S_OK},
        {0, TRACELVL_PLAYER_CHECK, S_OK},
        {0, TRACELVL_NETWORK, E_FAIL},
        {TRACELVL_NETWORK, TRACELVL_NETWORK | TRACELVL_DOWNLOAD, S_OK},
        {TRACELVL_ALL, TRACELVL_CLEANUP, S_OK},
    };
    for (const auto& c : cases) {
        CSysLog log;
        log.AddRef();
        log.Open(Path(QStringLiteral("levels")), c.mask);
        EXPECT_EQ(log.IsLevelOn(c.level), c.expected) << std::hex << c.mask << " " << c.level;
        log.Close();
    }
}

TEST_F(SysLogTest, FramesStopAt512AndLeavesBelowThatLowerTheStoredDepth)
{
    ASSERT_EQ(OpenLog(), S_OK);
    for (int i = 0; i < 600; ++i)
        m_log->TraceEnter("deep.cpp", i);
    const St_ThreadBlock* block = m_log->CurrentThreadBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->nStoredDepth, 512);
    EXPECT_EQ(block->nNestingDepth, 600);
    EXPECT_EQ(block->frames[511].nLine, 511);
    for (int i = 0; i < 88; ++i)
        m_log->TraceLeave();
    EXPECT_EQ(block->nStoredDepth, 512);
    m_log->TraceLeave();
    EXPECT_EQ(block->nStoredDepth, 511);
    EXPECT_EQ(block->nValidFrames, 512);
}

TEST_F(SysLogTest, LeaveWithoutEnterKeepsTheFramesInBounds)
{
    ASSERT_EQ(OpenLog(), S_OK);
    m_log->TraceLeave(); // a scope opened before the thread attached
    m_log->TraceEnter("first.cpp", 1);
    const St_ThreadBlock* block = m_log->CurrentThreadBlock();
    EXPECT_EQ(block->nStoredDepth, 1);
    EXPECT_STREQ(block->frames[0].szSourceFile, "first.cpp");
}

TEST_F(SysLogTest, QueryInterfaceAnswersOnlyItsInterfaces)
{
    ASSERT_EQ(OpenLog(), S_OK);
    for (const char* iid : {IID_IUnknown, IID_ISysLog}) {
        void* object = nullptr;
        EXPECT_EQ(m_log->QueryInterface(iid, &object), S_OK);
        EXPECT_EQ(object, static_cast<ISysLog*>(m_log));
        EXPECT_EQ(m_log->Release(), 1u);
    }
    void* object = m_log;
    EXPECT_EQ(m_log->QueryInterface("{00000000-0000-0000-0000-000000000001}", &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(SysLogTest, EightThreadsLoggingAtOnceWriteWholeLines)
{
    ASSERT_EQ(OpenLog(), S_OK);
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            m_log->AttachThread();
            for (int i = 0; i < kRounds; ++i) {
                m_log->TraceEnter("thread.cpp", i);
                m_log->Trace("point.cpp", i);
                if (i % 10 == 0)
                    Log(m_log, "thread.cpp", i, "thread %d message %d", t, i);
                if (i % 100 == 0)
                    m_log->LogException(nullptr, "thread.cpp", i);
                m_log->TraceLeave();
            }
            m_log->DetachThread();
        });
    }
    for (auto& thread : threads)
        thread.join();
    const QString name = LogFileName();
    m_log->Close();

    const std::regex known(R"(|thread \d message \d+|File DateTime: .*|LogFile: .*)"
                           R"(|>>ERROR EXCEPTION<<   Exception\(3:0x00000000\) : UnknownException)"
                           R"(|>>Dumping (more valid )?callstack for <[0-9A-F]{8}>.*|  \d{3}: <[0-9A-F]{8}:[\d.]*> thread\.cpp \(\d+\))"
                           R"(|>>SYSTEM TERMINATED NORMALLY<<  Total Trace : \d+   Total Logged : \d+)");
    int messages = 0;
    for (const std::string& line : Lines(ReadBytes(name))) {
        EXPECT_TRUE(std::regex_match(line, kRecordLine) || std::regex_match(line, known)) << line;
        messages += line.starts_with("thread ") ? 1 : 0;
    }
    EXPECT_GT(messages, 0);
}

TEST(SysLogGlobal, ThreadsStillTracingWhenTheLogIsReleasedFindItClosed)
{
    QTemporaryDir dir;
    CreateSysLog(dir.path() + QStringLiteral("/global.exe"), TRACELVL_ALL);
    ISysLog* log = g_pSysLog.load();
    ASSERT_NE(log, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            CTraceThread attached;
            while (!stop.load()) {
                CTraceScope scope(__FILE__, __LINE__);
                TraceCall(__FILE__, __LINE__, "round %d", rounds.fetch_add(1));
                TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, "level %s", "on");
                log->LogException(nullptr, __FILE__, __LINE__);
            }
        });
    }
    while (rounds.load() < 50)
        std::this_thread::yield();
    ReleaseSysLog();
    EXPECT_EQ(g_pSysLog.load(), nullptr);
    const std::string closed = ReadBytes(dir.path() + QStringLiteral("/global.lg0"));
    const int later = rounds.load();
    while (rounds.load() < later + 50)
        std::this_thread::yield();
    log->Trace("after.cpp", 1);
    log->AttachThread();
    log->TraceEnter("after.cpp", 2);
    EXPECT_EQ(log->IsLevelOn(0x4), S_OK);
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ReadBytes(dir.path() + QStringLiteral("/global.lg0")), closed);
    EXPECT_NE(closed.find(">>SYSTEM TERMINATED NORMALLY<<"), std::string::npos);
    EXPECT_TRUE(closed.ends_with("\n\n"));
}

enum class Fault { Write, Read, IllegalInstruction, DivideByZero, WriteOnUnattachedThread };

[[noreturn]] void FaultingChild(const QString& path, Fault fault, void* page)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CreateSysLog(path, TRACELVL_ALL);
    {
        CTraceScope outer("outer.cpp", 10);
        CTraceScope inner("inner.cpp", 20);
        switch (fault) {
        case Fault::Write:
            *static_cast<volatile int*>(page) = 1;
            break;
        case Fault::Read:
            (void)*static_cast<volatile int*>(page);
            break;
        case Fault::IllegalInstruction:
            __builtin_trap();
        case Fault::WriteOnUnattachedThread:
            std::thread([page] { *static_cast<volatile int*>(page) = 1; }).join();
            break;
        case Fault::DivideByZero: {
#if defined(__x86_64__)
            int result = 0;
            const int zero = 0;
            asm volatile("cltd; idivl %1" : "=a"(result) : "r"(zero), "a"(1) : "edx");
#else
            raise(SIGFPE);
#endif
            break;
        }
        }
    }
    _exit(0);
}

TEST(SysLogFault, FaultingProcessLeavesTheExceptionReportAndDiesByTheSignal)
{
    void* page = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    char address[32];
    std::snprintf(address, sizeof address, "0x%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(page)));
    const struct {
        Fault fault;
        int signal;
        std::string report;
    } cases[] = {
        {Fault::Write, SIGSEGV, "Exception(2:0xC0000005) : Access Violation(0xC0000005): IP: 0x"},
        {Fault::Read, SIGSEGV, "Exception(2:0xC0000005) : Access Violation(0xC0000005): IP: 0x"},
        {Fault::IllegalInstruction, SIGILL, "Exception(2:0xC000001D) : ILLEGAL_INSTRUCTION(0xC000001D): IP: 0x"},
        {Fault::DivideByZero, SIGFPE, "Exception(2:0xC0000094) : INT_DIVIDE_BY_ZERO(0xC0000094): IP: 0x"},
        {Fault::WriteOnUnattachedThread, SIGSEGV, "Exception(2:0xC0000005) : Access Violation(0xC0000005): IP: 0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/crash.exe");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            FaultingChild(path, c.fault, page);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const std::string contents = ReadBytes(dir.path() + QStringLiteral("/crash.lg0"));
        EXPECT_NE(contents.find("\n>>ERROR EXCEPTION<<   " + c.report), std::string::npos) << contents;
        if (c.fault == Fault::WriteOnUnattachedThread) {
            // A thread that never attached has no frames, but its report is written all the same.
            EXPECT_NE(contents.find("  Depth: all: 0  SE:0  current: 0  0\n>>Dumping callstack for <"), std::string::npos)
                << contents;
            continue;
        }
        if (c.fault == Fault::Write || c.fault == Fault::Read) {
#if defined(__x86_64__)
            const std::string access = c.fault == Fault::Write ? " Write Address: " : " Read Address: ";
#else
            const std::string access = " Address: ";
#endif
            EXPECT_NE(contents.find(access + address + "  Continuable\n\n"), std::string::npos) << contents;
        }
        EXPECT_NE(contents.find("  Depth: all: 2  SE:2  current: 2  2\n"), std::string::npos) << contents;
        const std::regex frames(R"([\s\S]*  000: <[0-9A-F]{8}:> outer\.cpp \(10\)\n  001: <[0-9A-F]{8}:> inner\.cpp \(20\)\n)"
                                R"(>>Dumping callstack for <[0-9A-F]{8}> finished\n\n)");
        EXPECT_TRUE(std::regex_match(contents, frames)) << contents;
    }
    munmap(page, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

TEST(SysLogFault, FaultRecordsNameTheClosestExceptionCode)
{
    const struct {
        int signal;
        int code;
        std::uint32_t expected;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, EXCEPTION_ACCESS_VIOLATION},
        {SIGBUS, BUS_ADRERR, EXCEPTION_IN_PAGE_ERROR},
        {SIGBUS, BUS_ADRALN, EXCEPTION_DATATYPE_MISALIGNMENT},
        {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW},
        {SIGFPE, FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO},
        {SIGFPE, FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION},
        {SIGILL, ILL_ILLOPC, EXCEPTION_ILLEGAL_INSTRUCTION},
        {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION},
    };
    for (const auto& c : cases) {
        siginfo_t info{};
        info.si_signo = c.signal;
        info.si_code = c.code;
        info.si_addr = reinterpret_cast<void*>(0x1234);
        const St_ExceptionRecord record = MakeFaultRecord(c.signal, &info, nullptr);
        EXPECT_EQ(record.ExceptionCode, c.expected) << c.signal << " " << c.code;
        EXPECT_EQ(record.ExceptionFlags, 0u);
        if (c.signal == SIGSEGV) {
            EXPECT_EQ(record.NumberParameters, 2u);
            EXPECT_EQ(record.ExceptionInformation[0], 0u); // read, without a context
            EXPECT_EQ(record.ExceptionInformation[1], 0x1234u);
        }
    }
}

QString Message(const St_ExceptionRecord& record, std::uint32_t size = SYSLOG_TEXT_BUFFER)
{
    const St_ExceptionPointers pointers{&record, nullptr};
    const CSE_Exception exception(record.ExceptionCode, &pointers);
    EXPECT_EQ(exception.m_nExceptionType, EXCEPTION_TYPE_SE);
    EXPECT_EQ(static_cast<std::uint32_t>(exception.m_nExceptionCode), record.ExceptionCode);
    std::vector<char16_t> buffer(size + 1, u'#');
    exception.GetErrorMessage(buffer.data(), size);
    EXPECT_EQ(buffer[size], u'#'); // nothing written past the size
    return size == 0 ? QString() : QString::fromUtf16(buffer.data());
}

St_ExceptionRecord Record(std::uint32_t code, std::uint32_t flags = 0, std::uintptr_t info0 = 0, std::uintptr_t info1 = 0)
{
    St_ExceptionRecord record;
    record.ExceptionCode = code;
    record.ExceptionFlags = flags;
    record.ExceptionAddress = 0x401000;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = info0;
    record.ExceptionInformation[1] = info1;
    return record;
}

TEST(SeException, GetErrorMessageDescribesEveryCode)
{
    const struct {
        std::uint32_t code;
        const char* name;
    } named[] = {
        {0x80000002, "DATATYPE_MISALIGNMENT"}, {0x80000003, "BREAKPOINT"},          {0x80000004, "SINGLE_STEP"},
        {0xC0000006, "IN_PAGE_ERROR"},         {0xC000001D, "ILLEGAL_INSTRUCTION"}, {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "INVALID_DISPOSITION"},   {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},    {0xC000008F, "FLT_INEXACT_RESULT"},  {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},          {0xC0000092, "FLT_STACK_CHECK"},     {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},    {0xC0000095, "INT_OVERFLOW"},        {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
    };
    for (const auto& c : named) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", c.code);
        EXPECT_EQ(Message(Record(c.code)), QString::fromLatin1(c.name) + "(" + code + "): IP: 0x00401000  Continuable");
    }
    EXPECT_EQ(Message(Record(0xC0000005, 0, 0, 0x10)),
              "Access Violation(0xC0000005): IP: 0x00401000 Read Address: 0x00000010  Continuable");
    EXPECT_EQ(Message(Record(0xC0000005, 1, 1, 0x7FFF12345678)),
              "Access Violation(0xC0000005): IP: 0x00401000 Write Address: 0x7FFF12345678  Non-continuable");
    EXPECT_EQ(Message(Record(0xE06D7363, 1)), "Unknown exception(0xE06D7363): Addr: 0x00401000  Non-continuable");
}

TEST(SeException, GetErrorMessageAppendsTheNestedRecordWithinTheBuffer)
{
    const St_ExceptionRecord nested = Record(0xC0000094);
    St_ExceptionRecord outer = Record(0xC0000005, 0, 1, 0x20);
    outer.ExceptionRecord = &nested;
    const QString first = "Access Violation(0xC0000005): IP: 0x00401000 Write Address: 0x00000020  Continuable";
    const QString second = "INT_DIVIDE_BY_ZERO(0xC0000094): IP: 0x00401000  Continuable";
    const auto size = [](qsizetype n) { return static_cast<std::uint32_t>(n); };
    const struct {
        std::uint32_t size;
        QString expected;
    } cases[] = {
        {SYSLOG_TEXT_BUFFER, first + "\n      Nested exception: " + second},
        {size(first.size() + 52), first + "\n      Nested exception: " + QString(second).left(26)},
        {size(first.size() + 51), first + QString(second).left(50)}, // 50 left: no separator
        {size(first.size() + 1), first},
        {10, first.left(9)},
        {1, QString()},
        {0, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Message(outer, c.size), c.expected) << c.size;
}

} // namespace
