// labels: net tsan
// timeout: 180
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sys/resource.h>

#include "client/httpdn/DnloadState.h"
#include "client/httpdn/aHttpDnld.h"
#include "tests/httpdn/DnloadTestSupport.h"
#include "tests/support/Peer.h"

namespace {

using namespace dntest;

constexpr std::uint32_t BS = DNLOAD_BLOCK_SIZE;
// The highest nice value (lowest priority) of a thread.
constexpr int kLowestNice = 19;
// The fault server's "slow" path answers every block after this many milliseconds.
constexpr int SLOW_BLOCK_MS = 100;

// One block GET as read from the access log: the connection it came over and its inclusive byte
// range, as parsed from the Range header.
struct BlockRequest {
    std::int64_t connection = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The block GETs of one file in the access log, in the order nginx finished them.
std::vector<BlockRequest> BlockRequests(const std::vector<testsupport::AccessLogLine>& log, const QString& uri)
{
    // Only GETs of the given URI count; HEADs and each connection's one-byte "bytes=0-0" priming
    // request are skipped, so what remains are block fetches.
    std::vector<BlockRequest> out;
    for (const auto& line : log) {
        if (line.uri != uri || line.method != "GET" || line.range == "bytes=0-0")
            continue;
        // The header has the form "bytes=a-b" with both ends inclusive: for "bytes=10-19" the
        // range is the text "10-19", start 10 and end 19.
        const QString range = line.range.mid(QStringLiteral("bytes=").size());
        const qsizetype dash = range.indexOf('-');
        out.push_back({line.connection, range.left(dash).toUInt(), range.mid(dash + 1).toUInt()});
    }
    return out;
}

// Threads of this process whose nice value is the given one (from /proc/self/task/*/stat).
int ThreadsAtNice(int nice)
{
    int count = 0;
    // Each directory under /proc/self/task is one thread of this process, named by its thread id.
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/self/task/" + task + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the command name: state is field 3, nice field 19.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        constexpr int kNiceIndex = 19 - 3;
        if (fields.size() > kNiceIndex && fields[kNiceIndex].toInt() == nice)
            ++count;
    }
    return count;
}

// Turns each request into its block index by start / BS; this relies on every start being
// block-aligned, which the whole-file test checks.
std::vector<std::uint32_t> BlockOrder(const std::vector<BlockRequest>& requests)
{
    std::vector<std::uint32_t> blocks;
    for (const auto& r : requests)
        blocks.push_back(r.start / BS);
    return blocks;
}

// Each test gets its own Folders, whose root is served by the peer and whose local side receives
// the downloads.
class NginxDownload : public testing::Test {
protected:
    Folders m_folders;

    // rate: nginx's limit_rate in bytes per second per request (0: none).
    std::unique_ptr<testsupport::Peer> StartNginx(std::uint32_t rate = 0)
    {
        QStringList args{"--root", m_folders.Root()};
        if (rate != 0)
            args << "--limit-rate" << QString::number(rate);
        // The Peer runs the named harness script and waits for kPeerReady; a peer that never gets
        // ready fails the test here, and callers assert IsReady before going on.
        auto peer = std::make_unique<testsupport::Peer>("nginx_harness.py", args, kPeerReady);
        EXPECT_TRUE(peer->IsReady()) << peer->Error().toStdString();
        return peer;
    }

    // Init of a download of url into the local file name.
    HRESULT InitLoader(IFileDnLoader& loader, const QString& url, const char* name)
    {
        std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
        QString file = m_folders.Local(name);
        return loader.Init(url, &type, &file);
    }

