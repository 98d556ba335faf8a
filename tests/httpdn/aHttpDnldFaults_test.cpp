// labels: net tsan
// timeout: 180
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
constexpr std::uint32_t FILE_SIZE = BS + 100; // two blocks, the last one short

class FaultDownload : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folders = new Folders;
        s_data = new QByteArray(s_folders->MakeServed("f.bin", FILE_SIZE));
        s_server = new testsupport::Peer("fault_server.py", {"--root", s_folders->Root()});
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_data;
        delete s_folders;
    }
    void SetUp() override { ASSERT_TRUE(s_server->IsReady()) << s_server->Error().toStdString(); }

    static inline Folders* s_folders = nullptr;
    static inline QByteArray* s_data = nullptr;
    static inline testsupport::Peer* s_server = nullptr;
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

    if (c.completes) {
        EXPECT_EQ(sink.FirstFinished(), 0u);
        loader->Uninit();
        EXPECT_TRUE(ReadFile(local) == *s_data) << "the file differs from the served one";
        return;
    }
    EXPECT_EQ(static_cast<HRESULT>(sink.FirstFinished()), c.finished);
    EXPECT_NE(sink.Progress().second, FILE_SIZE);
    std::uint32_t available = 0;
    EXPECT_EQ(loader->CheckAvailable(0, FILE_SIZE, &available), E_FAIL) << "no worker is left";
    EXPECT_EQ(loader->Read(1, 0, FILE_SIZE, nullptr), E_FAIL);
    loader->Uninit();
    EXPECT_FALSE(QFile::exists(local)) << "an incomplete file must not take the final name";
}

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

TEST_P(InitFailure, FailsInitAndLeavesNoFilesBehind)
{
    const InitCase& c = GetParam();
    QString url = c.url;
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
    const QString local = NextLocal();
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink, St_DnloadTimeouts{}); // the real ten-second time-outs
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = local;
    ASSERT_EQ(loader->Init(s_server->Url("/stall/f.bin"), &type, &file), S_OK);
    loader->Start();
    std::this_thread::sleep_for(300ms); // the workers are inside their stalled blocks now

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(loader->Uninit(), S_OK);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, 3s) << "Uninit waited for the stalled server";
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_TRUE(QFile::exists(local + DNLOAD_STATE_EXT));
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
    limited.rlim_cur = 2 * BS + BS / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingSink sink;
    const Outcome full = RunDownload(s_server->Url("/ok/w4.bin"), local, sink);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_EQ(full.init, S_OK);
    ASSERT_TRUE(full.finished);
    EXPECT_EQ(static_cast<HRESULT>(full.result), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_FALSE(QFile::exists(local));

    RecordingSink again;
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
    for (const Case& c : {Case{"/ok/f.bin", static_cast<std::uint32_t>(kServedLastModified)},
                          Case{"/nolastmod/f.bin", 0}}) {
        SCOPED_TRACE(c.path);
        const QString local = NextLocal();
        RecordingSink sink;
        const Outcome out = RunDownload(s_server->Url(c.path), local, sink);
        ASSERT_EQ(out.init, S_OK);
        EXPECT_EQ(out.result, 0u);
        const QByteArray sta = ReadFile(local + DNLOAD_STATE_EXT);
        ASSERT_GE(sta.size(), static_cast<qsizetype>(DNSTA_HEADER_SIZE));
        EXPECT_EQ(FileDnGetStatusWord(reinterpret_cast<const std::uint8_t*>(sta.constData()) + DNSTA_OFS_IDENTITY, 0),
                  c.identity);

        int requests = 0;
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
    testsupport::Peer proxy("tinyproxy_harness.py", {"--user", "zqnuser", "--password", "s3cret"});
    ASSERT_TRUE(proxy.IsReady()) << proxy.Error().toStdString();

    RecordingSink good;
    const QString local = NextLocal();
    const Outcome out = RunDownload(s_server->Url("/ok/f.bin"), local, good, FastTimeouts(), Proxy(proxy, "s3cret"));
    ASSERT_EQ(out.init, S_OK);
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(ReadFile(local) == *s_data);

    RecordingSink bad;
    const Outcome refused = RunDownload(s_server->Url("/ok/f.bin"), NextLocal(), bad, FastTimeouts(), Proxy(proxy, "wrong"));
    EXPECT_EQ(refused.init, E_FAIL) << "the HEAD stays at 407";
}

TEST_F(ProxyDownload, WithoutTheConfiguredProxyTheEnvironmentsProxyIsNotUsed)
{
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(testsupport::FreeTcpPort()));
    RecordingSink sink;
    const QString local = NextLocal();
    const Outcome out = RunDownload(s_server->Url("/ok/f.bin"), local, sink);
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
    for (const Case& c : {Case{"proxy.example", 3128, "proxy.example:3128"}, Case{"proxy.example", 0, "proxy.example:80"},
                          Case{"proxy.example:8080", 0, "proxy.example:8080"},
                          Case{"proxy.example:8080", 3128, "proxy.example:8080:3128"}}) {
        EXPECT_EQ(MakeDnloadProxyText(c.server, c.port), QString(c.expected)) << c.server << " " << c.port;
    }
}

} // namespace
