// labels: core
#include "client/httpdn/DnloadState.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "client/httpdn/FileDnLoader.h"
#include "tests/support/TestEnv.h"

namespace {

// Block size used both as the argument to Open and as the unit of every offset and length below.
constexpr std::uint32_t BS = DNLOAD_BLOCK_SIZE;

// The download pinned by tests/data/httpdn/two-blocks.sta.
constexpr std::uint32_t kTwoBlockLength = BS + 1;
// Value handed to Open and stored in the state file, at offset 32 by the mismatch cases; changing
// it by one is enough to make Open start over.
constexpr std::uint32_t kLastModified = 0x01D2A3B4;
// Partial-file modification time recorded in two-blocks.sta; the nanosecond part counts, since a
// file only 100 ns newer is treated as changed.
constexpr struct timespec kSavedMtime = {1162944000, 123456700};

// A file that cannot be opened reads as an empty array, so a missing file compares equal to an
// empty one.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate ensures a shorter write fully replaces a longer file left by an earlier loop iteration.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Access and modification times are set to the same value with nanosecond precision; flag 0
// follows symbolic links.
void SetMtime(const QString& path, struct timespec mtime)
{
    const struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The adjacent literals join into ".DL", which is indexed by the state value, so the mapping
// relies on empty, done and loading being 0, 1 and 2.
std::string States(const CDnloadState& state)
{
    // '.' empty, 'D' done, 'L' loading
    std::string out;
    for (std::uint32_t i = 0; i < state.GetBlockCount(); ++i)
        out += "." "D" "L"[state.GetBlockStates()[i]];
    return out;
}

// Inverse of States: 'D' and 'L' map to done and loading, and any other character means empty; the
// string must have exactly one character per block.
void SetStates(CDnloadState& state, const std::string& states)
{
    ASSERT_EQ(states.size(), state.GetBlockCount());
    for (std::size_t i = 0; i < states.size(); ++i)
        state.GetBlockStates()[i] = states[i] == 'D' ? DNBLOCK_DONE : states[i] == 'L' ? DNBLOCK_LOADING : DNBLOCK_EMPTY;
}

// Each test gets a fresh temporary directory; the partial (".~fx") and state (".sta") paths are
// both derived from the final path.
class DnloadState : public ::testing::Test {
protected:
    QString Final() const { return dir.filePath("issue.zqn"); }
    QString Partial() const { return Final() + ".~fx"; }
    QString Sta() const { return Final() + ".sta"; }

    // The situation two-blocks.sta was saved in: block 0 on disk, the partial file untouched since.
    void PlaceTwoBlockResume(const QByteArray& sta)
    {
        // Writes the given state bytes, a one-block partial file of 'a' bytes and the saved mtime,
        // so that with the golden bytes every recorded field matches.
        WriteFile(Sta(), sta);
        WriteFile(Partial(), QByteArray(BS, 'a'));
        SetMtime(Partial(), kSavedMtime);
    }

    QByteArray Golden() const { return ReadFile(testsupport::DataFile("httpdn/two-blocks.sta")); }

    // Removed together with all its files when the fixture is destroyed.
    QTemporaryDir dir;
};

// Rebuilds the golden state from scratch; comparing hex strings makes any differing byte readable
// in the failure output.
TEST_F(DnloadState, SaveWritesTheStateFileByteForByte)
{
    const QByteArray golden = Golden();
    // 256 bytes of header plus one trailing byte, as the truncation cases ("short header" at 255
    // bytes, "no bitmap" at 256) suggest.
    ASSERT_EQ(golden.size(), 257);

    CDnloadState state;
    ASSERT_EQ(state.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
    EXPECT_EQ(state.GetWorkPath(), Partial());
    // WriteBlock only stores bytes; a block counts as done only once the caller sets its state.
    ASSERT_EQ(state.WriteBlock(0, std::vector<std::uint8_t>(BS, 'a').data(), BS), S_OK);
    state.GetBlockStates()[0] = DNBLOCK_DONE;
    state.Close();
    // The mtime is stamped after Close and before Save, so the partial file's time recorded by
    // Save equals the one in the golden file.
    SetMtime(Partial(), kSavedMtime);
    state.Save();

    EXPECT_EQ(ReadFile(Sta()).toHex(), golden.toHex());
    // QDir sorts by name, and 's' sorts before '~', so the state file is listed first; no other
    // file may appear.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"issue.zqn.sta", "issue.zqn.~fx"}));
}

TEST_F(DnloadState, MatchingStateResumesAndOnlyMissingBlocksAreFetched)
{
    PlaceTwoBlockResume(Golden());

    CDnloadState state;
    // A matching state file is reused: block 0 stays done and the partial file is not truncated.
    ASSERT_EQ(state.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
    EXPECT_EQ(state.GetWorkPath(), Partial());
    EXPECT_EQ(States(state), "D.");
    EXPECT_EQ(ReadFile(Partial()), QByteArray(BS, 'a'));

    // The argument is both the scan start and the picked index.
    std::uint32_t block = 0;
    ASSERT_EQ(state.PickNextFreeBlock(block), S_OK);
    EXPECT_EQ(block, 1u);
    // Block 1 became loading when it was picked, so no empty block is left.
    EXPECT_EQ(state.PickNextFreeBlock(block), E_FAIL);
}

TEST_F(DnloadState, MismatchingStateFileRestartsFromNothing)
{
    const QByteArray golden = Golden();
    // Stores value little-endian at offset: byte i gets bits 8i to 8i+7, so withWord(4, 2) writes
    // 02 00 00 00 at bytes 4 to 7.
    auto withWord = [&](int offset, std::uint32_t value) {
        QByteArray b = golden;
        for (int i = 0; i < 4; ++i)
            b[offset + i] = char(value >> (8 * i));
        return b;
    };
    const struct {
        const char* name;
        QByteArray sta;
    } cases[] = {
        {"empty", QByteArray()},
        {"short header", golden.left(255)},
        {"no bitmap", golden.left(256)},
        {"header size", withWord(0, 255)},
        {"version", withWord(4, 2)},
        {"magic", withWord(8, 0x20061109)},
        {"block size", withWord(16, BS / 2)},
        {"block count", withWord(20, 3)},
        {"last modified", withWord(32, kLastModified + 1)},
        {"identity word 1", withWord(36, 1)},
        {"file length", withWord(40, kTwoBlockLength + 1)},
        {"stamp time", withWord(48, 0)},
        {"stamp size", withWord(56, BS - 1)},
        {"stamp reserved", withWord(60, 1)},
    };
    // Both files are rewritten on every iteration, so no case inherits another's leftovers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceTwoBlockResume(c.sta);
        CDnloadState state;
        ASSERT_EQ(state.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
        EXPECT_EQ(States(state), "..");
        EXPECT_EQ(state.GetWorkPath(), Partial());
        // Any rejected state file causes the existing partial file to be replaced by an empty one,
        // and all blocks start over as empty.
        EXPECT_EQ(QFileInfo(Partial()).size(), 0) << "the stale partial file is replaced by a new one";
    }
}

// The state file matches, but the partial file differs from what was recorded: one second newer,
// 100 ns newer, or one byte longer; each difference discards the saved progress.
TEST_F(DnloadState, PartialFileChangedAfterTheSaveIsFetchedWhole)
{
    const struct {
        const char* name;
        QByteArray content;
        struct timespec mtime;
    } cases[] = {
        {"written later", QByteArray(BS, 'a'), {kSavedMtime.tv_sec + 1, kSavedMtime.tv_nsec}},
        {"100 ns later", QByteArray(BS, 'a'), {kSavedMtime.tv_sec, kSavedMtime.tv_nsec + 100}},
        {"other size", QByteArray(BS + 1, 'a'), kSavedMtime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Sta(), Golden());
        WriteFile(Partial(), c.content);
        SetMtime(Partial(), c.mtime);
        CDnloadState state;
        ASSERT_EQ(state.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
        EXPECT_EQ(States(state), "..");
        EXPECT_EQ(QFileInfo(Partial()).size(), 0);
    }
}

// Covers the whole life of a finished download: the rename happens only when Save runs after
// Close, and the kept state file then short-circuits later Opens.
TEST_F(DnloadState, CompleteDownloadIsRenamedOnceClosedAndAKeptStateFileAnswersComplete)
{
    const QByteArray data = QByteArray(BS, 'x') + QByteArray(1, 'y');
    {
        CDnloadState state;
        ASSERT_EQ(state.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
        for (std::uint32_t block = 0; block < 2; ++block) {
            const QByteArray part = data.mid(block * BS, BS);
            ASSERT_EQ(state.WriteBlock(block, reinterpret_cast<const std::uint8_t*>(part.constData()), part.size()), S_OK);
            state.GetBlockStates()[block] = DNBLOCK_DONE;
        }
        // Save while the file is still open leaves the data under the partial name.
        state.Save(); // a worker's end: the file is still open
        EXPECT_FALSE(QFile::exists(Final()));
        EXPECT_TRUE(QFile::exists(Partial()));

        state.Close();
        // With the handle closed and every block done, this Save moves the partial file to the
        // final path and keeps the state file.
        state.Save();
        EXPECT_FALSE(QFile::exists(Partial()));
        EXPECT_EQ(ReadFile(Final()), data);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"issue.zqn", "issue.zqn.sta"}));
    }

    CDnloadState again;
    // Answered from the kept state file: nothing is opened, and the work path points at the final
    // file.
    EXPECT_EQ(again.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_COMPLETE);
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(again.GetWorkPath(), Final());
    EXPECT_EQ(ReadFile(Final()), data);

    // The same file from another source is fetched again into a new partial file.
    CDnloadState changed;
    // A different last-modified value no longer matches, so a new partial file is started beside
    // the untouched final file.
    EXPECT_EQ(changed.Open(kTwoBlockLength, BS, Final(), kLastModified + 1), DNSTATE_OPEN_NEEDED);
    EXPECT_EQ(changed.GetWorkPath(), Partial());
    EXPECT_EQ(ReadFile(Final()), data) << "the final file is never deleted";
}

// A complete partial file whose rename never happened is renamed by the next Open, unless a folder
// occupies the final path or another descriptor holds a lock on the partial file.
TEST_F(DnloadState, CompletePartialFileLeftUnrenamedIsRenamedAtOpenOrOpenFails)
{
    enum class Obstacle { None, FolderAtFinalPath, HeldByAnotherDownload };
    struct Case {
        const char* name;
        Obstacle obstacle;
    };
    for (const Case& c : {Case{"renamed", Obstacle::None}, Case{"folderAtFinalPath", Obstacle::FolderAtFinalPath},
                          Case{"heldByAnotherDownload", Obstacle::HeldByAnotherDownload}}) {
        SCOPED_TRACE(c.name);
        // Clears the final path whether the previous iteration left a regular file or a folder
        // there.
        QFile::remove(Final());
        QDir(Final()).removeRecursively();
        {
            CDnloadState state;
            ASSERT_EQ(state.Open(1, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
            const std::uint8_t byte = 'z';
            ASSERT_EQ(state.WriteBlock(0, &byte, 1), S_OK);
            state.GetBlockStates()[0] = DNBLOCK_DONE;
            state.Save(); // last worker's save; the program ends before the file is closed
        }
        ASSERT_TRUE(QFile::exists(Partial()));
        int holder = -1;
        if (c.obstacle == Obstacle::FolderAtFinalPath) {
            ASSERT_TRUE(QDir().mkpath(Final()));
        }
        if (c.obstacle == Obstacle::HeldByAnotherDownload) {
            // An OFD lock belongs to its open file description, so it conflicts with a lock taken
            // through another descriptor even within this same process, which a classic POSIX
            // record lock would not.
            holder = ::open(QFile::encodeName(Partial()).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            // l_start and l_len stay zero, which locks the whole file.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
        }

        CDnloadState state;
        const HRESULT hr = state.Open(1, BS, Final(), kLastModified);
        // Closing right after Open releases the lock before any check can fail and skip the close.
        if (holder >= 0)
            ::close(holder);
        switch (c.obstacle) {
        case Obstacle::None:
            EXPECT_EQ(hr, DNSTATE_OPEN_COMPLETE);
            EXPECT_EQ(state.GetWorkPath(), Final());
            EXPECT_EQ(ReadFile(Final()), QByteArray("z"));
            EXPECT_FALSE(QFile::exists(Partial()));
            break;
        case Obstacle::FolderAtFinalPath:
            EXPECT_TRUE(FAILED(hr)) << "never complete without the final file: " << std::hex << hr;
            EXPECT_EQ(ReadFile(Partial()), QByteArray("z"));
            break;
        case Obstacle::HeldByAnotherDownload:
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(ReadFile(Partial()), QByteArray("z"));
            break;
        }
        // Leaves the directory empty for the next obstacle.
        QFile::remove(Partial());
        QFile::remove(Final() + ".sta");
    }
}

TEST_F(DnloadState, PartialFileHeldByAnotherDownloadIsNeitherReusedNorDeleted)
{
    CDnloadState first;
    // The first object keeps the partial file open and locked for as long as it stays open.
    ASSERT_EQ(first.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
    const std::vector<std::uint8_t> block(BS, 'q');
    ASSERT_EQ(first.WriteBlock(0, block.data(), BS), S_OK);
    WriteFile(Sta(), Golden()); // does not match: the second Open would discard the partial file

    CDnloadState second;
    // The second object must back off without touching the file, even though the state file would
    // otherwise make it discard the partial file.
    EXPECT_EQ(second.Open(kTwoBlockLength, BS, Final(), kLastModified), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(ReadFile(Partial()), QByteArray(BS, 'q'));

    first.Close();
    // Once the first handle is closed, the same object can open the download.
    EXPECT_EQ(second.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
}

// stat follows symbolic links; a failed stat counts as not a regular file.
bool IsRegularFile(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A FIFO at any of the three paths must neither block Open nor receive data, and it must end up
// replaced by regular files.
TEST_F(DnloadState, AFifoInPlaceOfASideFileOrTheFinalFileNeverBlocksOpen)
{
    struct Case {
        const char* name;
        QString fifo;
        bool withState; // a state file beside it (makes Open look at the final file)
    };
    for (const Case& c : {Case{"partial file", Partial(), false}, Case{"state file", Sta(), false},
                          Case{"final file", Final(), true}}) {
        SCOPED_TRACE(c.name);
        // Removes the FIFO or the regular files left by the previous iteration.
        for (const QString& path : {Final(), Partial(), Sta()})
            QFile::remove(path);
        if (c.withState)
            WriteFile(Sta(), Golden());
        ASSERT_EQ(::mkfifo(QFile::encodeName(c.fifo).constData(), 0644), 0);

        CDnloadState state;
        // Starts as a failure code, so a thread that never assigns it cannot pass as success.
        HRESULT hr = E_UNEXPECTED;
        // The flag is shared across threads, so it is atomic; hr is read only after join.
        std::atomic<bool> done{false};
        std::thread open([&] {
            hr = state.Open(kTwoBlockLength, BS, Final(), kLastModified);
            done = true;
        });
        // Up to 3000 polls of 10 ms, about 30 s, before the test treats Open as stuck.
        for (int i = 0; i < 3000 && !done; ++i) // a hang guard, not a time limit
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool returned = done;
        if (!returned) // lets an open() that waits for the other end of the FIFO go on
            ::close(::open(QFile::encodeName(c.fifo).constData(), O_RDWR | O_NONBLOCK));
        open.join();
        // Asserted only after join, so the thread never outlives the state object it uses.
        ASSERT_TRUE(returned) << "Open waited for the other end of the FIFO";

        EXPECT_EQ(hr, DNSTATE_OPEN_NEEDED);
        EXPECT_EQ(state.GetWorkPath(), Partial());
        EXPECT_EQ(States(state), "..");
        EXPECT_TRUE(IsRegularFile(Partial())) << "the blocks go to a file, never into the FIFO";
        state.Close();
        state.Save();
        EXPECT_TRUE(IsRegularFile(Sta()));
    }
}

TEST_F(DnloadState, WriteBlockReportsEveryByteThatDidNotReachTheFile)
{
    CDnloadState closed;
    const std::uint8_t byte = 0;
    // Writing before Open fails with an invalid-handle code.
    EXPECT_EQ(closed.WriteBlock(0, &byte, 1), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));

    CDnloadState state;
    ASSERT_EQ(state.Open(kTwoBlockLength, BS, Final(), kLastModified), DNSTATE_OPEN_NEEDED);
    const std::vector<std::uint8_t> data(BS + 1, 'b');
    // Block 1 of a BS+1 byte file holds only 1 byte, so 2 bytes run past the end; block 2 does not
    // exist, and BS+1 bytes exceed one block.
    EXPECT_EQ(state.WriteBlock(1, data.data(), 2), E_INVALIDARG) << "past the end of the file";
    EXPECT_EQ(state.WriteBlock(2, data.data(), 1), E_INVALIDARG);
    EXPECT_EQ(state.WriteBlock(0, data.data(), BS + 1), E_INVALIDARG);
    ASSERT_EQ(state.WriteBlock(1, data.data(), 1), S_OK);
    // Block 1 starts at offset BS; the unwritten block 0 reads back as BS zero bytes.
    EXPECT_EQ(ReadFile(Partial()), QByteArray(BS, '\0') + "b");
    state.Close();

    // A full disk: a file size limit lets only part of the block reach the file.
    QTemporaryDir full;
    const QString finalPath = full.filePath("full.zqn");
    CDnloadState onFullDisk;
    ASSERT_EQ(onFullDisk.Open(kTwoBlockLength, BS, finalPath, kLastModified), DNSTATE_OPEN_NEEDED);
    // With SIGXFSZ ignored, exceeding RLIMIT_FSIZE makes writes come up short or fail with EFBIG
    // instead of killing the process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only BS/2+1 bytes fit, so a BS-byte write of block 0 cannot complete; the limit and handler
    // are restored before the check.
    limited.rlim_cur = BS / 2 + 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const HRESULT hr = onFullDisk.WriteBlock(0, data.data(), BS);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

// Progress word 0 is the file length and word 1 the bytes in done blocks, where the last block
// counts only its real size. For 3*BS+7 there are 4 blocks and the last is 7 bytes: the last block
// alone gives 7, all done gives the length, and all but the last gives 3*BS.
TEST(DnloadStateProgress, LastBlockCountsItsRealSize)
{
    QTemporaryDir dir;
    for (const std::uint32_t length : {1u, BS - 1, BS, BS + 1, 3 * BS + 7}) {
        SCOPED_TRACE(length);
        CDnloadState state;
        ASSERT_EQ(state.Open(length, BS, dir.filePath("f"), 0), DNSTATE_OPEN_NEEDED);
        const std::uint32_t count = state.GetBlockCount();
        // For example, length BS gives one block of BS bytes, and length 1 gives one block of 1
        // byte.
        const std::uint32_t lastSize = length - (count - 1) * BS;
        std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};

        ASSERT_EQ(state.QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer), S_OK);
        EXPECT_EQ(FileDnGetStatusWord(buffer, 0), length);
        EXPECT_EQ(FileDnGetStatusWord(buffer, 1), 0u);

        state.GetBlockStates()[count - 1] = DNBLOCK_DONE;
        ASSERT_EQ(state.QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer), S_OK);
        EXPECT_EQ(FileDnGetStatusWord(buffer, 1), lastSize);

        SetStates(state, std::string(count, 'D'));
        ASSERT_EQ(state.QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer), S_OK);
        EXPECT_EQ(FileDnGetStatusWord(buffer, 1), length);

        // A loading block counts nothing, so switching the last block from done to loading removes
        // exactly lastSize.
        if (count > 1) {
            state.GetBlockStates()[count - 1] = DNBLOCK_LOADING;
            ASSERT_EQ(state.QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer), S_OK);
            EXPECT_EQ(FileDnGetStatusWord(buffer, 1), length - lastSize);
        }
    }
}

// With blocks D.D and a final block of 100 bytes, available is the run of done bytes from start.
// S_OK means the whole range is present, S_FALSE only part of it, and E_INVALIDARG a range past
// the end or one whose start+length overflows 32 bits.
TEST(DnloadStateAvailability, AnswersAndRangeChecks)
{
    constexpr std::uint32_t kLength = 2 * BS + 100;
    QTemporaryDir dir;
    CDnloadState state;
    // Sentinel showing that the out value is written even when the call fails.
    std::uint32_t available = 0xDEAD;
    EXPECT_EQ(state.CheckAvailable(0, 1, &available), E_UNEXPECTED);
    EXPECT_EQ(available, 0u);

    ASSERT_EQ(state.Open(kLength, BS, dir.filePath("f"), 0), DNSTATE_OPEN_NEEDED);
    SetStates(state, "D.D");
    const struct {
        std::uint32_t start;
        std::uint32_t length;
        HRESULT hr;
        std::uint32_t available;
    } cases[] = {
        {0, 0, S_OK, 0},
        {0, BS, S_OK, BS},
        {10, BS - 10, S_OK, BS - 10},
        {BS - 1, 2, S_FALSE, 1},
        {BS - 1, 1, S_OK, 1},
        {BS, 1, S_FALSE, 0},
        {5, kLength - 5, S_FALSE, BS - 5},
        {2 * BS, 100, S_OK, 100},
        {kLength, 0, S_OK, 0},
        {2 * BS, 101, E_INVALIDARG, 0},
        {kLength, 1, E_INVALIDARG, 0},
        {0, kLength + 1, E_INVALIDARG, 0},
        {0xFFFFFFFFu, 2, E_INVALIDARG, 0},      // start + length wraps to 1
        {0xFFFFFFF0u, 0x20, E_INVALIDARG, 0},   // wraps to 0x10
        {1, 0xFFFFFFFFu, E_INVALIDARG, 0},      // wraps to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
        available = 0xDEAD;
        EXPECT_EQ(state.CheckAvailable(c.start, c.length, &available), c.hr);
        EXPECT_EQ(available, c.available);

        // The same query through QueryStatus takes start and length in words 0 and 1 and returns
        // the count in word 1.
        std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
        FileDnSetStatusWord(buffer, 0, c.start);
        FileDnSetStatusWord(buffer, 1, c.length);
        EXPECT_EQ(state.QueryStatus(FILEDN_STATUS_AVAILABLE, sizeof buffer, buffer), c.hr);
        EXPECT_EQ(FileDnGetStatusWord(buffer, 1), c.available);
    }
}

TEST(DnloadStateQuery, SelectorAndBufferChecks)
{
    QTemporaryDir dir;
    CDnloadState state;
    ASSERT_EQ(state.Open(BS + 1, BS, dir.filePath("f"), 0), DNSTATE_OPEN_NEEDED);
    SetStates(state, "D.");
    std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN + 1] = {};

    // Selector 0x10001 behaves like the progress query: word 0 is the length, and word 1 the BS
    // bytes of done block 0.
    EXPECT_EQ(state.QueryStatus(0x10001, FILEDN_STATUS_BUFFER_LEN, buffer), S_OK) << "only the low 16 bits select";
    EXPECT_EQ(FileDnGetStatusWord(buffer, 0), BS + 1);
    EXPECT_EQ(FileDnGetStatusWord(buffer, 1), BS);
    EXPECT_EQ(state.QueryStatus(FILEDN_STATUS_SOURCES, FILEDN_STATUS_BUFFER_LEN, buffer), S_OK);
    EXPECT_EQ(FileDnGetStatusWord(buffer, 0), 1u);
    EXPECT_EQ(state.QueryStatus(5, FILEDN_STATUS_BUFFER_LEN, buffer), E_NOTIMPL);
    EXPECT_EQ(state.QueryStatus(0, FILEDN_STATUS_BUFFER_LEN, buffer), E_NOTIMPL);

    // This is the byte just past a buffer one byte too short; it must survive the rejected call.
    buffer[FILEDN_STATUS_BUFFER_LEN - 1] = 0x5A;
    EXPECT_EQ(state.QueryStatus(FILEDN_STATUS_PROGRESS, FILEDN_STATUS_BUFFER_LEN - 1, buffer), E_INVALIDARG);
    EXPECT_EQ(buffer[FILEDN_STATUS_BUFFER_LEN - 1], 0x5A) << "nothing written past a short buffer";
    EXPECT_EQ(state.QueryStatus(FILEDN_STATUS_SPEED, 0, buffer), E_INVALIDARG);
    EXPECT_EQ(state.QueryStatus(FILEDN_STATUS_SOURCES, FILEDN_STATUS_BUFFER_LEN, nullptr), E_POINTER);
}

// The scan starts at the given block, wraps past the end, and marks the picked block loading. On
// failure, both the position and the states stay unchanged.
TEST(DnloadStatePick, FirstEmptyBlockFromTheStartWrapping)
{
    const struct {
        std::string states;
        std::uint32_t start;
        HRESULT hr;
        std::uint32_t picked;
        std::string after;
    } cases[] = {
        {"....", 0, S_OK, 0, "L..."},
        {"DD.D", 0, S_OK, 2, "DDLD"},
        {"..D.", 2, S_OK, 3, "..DL"},
        {".DDD", 3, S_OK, 0, "LDDD"},
        {"DL.L", 3, S_OK, 2, "DLLL"},
        {"DLDL", 1, E_FAIL, 1, "DLDL"},
        {".", 0, S_OK, 0, "L"},
        {"D", 0, E_FAIL, 0, "D"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states + " from " + std::to_string(c.start));
        CDnloadState state;
        ASSERT_EQ(state.Open(std::uint32_t(c.states.size()) * BS, BS, dir.filePath("f"), 0), DNSTATE_OPEN_NEEDED);
        SetStates(state, c.states);
        std::uint32_t position = c.start;
        EXPECT_EQ(state.PickNextFreeBlock(position), c.hr);
        EXPECT_EQ(position, c.picked);
        EXPECT_EQ(States(state), c.after);
    }
    CDnloadState none;
    std::uint32_t position = 0;
    // An unopened state has no blocks to pick.
    EXPECT_EQ(none.PickNextFreeBlock(position), E_FAIL);
}

// The injected clock drives fixed windows starting at 0, 4000 and 8000 ms. A finished window folds
// into the average as (avg*3 + bytes)/4, except the first, which sets it directly; the reported
// speed is the average divided by four.
TEST(DnloadStateSpeed, SmoothedOverFourSecondWindows)
{
    std::uint32_t now = 0;
    CDnloadState state([&] { return now; });
    std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
    auto speed = [&] {
        EXPECT_EQ(state.QueryStatus(FILEDN_STATUS_SPEED, sizeof buffer, buffer), S_OK);
        return FileDnGetStatusWord(buffer, 0);
    };

    state.UpdateSpeed(3000);
    now = 3999;
    state.UpdateSpeed(1000);          // window 0: 4000 bytes
    EXPECT_EQ(speed(), 0u);           // nothing finished yet
    now = 4000;
    state.UpdateSpeed(8000);          // window 1 begins: average := 4000
    EXPECT_EQ(speed(), 1000u);
    now = 8000;
    // Querying alone advances the windows: the 8000 bytes close window 1, giving (4000*3+8000)/4 =
    // 5000, reported as 1250.
    EXPECT_EQ(speed(), (4000u * 3 + 8000) / 4 / 4); // window 2: average 5000
    now = 16000;                      // window 3 passed empty, window 2 counted 0
    // Window 2 gives 5000*3/4 = 3750 and empty window 3 gives 3750*3/4 = 2812, reported as 703.
    EXPECT_EQ(speed(), (5000u * 3 / 4 * 3 + 0) / 4 / 4);

    // A tick count that wraps decays the average away instead of looping through 2^32 windows.
    now = 0xFFFFFFFFu - DNSPEED_WINDOW_MS;
    // A full window just before the counter wraps again reports 4000/4 = 1000.
    state.UpdateSpeed(4000);
    now = 0xFFFFFFFFu;
    EXPECT_EQ(speed(), 1000u);
    // After the jump back to 0, the average reads as zero, and a later full window starts
    // reporting again.
    now = 0;
    EXPECT_EQ(speed(), 0u);
    now = 4000;
    state.UpdateSpeed(4000);
    now = 8000;
    EXPECT_EQ(speed(), 1000u);
}

} // namespace