    // A server whose block replies take SLOW_BLOCK_MS each (path "/slow/<file>").
    std::unique_ptr<testsupport::Peer> StartSlowServer()
    {
        // Every block reply from this server comes SLOW_BLOCK_MS late, which keeps a download
        // running long enough to act on it mid-way.
        auto peer = std::make_unique<testsupport::Peer>(
            "fault_server.py", QStringList{"--root", m_folders.Root(), "--delay-ms", QString::number(SLOW_BLOCK_MS)},
            kPeerReady);
        EXPECT_TRUE(peer->IsReady()) << peer->Error().toStdString();
        return peer;
    }
};

// ---------------------------------------------------------------------------------------------
// Whole files

struct SizeCase {
    const char* name;
    std::uint32_t size;
};

// Runs the whole-file test once per SizeCase, so sizes on each side of a block boundary go through
// the same checks.
class ExactFile : public NginxDownload, public testing::WithParamInterface<SizeCase> {};

TEST_P(ExactFile, ArrivesByteForByteAndIsRenamedWithItsStateKept)
{
    const std::uint32_t size = GetParam().size;
    const QByteArray data = m_folders.MakeServed("f.bin", size);
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    const QString local = m_folders.Local("f.bin");

    // RunDownload does Init, Start and the wait for the finish, and returns what Init reported
    // (type and working file) beside the finish result.
    const Outcome out = RunDownload(web->Url("/f.bin"), local, sink);
    ASSERT_EQ(out.init, S_OK);
    // A fresh download is written under the partial name, and Init reports this through the type
    // and file it was passed.
    EXPECT_EQ(out.type, FILEDN_TYPE_PARTIAL);
    EXPECT_EQ(out.working, local + DNLOAD_PARTIAL_EXT);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.result, 0u);
    for (const Note& n : sink.Notes(FILEDN_NOTIFY_FINISHED))
        EXPECT_EQ(n.param1, 0u);
    // Progress is reported as (total, done), so a finished file shows its size twice.
    EXPECT_EQ(sink.Progress(), std::make_pair(size, size));
    const auto done = sink.DoneReports();
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << "a progress report went backwards";

    EXPECT_TRUE(ReadFile(local) == data) << "the downloaded file differs from the served one";
    // On success the partial file is renamed to the local name, while the state file stays beside
    // it.
    EXPECT_FALSE(QFile::exists(local + DNLOAD_PARTIAL_EXT));
    EXPECT_TRUE(QFile::exists(local + DNLOAD_STATE_EXT));

    // Every block was fetched once, as a whole block range.
    const auto requests = BlockRequests(testsupport::ReadAccessLog(web->Value("log")), "/f.bin");
    // Rounds up: size BS + 1 needs 2 blocks and size 1 needs 1.
    const std::uint32_t blocks = (size + BS - 1) / BS;
    std::set<std::uint32_t> seen;
    for (const auto& r : requests) {
        EXPECT_EQ(r.start % BS, 0u);
        // The last, short block is still asked for as a full block range: for size 1 the request
        // is bytes=0-(BS-1), and the server clips it to the file.
        EXPECT_EQ(r.end, r.start + BS - 1);
        EXPECT_TRUE(seen.insert(r.start / BS).second) << "block " << r.start / BS << " fetched twice";
    }
    EXPECT_EQ(seen.size(), blocks);
}

