// labels: net tsan
// timeout: 180
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstdint>
#include <thread>

#include <QFile>
#include <QString>
#include <sys/resource.h>

#include "client/httpdn/aHttpDnld.h"
#include "port/WinInetErrors.h"
#include "tests/httpdn/DnloadTestSupport.h"
#include "tests/support/Peer.h"

namespace {

using namespace dntest;

constexpr std::uint32_t BS = DNLOAD_BLOCK_SIZE;
// Block 0 is full and block 1 holds only 100 bytes, so every case also covers a short last block.
constexpr std::uint32_t FILE_SIZE = BS + 100; // two blocks, the last one short

// One served file and one fault server are shared by the whole suite. They are made once, and the
// file must exist under Root() before the server starts on it.
class FaultDownload : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folders = new Folders;
        s_data = new QByteArray(s_folders->MakeServed("f.bin", FILE_SIZE));
        s_server = new testsupport::Peer("fault_server.py", {"--root", s_folders->Root()}, kPeerReady);
    }
    static void TearDownTestSuite()
    {
        // The server goes first, before the folders it serves are removed.
        delete s_server;
        delete s_data;
        delete s_folders;
    }
    // Each test stops at once with the peer's own error text rather than timing out against a
    // server that never came up.
    void SetUp() override { ASSERT_TRUE(s_server->IsReady()) << s_server->Error().toStdString(); }

    static inline Folders* s_folders = nullptr;
    static inline QByteArray* s_data = nullptr;
    static inline testsupport::Peer* s_server = nullptr;
    // Counter behind NextLocal. A reused name would make a download resume from the partial and
    // state files an earlier test left.
    static inline int s_counter = 0;

    // A fresh local name per download.
    static QString NextLocal() { return s_folders->Local(QString("d%1.bin").arg(++s_counter)); }
};

// ---------------------------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    const char* path;       // below the fault server
    bool completes;         // a correct file in the end
    HRESULT finished;       // FILEDN_NOTIFY_FINISHED's result otherwise
};

class FaultTable : public FaultDownload, public testing::WithParamInterface<FaultCase> {};

// Each fault either ends in a byte-exact file or in the listed error, with no final file left
// behind.
TEST_P(FaultTable, EndsWithAClearErrorOrACorrectFileNeverAWrongOne)
{
    const FaultCase& c = GetParam();
    const QString local = NextLocal();
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = local;
    ASSERT_EQ(loader->Init(s_server->Url(c.path), &type, &file), S_OK);
    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());

    // FirstFinished of zero is S_OK. The file is compared only after Uninit.
    if (c.completes) {
        EXPECT_EQ(sink.FirstFinished(), 0u);
        loader->Uninit();
        EXPECT_TRUE(ReadFile(local) == *s_data) << "the file differs from the served one";
        return;
    }
    // On failure, progress must never have reported the full size. Once the last worker has ended,
    // both CheckAvailable and Read refuse with E_FAIL.
    EXPECT_EQ(static_cast<HRESULT>(sink.FirstFinished()), c.finished);
    EXPECT_NE(sink.Progress().second, FILE_SIZE);
    std::uint32_t available = 0;
    EXPECT_EQ(loader->CheckAvailable(0, FILE_SIZE, &available), E_FAIL) << "no worker is left";
    EXPECT_EQ(loader->Read(1, 0, FILE_SIZE, nullptr), E_FAIL);
    loader->Uninit();
    EXPECT_FALSE(QFile::exists(local)) << "an incomplete file must not take the final name";
}

