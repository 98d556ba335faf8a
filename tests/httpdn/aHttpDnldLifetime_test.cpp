// labels: core net tsan
// timeout: 180
// The downloader's lifetime against workers that do not end in time: the last Release without
// Uninit, and a worker stuck while it holds the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <QFile>
#include <QString>

#include "client/httpdn/aHttpDnld.h"
#include "tests/httpdn/DnloadTestSupport.h"
#include "tests/support/Peer.h"

namespace {

using namespace dntest;

constexpr std::uint32_t FILE_SIZE = 3 * DNLOAD_BLOCK_SIZE;
// Bounds of the waits below: hang guards only; the hook holds a worker far longer than Uninit's
// own bound, so what ends each wait is the rule under test.
constexpr auto kHeld = 60s;
constexpr auto kJoin = 100ms;

class DnloadLifetime : public testing::Test {
protected:
    void SetUp() override
    {
        m_folders.MakeServed("f.bin", FILE_SIZE);
        m_server = std::make_unique<testsupport::Peer>("fault_server.py", QStringList{"--root", m_folders.Root()}, kPeerReady);
        ASSERT_TRUE(m_server->IsReady()) << m_server->Error().toStdString();
    }
    void TearDown() override
    {
        m_held->Set();
        // The downloader holds the hooks, so the last of them going tells that it was freed: by
        // the end of every worker left running, before the sink goes.
        EXPECT_TRUE(PollUntil([this] { return m_hooksHeld.use_count() == 1; })) << "the downloader was never freed";
    }

    // Timeouts whose hook holds the first worker that gets there until the test lets it go.
    St_DnloadTimeouts Holding(bool atStateWrite)
    {
        St_DnloadTimeouts timeouts = FastTimeouts();
        timeouts.workerDelay = {0ms, 0ms, 0ms};
        timeouts.join = kJoin;
        auto hold = [reached = m_reached, held = m_held, first = std::make_shared<std::atomic<bool>>(true),
                     token = m_hooksHeld] {
            (void)token;
            if (first->exchange(false)) {
                reached->Set();
                held->Wait(kHeld);
            }
        };
        if (atStateWrite)
            timeouts.beforeStateWrite = hold;
        else
            timeouts.beforeWorkerEnd = [hold](HRESULT) { hold(); };
        return timeouts;
    }

    HRESULT Init(IFileDnLoader& loader, const char* path)
    {
        std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
        QString file = m_folders.Local("f.bin");
        return loader.Init(m_server->Url(path), &type, &file);
    }

    Folders m_folders;
    std::unique_ptr<testsupport::Peer> m_server;
    RecordingSink m_sink;
    std::shared_ptr<port::Event> m_reached = std::make_shared<port::Event>(true, false);
    std::shared_ptr<port::Event> m_held = std::make_shared<port::Event>(true, false);
    std::shared_ptr<int> m_hooksHeld = std::make_shared<int>(0); // one more owner per copy of the hooks
};

TEST_F(DnloadLifetime, TheLastReleaseOfARunningDownloadStopsItInOrderAndAWorkerLeftRunningKeepsItAlive)
{
    LoaderPtr loader = MakeLoader(&m_sink, Holding(false));
    ASSERT_EQ(Init(*loader, "/stall/f.bin"), S_OK);
    loader->Start();
    ASSERT_TRUE(PollUntil([this] { return !ArrivedBlocks(*m_server, "/stall/f.bin").empty(); }));

    loader.reset(); // the last Release, without Uninit; one worker is held at its end
    EXPECT_TRUE(m_reached->Wait(30s));
    EXPECT_TRUE(QFile::exists(m_folders.Local("f.bin") + DNLOAD_STATE_EXT)) << "the release saved the state";
    m_held->Set(); // the held worker goes on into its downloader, which must still be there
}

TEST_F(DnloadLifetime, UninitDoesNotWaitForAWorkerStuckInAStateWrite)
{
    LoaderPtr loader = MakeLoader(&m_sink, Holding(true));
    ASSERT_EQ(Init(*loader, "/ok/f.bin"), S_OK);
    loader->Start();
    ASSERT_TRUE(m_reached->Wait(30s)) << "no worker ended";

    IFileDnLoader* raw = loader.get();
    const bool returned = ReturnsWithin([raw] { raw->Uninit(); });
    EXPECT_TRUE(returned) << "Uninit waited for the worker that holds the file";
    m_held->Set();
    if (!returned)
        (void)loader.release(); // still in use by the hanging call
}

} // namespace