// The third argument names each instance after its case, so a failure reads as, for example,
// Sizes/ExactFile.ArrivesByteForByteAndIsRenamedWithItsStateKept/blockPlusOne.
INSTANTIATE_TEST_SUITE_P(Sizes, ExactFile,
                         testing::Values(SizeCase{"oneByte", 1}, SizeCase{"blockLessOne", BS - 1}, SizeCase{"oneBlock", BS},
                                         SizeCase{"blockPlusOne", BS + 1}, SizeCase{"twelveBlocksAndFive", 12 * BS + 5}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(NginxDownload, ThreeConnectionsEachSendHeadThenPrimingThenBlocksFromTheirThird)
{
    const std::uint32_t size = 12 * BS;
    const QByteArray data = m_folders.MakeServed("c.bin", size);
    // About a second a block (nginx sends the first second's share at once): a worker would
    // have to be four blocks late for another to reach its third.
    auto web = StartNginx(BS / 2);
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    St_DnloadTimeouts timeouts = FastTimeouts();
    // Zero start delays for all three workers, so each begins as soon as Start lets it.
    timeouts.workerDelay = {0ms, 0ms, 0ms};
    LoaderPtr loader = MakeLoader(&sink, timeouts);
    ASSERT_EQ(InitLoader(*loader, web->Url("/c.bin"), "c.bin"), S_OK);
    // Let all three connections get ready, so none of them has fetched a block when Start comes.
    const auto primed = [&] {
        const auto log = testsupport::ReadAccessLog(web->Value("log"));
        return std::count_if(log.begin(), log.end(), [](const auto& l) { return l.range == "bytes=0-0"; });
    };
    // Waits at most 500 × 10 ms = 5 s for three priming requests to reach the log.
    for (int i = 0; i < 500 && primed() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(primed(), 3);
    // On Linux getpriority with PRIO_PROCESS and 0 reads the calling thread's nice value. The
    // check is skipped at nice 19, since a worker cannot go one lower than that.
    const int normal = getpriority(PRIO_PROCESS, 0); // this thread's nice value
    if (normal < kLowestNice) {
        EXPECT_EQ(ThreadsAtNice(normal + 1), 3) << "the three workers run below normal priority";
    }
    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
    EXPECT_EQ(sink.FirstFinished(), 0u);
    EXPECT_TRUE(ReadFile(m_folders.Local("c.bin")) == data);

    std::map<std::int64_t, std::vector<testsupport::AccessLogLine>> byConnection;
    for (const auto& line : testsupport::ReadAccessLog(web->Value("log")))
        byConnection[line.connection].push_back(line);
    // The access log's connection id groups requests, so three keys mean each worker kept one
    // connection for all its requests.
    ASSERT_EQ(byConnection.size(), 3u) << "one keep-alive connection per worker";

    std::set<std::uint32_t> firstBlocks;
    for (const auto& [connection, lines] : byConnection) {
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].method, "HEAD");
        EXPECT_EQ(lines[1].method, "GET");
        EXPECT_EQ(lines[1].range, "bytes=0-0");
        // A connection's third request, if any, is its worker's first block fetch.
        if (lines.size() > 2)
            firstBlocks.insert(BlockRequests({lines[2]}, "/c.bin").at(0).start / BS);
    }
    // With 12 blocks and three workers, the first blocks are 12 / 3 = 4 apart: 0, 4 and 8.
    EXPECT_EQ(firstBlocks, (std::set<std::uint32_t>{0, 4, 8}));
}

// ---------------------------------------------------------------------------------------------
// Priorities and Read

TEST_F(NginxDownload, HigherQueuesAreServedFirstAndLowerOnesWaitWhileTheyAreBusy)
{
    const std::uint32_t size = 12 * BS;
    const QByteArray data = m_folders.MakeServed("p.bin", size);
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    ASSERT_EQ(InitLoader(*loader, web->Url("/p.bin"), "p.bin"), S_OK);

    // Each call queues the blocks its range touches: priority 3 gets block 10, priority 9 gets
    // block 7 (7·BS+5 plus 10 bytes stays in block 7), and priority 20 gets block 5.
    EXPECT_EQ(loader->AddToPriorityQueue(3, 10 * BS, 1), S_OK);
    EXPECT_EQ(loader->AddToPriorityQueue(9, 7 * BS + 5, 10), S_OK);
    EXPECT_EQ(loader->AddToPriorityQueue(20, 5 * BS, 1), S_OK) << "a priority out of range fills queue 0";
    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
    EXPECT_EQ(sink.FirstFinished(), 0u);
    EXPECT_TRUE(ReadFile(m_folders.Local("p.bin")) == data);

    // A lower queue waits while a higher one is busy, so the server finished them in this order.
    const auto order = BlockOrder(BlockRequests(testsupport::ReadAccessLog(web->Value("log")), "/p.bin"));
    ASSERT_GE(order.size(), 3u);
    // Queue 9's block 7 comes first, then queue 3's block 10, then queue 0's block 5, so a higher
    // number is served earlier.
    EXPECT_EQ(std::vector<std::uint32_t>(order.begin(), order.begin() + 3), (std::vector<std::uint32_t>{7, 10, 5}));

    // Reports of two workers may cross on their way: the set counts, not the order.
    std::multiset<std::uint32_t> ready;
    for (const Note& n : sink.Notes(FILEDN_NOTIFY_DATAREADY)) {
        // A DATAREADY note carries a byte offset in param1 and a length in param2; every note here
        // covers one whole block.
        EXPECT_EQ(n.param2, BS);
        ready.insert(n.param1 / BS);
    }
    EXPECT_EQ(ready, (std::multiset<std::uint32_t>{5, 7, 10})) << "only queued blocks are reported ready";
}

TEST_F(NginxDownload, ReadPutsItsRangeFirstAndWaitsWithReadWaitReports)
{
    const std::uint32_t size = 12 * BS;
    const QByteArray data = m_folders.MakeServed("u.bin", size);
    auto server = StartSlowServer();
    ASSERT_TRUE(server->IsReady());
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    ASSERT_EQ(InitLoader(*loader, server->Url("/slow/u.bin"), "u.bin"), S_OK);

    // The block that Read asks for is held as if a worker were fetching it: once Read has queued
    // it, every worker waits for it and Read can only wait too. Its first READWAIT lets it go.
    std::uint32_t urgent = 11;
    ASSERT_TRUE(DnloadTestAccess::Pick(*loader, urgent));
    ASSERT_EQ(urgent, 11u);
    bool released = false;
    std::size_t askedBefore = 0;
    // Only the first READWAIT acts: it records how many blocks had reached the server by then and
    // gives block 11 back, so Read's wait can end.
    sink.SetReadWaitAction([&] {
        if (released)
            return;
        released = true;
        askedBefore = ArrivedBlocks(*server).size();
        DnloadTestAccess::Release(*loader, urgent);
    });
    loader->Start();

    // Read is asked for 100 bytes at 11·BS + 10, inside block 11, with id 77, which every READWAIT
    // note must carry back.
    EXPECT_EQ(loader->Read(77, 11 * BS + 10, 100, nullptr), S_OK);
    EXPECT_TRUE(released) << "Read returned without a READWAIT";
    std::uint32_t available = 0;
    EXPECT_EQ(loader->CheckAvailable(11 * BS + 10, 100, &available), S_OK);
    EXPECT_EQ(available, 100u);
    for (const Note& n : sink.Notes(FILEDN_NOTIFY_READWAIT))
        EXPECT_EQ(n.param1, 77u);

    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
    EXPECT_TRUE(ReadFile(m_folders.Local("u.bin")) == data);
    // After the release the urgent block is every worker's next pick: only blocks that workers
    // had picked before Read queued it (one each at most) may reach the server first.
    const auto order = ArrivedBlocks(*server);
    // The position of block 11 in the server's arrival order.
    const auto at = std::find(order.begin(), order.end(), 11u);
    ASSERT_NE(at, order.end());
    // At most one block per worker may have been picked before block 11 was queued, so block 11
    // sits no later than askedBefore + DNLOAD_WORKER_COUNT.
    EXPECT_LE(static_cast<std::size_t>(at - order.begin()), askedBefore + DNLOAD_WORKER_COUNT)
        << "the urgent block waited behind blocks picked after it was queued";
}

TEST_F(NginxDownload, ReadReturnsAbortInsteadOfWaitingForAPausedDownload)
{
    const std::uint32_t size = 12 * BS;
    const QByteArray data = m_folders.MakeServed("w.bin", size);
    auto server = StartSlowServer();
    ASSERT_TRUE(server->IsReady());
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    ASSERT_EQ(InitLoader(*loader, server->Url("/slow/w.bin"), "w.bin"), S_OK);

    // Before Start nothing would fetch the range, so Read returns E_ABORT instead of blocking.
    EXPECT_EQ(loader->Read(1, 6 * BS, 10, nullptr), E_ABORT) << "not started";
    loader->Start();
    // Start directly followed by Stop leaves the download paused.
    loader->Stop();
    EXPECT_EQ(loader->Read(2, 9 * BS, 10, nullptr), E_ABORT) << "paused";

    loader->Start();
    // After a second Start the same kind of Read waits and succeeds.
    EXPECT_EQ(loader->Read(3, 9 * BS, 10, nullptr), S_OK);
    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
    EXPECT_EQ(sink.FirstFinished(), 0u);
    EXPECT_TRUE(ReadFile(m_folders.Local("w.bin")) == data);
}

TEST_F(NginxDownload, QueueArgumentsAreCheckedAndAReadOfDataOnDiskDoesNotWait)
{
    const std::uint32_t size = 2 * BS + 7;
    m_folders.MakeServed("a.bin", size);
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    // QueryStatus reads its inputs from this buffer and writes its results back into it.
    std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
    // Before Init both queries fail with E_UNEXPECTED.
    EXPECT_EQ(loader->QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer), E_UNEXPECTED) << "before Init";
    EXPECT_EQ(loader->CheckAvailable(0, 1, nullptr), E_UNEXPECTED) << "before Init";

    ASSERT_EQ(InitLoader(*loader, web->Url("/a.bin"), "a.bin"), S_OK);
    std::uint32_t length = 0;
    EXPECT_EQ(loader->GetLength(&length), S_OK);
    EXPECT_EQ(length, size);

    struct Call {
        std::int32_t priority;
        std::uint32_t start;
        std::uint32_t length;
        HRESULT expected;
    };
    // Priorities 20 and -1 are accepted when queuing. The range checks use the file length: size -
    // 1 plus 2 bytes runs one byte past the end, and 0xFFFFFFFF + 2 would wrap to 1 in 32 bits,
    // yet both are refused.
    for (const Call& c : {Call{20, 0, 1, S_OK}, Call{-1, 0, 1, S_OK}, Call{5, 0, size, S_OK},
                          Call{5, size - 1, 2, E_INVALIDARG}, Call{5, 0xFFFFFFFF, 2, E_INVALIDARG}}) {
        EXPECT_EQ(loader->AddToPriorityQueue(c.priority, c.start, c.length), c.expected)
            << "priority " << c.priority << " start " << c.start << " length " << c.length;
    }
    // Clearing is stricter than queuing: priorities 20 and -1 are refused, while 0 and 15 are
    // accepted.
    for (const auto& [priority, expected] : {std::pair{20, E_INVALIDARG}, std::pair{-1, E_INVALIDARG},
                                             std::pair{15, S_OK}, std::pair{0, S_OK}}) {
        EXPECT_EQ(loader->ClearPriorityQueue(priority), expected) << "priority " << priority;
    }

    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());
    // Once the download has finished, a Read of the whole file takes its data from disk and adds
    // no READWAIT.
    const auto waitsBefore = sink.Notes(FILEDN_NOTIFY_READWAIT).size();
    EXPECT_EQ(loader->Read(9, 0, size, nullptr), S_OK);
    EXPECT_EQ(sink.Notes(FILEDN_NOTIFY_READWAIT).size(), waitsBefore);
    loader->Uninit();
}