// The first path segment picks the fault. The table expects each "?once" variant to complete and
// the same fault without it to end the download with the given error; a longer body than asked for
// still gives a correct file.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    testing::Values(
        FaultCase{"correct", "/ok/f.bin", true, S_OK},
        FaultCase{"droppedOnce", "/drop/f.bin?once", true, S_OK},
        FaultCase{"dropped", "/drop/f.bin", false, HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED)},
        FaultCase{"status503Once", "/status503/f.bin?once", true, S_OK},
        FaultCase{"status503", "/status503/f.bin", false, E_FAIL},
        FaultCase{"shortOnce", "/short/f.bin?once", true, S_OK},
        FaultCase{"short", "/short/f.bin", false, HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED)},
        FaultCase{"wrongStart", "/badstart/f.bin", false, E_FAIL},
        FaultCase{"noContentRange", "/norange/f.bin", false, HRESULT_FROM_WIN32(ERROR_HTTP_HEADER_NOT_FOUND)},
        FaultCase{"stalledOnce", "/stall/f.bin?once", true, S_OK},
        FaultCase{"longerBody", "/longbody/f.bin", true, S_OK}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Pins the numeric value that callers see for a block reply lacking Content-Range.
TEST(WinInetErrors, ABlockWithoutContentRangeEndsWith0x80072F76)
{
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_HTTP_HEADER_NOT_FOUND), MakeHResult(0x80072F76));
}

// ---------------------------------------------------------------------------------------------

struct InitCase {
    const char* name;
    QString url; // "%1" stands for the fault server's address
    HRESULT expected;
};

class InitFailure : public FaultDownload, public testing::WithParamInterface<InitCase> {};

// A failed Init must send no FINISHED report and leave neither a partial nor a state file. Uninit
// after it still returns S_OK.
TEST_P(InitFailure, FailsInitAndLeavesNoFilesBehind)
{
    const InitCase& c = GetParam();
    QString url = c.url;
    // %2 becomes a free port, so nothing listens there.
    url.replace("%1", s_server->Url()).replace("%2", QString::number(testsupport::FreeTcpPort()));
    const QString local = NextLocal();
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = local;
    EXPECT_EQ(loader->Init(url, &type, &file), c.expected);
    EXPECT_EQ(loader->Uninit(), S_OK);
    EXPECT_EQ(sink.FinishedCount(), 0);
    EXPECT_FALSE(QFile::exists(local + DNLOAD_PARTIAL_EXT));
    EXPECT_FALSE(QFile::exists(local + DNLOAD_STATE_EXT));
}