TEST_F(NginxDownload, ABlockLeftLoadingByAnAbandonedFetchIsPickedAgain)
{
    const QByteArray data = m_folders.MakeServed("l.bin", 2 * BS);
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink);
    ASSERT_EQ(InitLoader(*loader, web->Url("/l.bin"), "l.bin"), S_OK);

    // Starting from block 0, Pick claims some block; after Release the same hint gets the same
    // block back, so a released block can be picked again.
    std::uint32_t picked = 0;
    ASSERT_TRUE(DnloadTestAccess::Pick(*loader, picked));
    DnloadTestAccess::Release(*loader, picked);
    std::uint32_t again = picked;
    ASSERT_TRUE(DnloadTestAccess::Pick(*loader, again));
    EXPECT_EQ(again, picked);
    DnloadTestAccess::Release(*loader, again);

    // The blocks given back this way are still fetched, so the file arrives whole.
    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
    EXPECT_TRUE(ReadFile(m_folders.Local("l.bin")) == data);
}

// ---------------------------------------------------------------------------------------------
// Resume

constexpr std::int64_t SERVED_MTIME = 1700000000; // seconds since 1970
// The number of seconds from 1601 to 1970, the epoch of Windows FILETIME.
constexpr std::uint64_t FILETIME_EPOCH_OFFSET = 11644473600ULL;
// FILETIME counts 100 ns ticks, 10,000,000 per second.
constexpr std::uint64_t FILETIME_TICKS = 10000000ULL;

class ResumeDownload : public NginxDownload {
protected:
    // Blocks 0 to 3 are full and block 4 holds the last 100 bytes.
    static constexpr std::uint32_t kSize = 4 * BS + 100; // five blocks, the last one short
    QByteArray m_data;
    QString m_local;

    void SetUp() override
    {
        m_data = m_folders.MakeServed("r.bin", kSize);
        QFile served(m_folders.Served("r.bin"));
        ASSERT_TRUE(served.open(QIODevice::ReadWrite));
        // Gives the served file a fixed modification time, which the server reports as
        // Last-Modified and SaveEarlierRun records in its state.
        ASSERT_TRUE(served.setFileTime(QDateTime::fromSecsSinceEpoch(SERVED_MTIME), QFileDevice::FileModificationTime));
        m_local = m_folders.Local("r.bin");
    }

    // A saved earlier run that finished blocks 0, 1 and 3.
    void SaveEarlierRun()
    {
        // Unix seconds become FILETIME ticks, (SERVED_MTIME + offset) × 10^7, and the cast keeps
        // only the low 32 bits of that count.
        const auto lastModifiedLow =
            static_cast<std::uint32_t>((SERVED_MTIME + FILETIME_EPOCH_OFFSET) * FILETIME_TICKS);
        CDnloadState state;
        // With no state on disk yet, Open reports DNSTATE_OPEN_NEEDED and starts an empty state
        // for kSize bytes in blocks of BS.
        ASSERT_EQ(state.Open(kSize, BS, m_local, lastModifiedLow), DNSTATE_OPEN_NEEDED);
        for (std::uint32_t block : {0u, 1u, 3u}) {
            ASSERT_EQ(state.WriteBlock(block, reinterpret_cast<const std::uint8_t*>(m_data.constData()) + block * BS, BS),
                      S_OK);
            // Writing a block stores its bytes, but only this mark records the block as done.
            state.GetBlockStates()[block] = DNBLOCK_DONE;
        }
        // The state is closed and then saved, so the next Init finds both the partial data and the
        // state.
        state.Close();
        state.Save();
    }