// "httpsIsNotSpoken" uses a port where nothing listens, yet expects the scheme error, not the
// connect error. "urlTooLong" puts 300 characters after the path.
INSTANTIATE_TEST_SUITE_P(
    Init, InitFailure,
    testing::Values(
        InitCase{"headNotFound", "%1/notfound/f.bin", E_FAIL},
        InitCase{"lengthAboveTheLimit", "%1/huge/f.bin", E_FAIL},
        InitCase{"noLength", "%1/nolength/f.bin", E_FAIL},
        InitCase{"zeroLength", "%1/zerolength/f.bin", E_FAIL},
        InitCase{"otherScheme", "ftp://127.0.0.1/f.bin", HRESULT_FROM_WIN32(ERROR_INTERNET_UNRECOGNIZED_SCHEME)},
        InitCase{"httpsIsNotSpoken", "https://127.0.0.1:%2/f.bin", HRESULT_FROM_WIN32(ERROR_INTERNET_UNRECOGNIZED_SCHEME)},
        InitCase{"nothingListens", "http://127.0.0.1:%2/f.bin", HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT)},
        InitCase{"notAUrl", "http://", E_FAIL},
        InitCase{"urlTooLong", "%1/ok/" + QString(300, 'a'), E_INVALIDARG}),
    [](const testing::TestParamInfo<InitCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------

TEST_F(FaultDownload, UninitAbortsTransfersThatStall)
{
    s_folders->MakeServed("st.bin", FILE_SIZE);
    const QString local = NextLocal();
    RecordingSink sink;
    // With the full receive time-out, a wait for the stalled block would be easy to measure.
    const St_DnloadTimeouts timeouts; // the real ten-second time-outs
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = local;
    ASSERT_EQ(loader->Init(s_server->Url("/stall/st.bin"), &type, &file), S_OK);
    loader->Start();
    // The request log holds the HEAD and the bytes=0-0 GET too, which ArrivedBlocks leaves out, so
    // a non-empty list means a worker sits inside a stalled block transfer.
    ASSERT_TRUE(PollUntil([] { return !ArrivedBlocks(*s_server, "/stall/st.bin").empty(); }))
        << "no worker reached its stalled block";

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(loader->Uninit(), S_OK);
    // Uninit must return well before the receive time-out, so it cuts the transfer instead of
    // waiting for it. The state file stays for a later resume; the final name does not appear.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, timeouts.receive)
        << "Uninit waited for the receive time-out of the stalled transfer";
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_TRUE(QFile::exists(local + DNLOAD_STATE_EXT));
}

TEST_F(FaultDownload, UninitEndsWorkersThatAStopReachesJustBeforeTheyFindTheQueueBusy)
{
    // Block 0 is the only wanted one and stays loading (the test holds it), so every worker finds
    // its queue busy. A pause before every pick lets the stop land between a worker's look at its
    // run state and the reset of its wake event that the busy answer makes.
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    // All three workers start at once, so each of them meets the busy queue.
    timeouts.workerDelay = {0ms, 0ms, 0ms};
    timeouts.pickDelay = 500ms;
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = NextLocal();
    ASSERT_EQ(loader->Init(s_server->Url("/ok/f.bin"), &type, &file), S_OK);
    // Queue 5 holds block 0 alone.
    ASSERT_EQ(loader->AddToPriorityQueue(5, 0, 1), S_OK);
    std::uint32_t held = 0;
    // The test takes block 0 itself and never releases it, so it stays LOADING for the whole test.
    ASSERT_TRUE(DnloadTestAccess::Pick(*loader, held));
    ASSERT_EQ(held, 0u);
    loader->Start();
    ASSERT_EQ(loader->AddToPriorityQueue(5, 0, 1), S_OK); // wakes any waiting worker into its pause

    IFileDnLoader* raw = loader.get();
    // Uninit runs on a thread of its own, so that a hang fails the test instead of blocking the
    // run.
    const bool returned = ReturnsWithin([raw] { raw->Uninit(); });
    EXPECT_TRUE(returned) << "Uninit hangs on a worker that lost its stop";
    if (!returned)
        (void)loader.release(); // still in use by the hanging call
}

TEST_F(FaultDownload, AWorkerThatFoundNothingLeftNeverReportsSuccessForAFailedDownload)
{
    // One block that the server refuses for good; the workers that find it loading elsewhere
    // end only after the one that fails it, so one of them ends last.
    s_folders->MakeServed("n.bin", 100);
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    timeouts.workerDelay = {0ms, 0ms, 0ms};
    // Only workers ending with S_OK are held for 1.5 s, so they end after the worker that failed
    // the block. The loop below then checks that every FINISHED report, the late ones included,
    // carries E_FAIL.
    timeouts.beforeWorkerEnd = [](HRESULT result) {
        if (result == S_OK)
            std::this_thread::sleep_for(1500ms);
    };
    const Outcome out = RunDownload(s_server->Url("/status503/n.bin"), NextLocal(), sink, timeouts);
    ASSERT_EQ(out.init, S_OK);
    ASSERT_TRUE(out.finished);
    const auto finished = sink.Notes(FILEDN_NOTIFY_FINISHED);
    ASSERT_FALSE(finished.empty());
    for (const Note& n : finished)
        EXPECT_EQ(static_cast<HRESULT>(n.param1), E_FAIL) << "the block is missing";
}

TEST_F(FaultDownload, AFailedWriteEndsPausedWorkersToo)
{
    // Block 0 is the only wanted one: one worker fetches it slowly, the other two wait for its
    // queue. The download is paused while the block is on its way; its write then fails.
    testsupport::Peer slow("fault_server.py", {"--root", s_folders->Root(), "--delay-ms", "1000"}, kPeerReady);
    ASSERT_TRUE(slow.IsReady()) << slow.Error().toStdString();
    // The file has four blocks, but only block 0 is queued.
    s_folders->MakeServed("p.bin", 4 * BS);
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    timeouts.workerDelay = {0ms, 0ms, 0ms};
    timeouts.receive = 60000ms; // the slow reply is never given up, so the block reaches its write
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = NextLocal();
    ASSERT_EQ(loader->Init(slow.Url("/slow/p.bin"), &type, &file), S_OK);
    ASSERT_EQ(loader->AddToPriorityQueue(5, 0, 1), S_OK);

    // SIGXFSZ is ignored, so a write past the limit fails with an error instead of killing the
    // test process. The limit of half a block means block 0 cannot be written whole.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = BS / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    loader->Start();
    // The pause comes after the block's GET has reached the server but before its delayed reply.
    const bool asked = PollUntil([&] { return !ArrivedBlocks(slow, "/slow/p.bin").empty(); });
    loader->Stop();
    const bool finished = sink.WaitFinished();
    // The limit and the signal are restored before any ASSERT, so a failing check cannot leave
    // them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_TRUE(asked);
    ASSERT_TRUE(finished) << "paused workers never saw the failed write";
    // The write failing under the size limit is reported as a full disk.
    EXPECT_EQ(static_cast<HRESULT>(sink.FirstFinished()), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    loader->Uninit();
}

TEST_F(FaultDownload, ClearingABusyQueueLetsTheWaitingWorkersFetchOtherBlocks)
{
    s_folders->MakeServed("q.bin", 4 * BS);
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    timeouts.workerDelay = {0ms, 0ms, 0ms};
    timeouts.receive = 60000ms; // the stalled block does not end by itself during the test
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = NextLocal();
    // Every block on the stall path stalls; only block 0 is queued, and its GET is awaited below.
    ASSERT_EQ(loader->Init(s_server->Url("/stall/q.bin"), &type, &file), S_OK);
    ASSERT_EQ(loader->AddToPriorityQueue(5, 0, 1), S_OK);
    loader->Start();
    ASSERT_TRUE(PollUntil([] { return !ArrivedBlocks(*s_server, "/stall/q.bin").empty(); }));

    // Clearing queue 5 must free the two waiting workers. The poll then looks for any GET of a
    // block other than 0.
    EXPECT_EQ(loader->ClearPriorityQueue(5), S_OK);
    EXPECT_TRUE(PollUntil([] {
        const auto blocks = ArrivedBlocks(*s_server, "/stall/q.bin");
        return std::any_of(blocks.begin(), blocks.end(), [](std::uint32_t b) { return b != 0; });
    })) << "the workers still wait for the cleared queue";
    loader->Uninit();
}

TEST_F(FaultDownload, AWorkerStoppedInItsStartDelayLeavesWithoutAReport)
{
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    // Workers 1 and 2 would wait a minute before starting. Start is never called, and Uninit
    // follows Init straight away.
    timeouts.workerDelay = {0ms, 60000ms, 60000ms};
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = NextLocal();
    ASSERT_EQ(loader->Init(s_server->Url("/ok/f.bin"), &type, &file), S_OK);
    loader->Uninit();

    // Only worker 0 began; its end is the one report, and nothing was fetched.
    const auto finished = sink.Notes(FILEDN_NOTIFY_FINISHED);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(static_cast<HRESULT>(finished[0].param1), E_FAIL);
}

TEST_F(FaultDownload, ReadGivesUpWithTheTimeOutErrorWhenNothingOfItsRangeArrives)
{
    s_folders->MakeServed("r.bin", FILE_SIZE);
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    // A minute-long receive time-out leaves readStall alone to end the Read.
    timeouts.receive = 60000ms;
    timeouts.readStall = 1000ms;
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = NextLocal();
    ASSERT_EQ(loader->Init(s_server->Url("/stall/r.bin"), &type, &file), S_OK);
    loader->Start();

    // Read id 7 asks for 10 bytes at the start of block 1, which the stall path never delivers.
    // After readStall it gives up with the time-out error.
    EXPECT_EQ(loader->Read(7, BS, 10, nullptr), HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), MakeHResult(0x80072EE2));
    const auto waits = sink.Notes(FILEDN_NOTIFY_READWAIT);
    ASSERT_FALSE(waits.empty()) << "READWAIT went out while it waited";
    // Every READWAIT note carries the Read's id in param1.
    for (const Note& n : waits)
        EXPECT_EQ(n.param1, 7u);
    loader->Uninit();
}

TEST_F(FaultDownload, QueriesAnswerWhileAWorkerWritesTheStateFile)
{
    auto inSave = std::make_shared<port::Event>(true, false);
    auto release = std::make_shared<port::Event>(true, false);
    // The exchange lets only the first state write block, so later workers write theirs without
    // stopping.
    auto first = std::make_shared<std::atomic<bool>>(true);
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    timeouts.workerDelay = {0ms, 0ms, 0ms};
    // The hook signals inSave, then holds that worker inside the state write until release is set,
    // with a 30 s bound.
    timeouts.beforeStateWrite = [inSave, release, first] {
        if (first->exchange(false)) {
            inSave->Set();
            release->Wait(30s);
        }
    };
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = NextLocal();
    ASSERT_EQ(loader->Init(s_server->Url("/ok/f.bin"), &type, &file), S_OK);
    loader->Start();
    ASSERT_TRUE(inSave->Wait(30s)) << "no worker ended";

    IFileDnLoader* raw = loader.get();
    // The queries run on a thread of their own, so a query blocked behind the held write shows up
    // as a false result rather than a hang.
    const bool answered = ReturnsWithin([raw] {
        std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
        raw->QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer);
        std::uint32_t available = 0;
        raw->CheckAvailable(0, 1, &available);
    });
    // The release comes before the check, so the held worker goes on whatever the result.
    release->Set();
    EXPECT_TRUE(answered) << "the queries waited for the state file's write";
    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
}

TEST_F(FaultDownload, AFailedBlockWriteEndsTheDownloadWithItsErrorAndNothingHalfWrittenCountsAsDone)
{
    const QByteArray data = s_folders->MakeServed("w4.bin", 4 * BS);
    const QString local = NextLocal();
    // A file size limit stands in for a full disk: block 2 can be written only in part, block 3 not at all.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // The limit falls in the middle of block 2: 2.5 blocks.
    limited.rlim_cur = 2 * BS + BS / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingSink sink;
    const Outcome full = RunDownload(s_server->Url("/ok/w4.bin"), local, sink);
    // The limit and the signal are restored before any assertion can leave early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_EQ(full.init, S_OK);
    ASSERT_TRUE(full.finished);
    EXPECT_EQ(static_cast<HRESULT>(full.result), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_FALSE(QFile::exists(local));

    RecordingSink again;
    // The same local name resumes from the state the failed run left. A byte-exact file proves no
    // half-written block was taken as done.
    const Outcome resumed = RunDownload(s_server->Url("/ok/w4.bin"), local, again);
    ASSERT_EQ(resumed.init, S_OK);
    EXPECT_EQ(resumed.result, 0u);
    EXPECT_TRUE(ReadFile(local) == data);
}

TEST_F(FaultDownload, RequestsCarryTheHeaderTextsAndTheStateKeepsLastModifiedOrZero)
{
    // "Wed, 01 Nov 2006 08:00:00 GMT", the fault server's Last-Modified, as a FILETIME.
    constexpr std::uint64_t kServedLastModified = (1162368000ULL + 11644473600ULL) * 10000000ULL;
    struct Case {
        const char* path;
        std::uint32_t identity; // first word of the source identity in the state file
    };
    // The expected identity word is the low 32 bits of the FILETIME; the path without
    // Last-Modified expects zero.
    for (const Case& c : {Case{"/ok/f.bin", static_cast<std::uint32_t>(kServedLastModified)},
                          Case{"/nolastmod/f.bin", 0}}) {
        SCOPED_TRACE(c.path);
        const QString local = NextLocal();
        RecordingSink sink;
        const Outcome out = RunDownload(s_server->Url(c.path), local, sink);
        ASSERT_EQ(out.init, S_OK);
        EXPECT_EQ(out.result, 0u);
        const QByteArray sta = ReadFile(local + DNLOAD_STATE_EXT);
        // The header size is checked before the identity word is read from it.
        ASSERT_GE(sta.size(), static_cast<qsizetype>(DNSTA_HEADER_SIZE));
        EXPECT_EQ(FileDnGetStatusWord(reinterpret_cast<const std::uint8_t*>(sta.constData()) + DNSTA_OFS_IDENTITY, 0),
                  c.identity);

        int requests = 0;
        // Every logged request for this path, the HEAD included, must carry the same fixed header
        // texts.
        for (const auto& request : testsupport::ReadRequestLog(s_server->Value("log"))) {
            if (request.path != c.path)
                continue;
            ++requests;
            EXPECT_EQ(request.Header("User-Agent"), "Lumapost-Http-Download");
            EXPECT_EQ(request.Header("Accept"), "*/*");
            EXPECT_EQ(request.Header("Proxy-Connection"), "Keep-Alive");
            EXPECT_EQ(request.Header("Connection"), "Keep-alive");
            EXPECT_EQ(request.Header("Pragma"), "no-cache");
        }
        EXPECT_GE(requests, 3) << "HEAD, the priming GET and the blocks";
    }
}

// ---------------------------------------------------------------------------------------------

class ProxyDownload : public FaultDownload {
protected:
    // The proxy runs on the loopback address at the peer's port, with a fixed user and the given
    // password.
    static St_DnloadProxyConfig Proxy(const testsupport::Peer& proxy, const QString& password)
    {
        St_DnloadProxyConfig config;
        config.UseProxy = true;
        config.ProxyServerName = "127.0.0.1";
        config.ProxyServerPort = proxy.Port();
        config.ProxyUserName = "zqnuser";
        config.ProxyUserPassword = password;
        return config;
    }
};

TEST_F(ProxyDownload, AProxyAskingForAuthenticationGetsTheConfiguredUserAndPassword)
{
    testsupport::Peer proxy("tinyproxy_harness.py", {"--user", "zqnuser", "--password", "s3cret"}, kPeerReady);
    ASSERT_TRUE(proxy.IsReady()) << proxy.Error().toStdString();

    RecordingSink good;
    const QString local = NextLocal();
    const Outcome out = RunDownload(s_server->Url("/ok/f.bin"), local, good, FastTimeouts(), Proxy(proxy, "s3cret"));
    ASSERT_EQ(out.init, S_OK);
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(ReadFile(local) == *s_data);

    RecordingSink bad;
    const Outcome refused = RunDownload(s_server->Url("/ok/f.bin"), NextLocal(), bad, FastTimeouts(), Proxy(proxy, "wrong"));
    // With the wrong password the proxy keeps refusing, and Init fails.
    EXPECT_EQ(refused.init, E_FAIL) << "the HEAD stays at 407";
}

TEST_F(ProxyDownload, WithoutTheConfiguredProxyTheEnvironmentsProxyIsNotUsed)
{
    const QByteArray saved = qgetenv("http_proxy");
    // The environment proxy points at a free port where nothing listens, so the download could not
    // succeed through it.
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(testsupport::FreeTcpPort()));
    RecordingSink sink;
    const QString local = NextLocal();
    const Outcome out = RunDownload(s_server->Url("/ok/f.bin"), local, sink);
    // The variable is put back before the assertions, so a failure cannot leak it into later
    // tests.
    if (saved.isEmpty())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    ASSERT_EQ(out.init, S_OK);
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(ReadFile(local) == *s_data);
}

TEST(ProxyText, IsBuiltFromServerNameAndPort)
{
    struct Case {
        const char* server;
        std::uint32_t port;
        const char* expected;
    };
    // A zero port adds ":80" to a name without one and leaves a name that has one as it is. A
    // nonzero port is always appended, even after a port in the name.
    for (const Case& c : {Case{"proxy.example", 3128, "proxy.example:3128"}, Case{"proxy.example", 0, "proxy.example:80"},
                          Case{"proxy.example:8080", 0, "proxy.example:8080"},
                          Case{"proxy.example:8080", 3128, "proxy.example:8080:3128"}}) {
        EXPECT_EQ(MakeDnloadProxyText(c.server, c.port), QString(c.expected)) << c.server << " " << c.port;
    }
}

} // namespace