    static St_DnloadTimeouts WorkersOneAndTwoWaitForStart()
    {
        St_DnloadTimeouts t = FastTimeouts();
        // Worker 0 starts at once, while workers 1 and 2 each get a 60000 ms delay.
        t.workerDelay = {0ms, 60000ms, 60000ms};
        return t;
    }
};

TEST_F(ResumeDownload, AnswersFromTheSavedBlocksAndFetchesOnlyTheMissingOnes)
{
    SaveEarlierRun();
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink, WorkersOneAndTwoWaitForStart());
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = m_local;
    ASSERT_EQ(loader->Init(web->Url("/r.bin"), &type, &file), S_OK);
    EXPECT_EQ(type, FILEDN_TYPE_PARTIAL);
    EXPECT_EQ(file, m_local + DNLOAD_PARTIAL_EXT);
    // Blocks 0, 1 and 3 are done, so Init reports kSize with 3·BS done.
    EXPECT_EQ(sink.Progress(), std::make_pair(kSize, 3 * BS)) << "reported at the end of Init";

    struct AvailableCase {
        std::uint32_t start;
        std::uint32_t length;
        HRESULT expected;
        std::uint32_t available;
    };
    // Available counts the bytes done from start on, up to the first byte not yet done. {0, 3·BS}
    // stops at missing block 2 with 2·BS and S_FALSE; {2·BS-1, 2} has only the last byte of block
    // 1, so 1; a zero length gives S_OK with 0.
    for (const AvailableCase& c : {
             AvailableCase{0, 2 * BS, S_OK, 2 * BS},
             AvailableCase{0, 3 * BS, S_FALSE, 2 * BS},
             AvailableCase{BS - 1, 2, S_OK, 2},
             AvailableCase{2 * BS - 1, 2, S_FALSE, 1},
             AvailableCase{2 * BS, 1, S_FALSE, 0},
             AvailableCase{3 * BS + 5, 10, S_OK, 10},
             AvailableCase{0, 0, S_OK, 0},
             AvailableCase{kSize - 1, 2, E_INVALIDARG, 0},
             AvailableCase{0xFFFFFFFF, 2, E_INVALIDARG, 0},
         }) {
        // Any value other than the expected one fails the check, so an output that was never
        // written cannot pass.
        std::uint32_t available = 0xDEAD;
        EXPECT_EQ(loader->CheckAvailable(c.start, c.length, &available), c.expected) << c.start << "+" << c.length;
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(available, c.available) << c.start << "+" << c.length;
        }
    }

    struct StatusCase {
        std::uint32_t flags;
        std::uint32_t in0;
        std::uint32_t in1;
        HRESULT expected;
        std::uint32_t out0;
        std::uint32_t out1;
    };
    for (const StatusCase& c : {
             // The AVAILABLE query reads start and length from words 0 and 1 and writes back the
             // start and the available count. Flags 0x10001 answer like the progress query,
             // SOURCES gives 1 and 0, and flags 5 gives E_NOTIMPL.
             StatusCase{FILEDN_STATUS_PROGRESS, 0, 0, S_OK, kSize, 3 * BS},
             StatusCase{0x10001, 0, 0, S_OK, kSize, 3 * BS},
             StatusCase{FILEDN_STATUS_AVAILABLE, 2 * BS - 1, 2, S_FALSE, 2 * BS - 1, 1},
             StatusCase{FILEDN_STATUS_AVAILABLE, 0, BS, S_OK, 0, BS},
             StatusCase{FILEDN_STATUS_SOURCES, 0, 0, S_OK, 1, 0},
             StatusCase{5, 0, 0, E_NOTIMPL, 0, 0},
         }) {
        std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
        FileDnSetStatusWord(buffer, 0, c.in0);
        FileDnSetStatusWord(buffer, 1, c.in1);
        EXPECT_EQ(loader->QueryStatus(c.flags, sizeof buffer, buffer), c.expected) << "flags " << c.flags;
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(FileDnGetStatusWord(buffer, 0), c.out0) << "flags " << c.flags;
            EXPECT_EQ(FileDnGetStatusWord(buffer, 1), c.out1) << "flags " << c.flags;
        }
    }

    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());
    loader->Uninit();
    EXPECT_EQ(sink.FirstFinished(), 0u);
    EXPECT_TRUE(ReadFile(m_local) == m_data);
    auto order = BlockOrder(BlockRequests(testsupport::ReadAccessLog(web->Value("log")), "/r.bin"));
    // Workers may fetch in any order, so the fetched blocks are compared sorted: only blocks 2 and
    // 4 were missing.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4}));
}

TEST_F(ResumeDownload, APartialFileChangedAfterTheSaveIsFetchedWhole)
{
    SaveEarlierRun();
    {
        QFile partial(m_local + DNLOAD_PARTIAL_EXT);
        ASSERT_TRUE(partial.open(QIODevice::ReadWrite));
        // Setting the partial file's time 60 s into the future makes it newer than the saved
        // state, so the saved blocks are not trusted.
        ASSERT_TRUE(partial.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink sink;
    const Outcome out = RunDownload(web->Url("/r.bin"), m_local, sink);
    ASSERT_EQ(out.init, S_OK);
    EXPECT_EQ(out.type, FILEDN_TYPE_PARTIAL);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(ReadFile(m_local) == m_data);
    auto order = BlockOrder(BlockRequests(testsupport::ReadAccessLog(web->Value("log")), "/r.bin"));
    std::sort(order.begin(), order.end());
    // All five blocks are fetched again.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(ResumeDownload, AKeptStateBesideTheRenamedFileMakesTheNextInitComplete)
{
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    {
        RecordingSink sink;
        const Outcome first = RunDownload(web->Url("/r.bin"), m_local, sink);
        ASSERT_EQ(first.result, 0u);
        ASSERT_TRUE(QFile::exists(m_local + DNLOAD_STATE_EXT));
    }
    // The number of log lines so far marks where the second run's requests begin.
    const auto before = testsupport::ReadAccessLog(web->Value("log")).size();

    RecordingSink sink;
    LoaderPtr loader = MakeLoader(&sink, WorkersOneAndTwoWaitForStart());
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = m_local;
    ASSERT_EQ(loader->Init(web->Url("/r.bin"), &type, &file), S_OK);
    // The renamed file with its kept state counts as complete: Init leaves the name unchanged and
    // reports the full size as done.
    EXPECT_EQ(type, FILEDN_TYPE_COMPLETE);
    EXPECT_EQ(file, m_local);
    EXPECT_EQ(sink.Progress(), std::make_pair(kSize, kSize));
    // A complete file has no queues, yet queuing, clearing and Read all succeed.
    EXPECT_EQ(loader->AddToPriorityQueue(4, 0, 10), S_OK) << "no queues: accepted without effect";
    EXPECT_EQ(loader->ClearPriorityQueue(4), S_OK);
    EXPECT_EQ(loader->Read(1, 0, kSize, nullptr), S_OK);
    loader->Start();
    ASSERT_TRUE(sink.WaitFinished());
    EXPECT_EQ(sink.FirstFinished(), 0u);
    loader->Uninit();

    const auto log = testsupport::ReadAccessLog(web->Value("log"));
    // Only the requests of the second run are left.
    const std::vector<testsupport::AccessLogLine> later(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    EXPECT_TRUE(BlockRequests(later, "/r.bin").empty()) << "nothing but the set-up requests";
    EXPECT_TRUE(ReadFile(m_local) == m_data);
}

TEST_F(ResumeDownload, ASecondDownloadOfTheSameFileIsRefusedWhileTheFirstHoldsIt)
{
    auto web = StartNginx();
    ASSERT_TRUE(web->IsReady());
    RecordingSink firstSink;
    LoaderPtr first = MakeLoader(&firstSink);
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = m_local;
    ASSERT_EQ(first->Init(web->Url("/r.bin"), &type, &file), S_OK);

    {
        RecordingSink secondSink;
        LoaderPtr second = MakeLoader(&secondSink);
        std::uint32_t secondType = FILEDN_TYPE_DOWNLOAD;
        QString secondFile = m_local;
        // While the first downloader holds the local file after its Init, a second Init of the
        // same file fails with a sharing violation.
        EXPECT_EQ(second->Init(web->Url("/r.bin"), &secondType, &secondFile), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
        second->Uninit();
        // The refused downloader sends no FINISHED note, even after its Uninit.
        EXPECT_EQ(secondSink.FinishedCount(), 0);
    }

    first->Start();
    // The first download is unaffected by the refused one and completes.
    ASSERT_TRUE(firstSink.WaitFinished());
    first->Uninit();
    EXPECT_EQ(firstSink.FirstFinished(), 0u);
    EXPECT_TRUE(ReadFile(m_local) == m_data);
}

} // namespace
