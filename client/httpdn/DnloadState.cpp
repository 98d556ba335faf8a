/*
 * Keeps the bookkeeping of one download. Open sizes the block table, looks for a ".sta" state file
 * whose header matches the block layout, the source identity and the working file's size and time,
 * drops stale or special files, and opens the working file under an exclusive lock. Workers write
 * through WriteBlock, which also feeds the windowed speed meter, while PickNextFreeBlock,
 * CheckAvailable and QueryStatus read and change the block states. Save, or PrepareSave then
 * CommitSave, writes the state file and renames a complete partial file to the final name, which
 * only happens after Close.
 */
#include "client/httpdn/DnloadState.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/httpdn/FileDnLoader.h"
#include "port/AtomicFile.h"
#include "port/Tick.h"

namespace {

// Permission bits for a file that O_CREAT makes; the process umask still applies.
constexpr int NEW_FILE_MODE = 0644;
constexpr unsigned BITS_PER_BYTE = 8;

using port::NativePath;

// Maps errno to a Win32 code through port's table, then to its HRESULT form.
HRESULT HResultFromErrno(int err) { return HRESULT_FROM_WIN32(port::Win32ErrorFromErrno(err)); }

// A descriptor closed when it goes out of scope.
class CUniqueFd final {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor to the caller and leaves -1, so the destructor no longer closes it.
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1)
    {
        // Closes any descriptor already held before taking the new one, so a reused holder never
        // leaks.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// What a FIFO, socket or device in place of a download's file answers: no open waits for the
// other end of one, and no block goes into one.
const HRESULT NOT_A_REGULAR_FILE = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// Opens path without waiting (a FIFO never holds the caller); only a regular file is kept.
HRESULT OpenRegular(const QString& path, int flags, CUniqueFd& out)
{
    // O_NONBLOCK keeps the open from blocking on a FIFO, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    CUniqueFd fd(::open(NativePath(path).constData(), flags | O_CLOEXEC | O_NONBLOCK, NEW_FILE_MODE));
    if (fd.Get() < 0)
        return errno == ENXIO ? NOT_A_REGULAR_FILE : HResultFromErrno(errno); // ENXIO: a FIFO without reader
    struct stat st {};
    // The check uses the opened descriptor, not the path, so the file tested is the file kept.
    if (::fstat(fd.Get(), &st) != 0)
        return HResultFromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return NOT_A_REGULAR_FILE;
    // Non-blocking was needed only for the open, so it is cleared before normal reads and writes.
    // If either fcntl fails, fd closes the descriptor and the errno is returned.
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return HResultFromErrno(errno);
    out.Reset(fd.Release());
    return S_OK;
}

// A path that names something other than a regular file or a folder (a FIFO, socket or device).
bool IsSpecialFile(const QString& path)
{
    struct stat st {};
    // A path that is missing or cannot be stat'ed answers false; stat follows symbolic links.
    return ::stat(NativePath(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Opens a file for writing and takes the exclusive lock that marks it as owned by one download.
// A lock held by anyone else answers the sharing violation Windows gives for such a file.
HRESULT OpenLocked(const QString& path, int flags, CUniqueFd& out)
{
    CUniqueFd fd;
    // O_WRONLY is always added, so callers pass only extra flags: 0 opens an existing file only,
    // and O_CREAT also makes a missing one.
    if (const HRESULT hr = OpenRegular(path, flags | O_WRONLY, fd); FAILED(hr))
        return hr;
    struct flock lock {};
    // With l_start and l_len left at 0, the lock covers the whole file however it grows. An OFD
    // lock belongs to the open file description, so a second open in this same process conflicts
    // too, and the lock goes when the descriptor closes.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        // F_OFD_SETLK never waits: EAGAIN or EACCES means someone else holds the lock.
        return err == EAGAIN || err == EACCES ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : HResultFromErrno(err);
    }
    out.Reset(fd.Release());
    return S_OK;
}

// One word in the layout of the status-word helpers; the ".sta" header is built and read with this
// pair, so both sides agree.
void PutWord(std::uint8_t* p, std::uint32_t value) { FileDnSetStatusWord(p, 0, value); }
std::uint32_t GetWord(const std::uint8_t* p) { return FileDnGetStatusWord(p, 0); }

bool ReadAll(int fd, std::uint8_t* buffer, std::size_t size)
{
    // Reads exactly size bytes and retries on EINTR. End of file (0) or any other error before
    // size bytes gives false.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes at offset in writes of at most DNLOAD_WRITE_CHUNK bytes each; a Win32 error code.
std::uint32_t WriteAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset)
{
    // One seek, then the chunks follow back to back from there.
    if (::lseek(fd, offset, SEEK_SET) != offset)
        return port::Win32ErrorFromErrno(errno);
    // A 262144-byte block takes four 65536-byte writes; a 75712-byte last block takes 65536 and
    // then 10176.
    for (std::size_t done = 0; done < size; done += DNLOAD_WRITE_CHUNK) {
        const std::size_t chunk = std::min<std::size_t>(size - done, DNLOAD_WRITE_CHUNK);
        if (const std::uint32_t err = port::WriteAll(fd, reinterpret_cast<const char*>(data + done), chunk);
            err != ERROR_SUCCESS)
            return err;
    }
    return ERROR_SUCCESS;
}

using port::TickCount;

} // namespace

CDnloadState::CDnloadState() : CDnloadState(TickCount) {}

// An empty TickSource falls back to TickCount too, so m_ticks is always callable.
CDnloadState::CDnloadState(TickSource ticks) : m_ticks(ticks ? std::move(ticks) : TickSource(TickCount)) {}

CDnloadState::~CDnloadState() { Close(); }

HRESULT CDnloadState::Open(std::uint32_t fileLength, std::uint32_t blockSize, const QString& finalPath, std::uint32_t lastModifiedLow)
{
    // A second Open first drops the previous descriptor and its lock.
    Close();
    if (fileLength == 0 || blockSize == 0 || finalPath.isEmpty())
        return E_INVALIDARG;

    m_fileLength = fileLength;
    m_blockSize = blockSize;
    // Rounds up. For example, 600000 bytes in 262144-byte blocks gives 3 blocks, and the last one
    // holds 75712 bytes.
    m_blockCount = static_cast<std::uint32_t>((std::uint64_t(fileLength) + blockSize - 1) / blockSize);
    m_finalPath = finalPath;
    // Written into and compared with the ".sta" header, so a state saved for another length or
    // Last-Modified value is never resumed.
    m_identity[0] = lastModifiedLow;
    m_identity[1] = 0;
    m_identity[2] = fileLength;
    m_identity[3] = 0;
    // Every block starts empty; ReadSta marks as done only the blocks the matching state file
    // records.
    m_blocks.assign(m_blockCount, DNBLOCK_EMPTY);
    m_workPath = finalPath;

    // Sets m_workPath as well: the partial path on each failure, otherwise the file it resumes
    // into.
    const HRESULT resume = CheckResume();
    // On failure, m_workPath is the partial path, so only that side file is examined and deleted
    // here.
    if (FAILED(resume) && IsSpecialFile(m_workPath)) {
        // No download's file: dropped without a look inside.
        if (::unlink(NativePath(m_workPath).constData()) != 0)
            TraceCall(__FILE__, __LINE__, "CDnloadState::Open() - cannot delete %s, errno %d", m_workPath, errno);
    } else if (FAILED(resume) && IsExistingFile(m_workPath)) {
        // A stale partial file is dropped, but never one that another download holds.
        CUniqueFd stale;
        // The lock only tests that no other download holds the file. stale closes at the end of
        // this branch, after the unlink.
        const HRESULT hr = OpenLocked(m_workPath, 0, stale);
        if (FAILED(hr)) {
            TraceCall(__FILE__, __LINE__, "CDnloadState::Open() - partial file %s in use, hr = 0x%08x", m_workPath, hr);
            // Another download holds the partial file: ERROR_SHARING_VIOLATION, and nothing is
            // opened.
            return hr;
        }
        if (::unlink(NativePath(m_workPath).constData()) != 0)
            TraceCall(__FILE__, __LINE__, "CDnloadState::Open() - cannot delete %s, errno %d", m_workPath, errno);
    }

    // CheckResume gives this answer only when every block is recorded as done.
    if (resume == DNSTATE_OPEN_COMPLETE) {
        // Complete: a partial file left unrenamed (the program ended before its last save) is
        // renamed now; never "complete" without the final file.
        const HRESULT hr = RenameComplete();
        // When the working file already is the final file, RenameComplete answers S_OK at once.
        return FAILED(hr) ? hr : DNSTATE_OPEN_COMPLETE;
    }

    CUniqueFd fd;
    // An existing working file is opened without truncation, so resumed blocks stay where they
    // are; a missing one is created empty.
    const HRESULT hr = OpenLocked(m_workPath, O_CREAT, fd);
    if (FAILED(hr)) {
        TraceCall(__FILE__, __LINE__, "CDnloadState::Open() - cannot open %s, hr = 0x%08x", m_workPath, hr);
        return hr;
    }
    // m_fd keeps the lock until Close.
    m_fd = fd.Release();
    return DNSTATE_OPEN_NEEDED;
}

HRESULT CDnloadState::CheckResume()
{
    // Both side files sit beside the final file: partial data and resume state.
    const QString partialPath = m_finalPath + QLatin1String(DNLOAD_PARTIAL_EXT);
    const QString staPath = m_finalPath + QLatin1String(DNLOAD_STATE_EXT);

    if (!IsExistingFile(staPath)) {
        m_workPath = partialPath;
        return E_FAIL;
    }

    // The partial file is tried first. Without it, a final file paired with a state file is
    // resumed in place.
    Stamp stamp;
    QString candidate = partialPath;
    if (!GetStamp(partialPath, stamp)) {
        if (!GetStamp(m_finalPath, stamp)) {
            m_workPath = partialPath;
            return E_FAIL;
        }
        candidate = m_finalPath;
    }

    if (!ReadSta(staPath, stamp)) {
        m_workPath = partialPath;
        return E_FAIL;
    }

    m_workPath = candidate;
    // The blocks ReadSta marked as done choose between the two answers.
    return AllBlocksDone() ? DNSTATE_OPEN_COMPLETE : DNSTATE_OPEN_NEEDED;
}

bool CDnloadState::GetStamp(const QString& path, Stamp& stamp)
{
    CUniqueFd fd;
    struct stat st {};
    if (FAILED(OpenRegular(path, O_RDONLY, fd)) || ::fstat(fd.Get(), &st) != 0)
        return false;
    // Nanoseconds are kept to 100 ns steps, the same value BuildSta saved, so an untouched file
    // compares equal.
    stamp.lastWrite = DnloadFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // The size is cut to 32 bits, the width of the stamp's size word.
    stamp.size = static_cast<std::uint32_t>(st.st_size);
    return true;
}

bool CDnloadState::ReadSta(const QString& staPath, const Stamp& stamp)
{
    // The checks run in order; the first that fails gives the traced reason, and m_blocks changes
    // only when all of them pass.
    const char* reason = nullptr;
    std::uint8_t header[DNSTA_HEADER_SIZE] = {};
    // One bit per block, rounded up: 3 blocks take 1 byte, 9 blocks take 2.
    std::vector<std::uint8_t> bitmap((std::size_t(m_blockCount) + BITS_PER_BYTE - 1) / BITS_PER_BYTE);

    CUniqueFd fd;
    if (FAILED(OpenRegular(staPath, O_RDONLY, fd)))
        reason = "cannot be opened as a file";
    else if (!ReadAll(fd.Get(), header, sizeof header))
        reason = "short header";
    else if (GetWord(header + DNSTA_OFS_HEADER_SIZE) != DNSTA_HEADER_SIZE || GetWord(header + DNSTA_OFS_MAGIC) != DNSTA_MAGIC
             || GetWord(header + DNSTA_OFS_VERSION) != DNSTA_VERSION)
        reason = "not a state file";
    else if (GetWord(header + DNSTA_OFS_BLOCK_COUNT) != m_blockCount || GetWord(header + DNSTA_OFS_BLOCK_SIZE) != m_blockSize)
        reason = "other block layout";
    else {
        // Laid out as BuildSta writes it: low time word, high time word, size, and a zero word
        // that the zeroed array supplies.
        std::uint8_t expected[DNSTA_STAMP_SIZE] = {};
        PutWord(expected, static_cast<std::uint32_t>(stamp.lastWrite));
        PutWord(expected + 4, static_cast<std::uint32_t>(stamp.lastWrite >> 32));
        PutWord(expected + 8, stamp.size);
        std::uint8_t identity[DNSTA_IDENTITY_SIZE] = {};
        for (int i = 0; i < 4; ++i)
            PutWord(identity + 4 * i, m_identity[i]);
        if (std::memcmp(header + DNSTA_OFS_STAMP, expected, sizeof expected) != 0)
            reason = "file changed since the save";
        else if (std::memcmp(header + DNSTA_OFS_IDENTITY, identity, sizeof identity) != 0)
            reason = "other source";
        else if (!ReadAll(fd.Get(), bitmap.data(), bitmap.size()))
            reason = "short bitmap";
    }
    if (reason) {
        TraceCall(__FILE__, __LINE__, "CDnloadState::ReadSta() - %s ignored: %s", staPath, reason);
        return false;
    }

    // Block i is bit i % 8 of byte i / 8, least significant bit first: block 10 is bit 2 of byte
    // 1.
    for (std::uint32_t i = 0; i < m_blockCount; ++i)
        if (bitmap[i / BITS_PER_BYTE] & (1u << (i % BITS_PER_BYTE)))
            m_blocks[i] = DNBLOCK_DONE;
    return true;
}

QByteArray CDnloadState::BuildSta(const Stamp& stamp) const
{
    // The header and bitmap are zeroed, so unset header bytes and blocks that are not done stay 0.
    std::vector<std::uint8_t> data(DNSTA_HEADER_SIZE + (std::size_t(m_blockCount) + BITS_PER_BYTE - 1) / BITS_PER_BYTE, 0);
    std::uint8_t* header = data.data();
    PutWord(header + DNSTA_OFS_HEADER_SIZE, DNSTA_HEADER_SIZE);
    PutWord(header + DNSTA_OFS_VERSION, DNSTA_VERSION);
    PutWord(header + DNSTA_OFS_MAGIC, DNSTA_MAGIC);
    PutWord(header + DNSTA_OFS_BLOCK_SIZE, m_blockSize);
    PutWord(header + DNSTA_OFS_BLOCK_COUNT, m_blockCount);
    for (int i = 0; i < 4; ++i)
        PutWord(header + DNSTA_OFS_IDENTITY + 4 * i, m_identity[i]);
    PutWord(header + DNSTA_OFS_STAMP, static_cast<std::uint32_t>(stamp.lastWrite));
    PutWord(header + DNSTA_OFS_STAMP + 4, static_cast<std::uint32_t>(stamp.lastWrite >> 32));
    PutWord(header + DNSTA_OFS_STAMP + 8, stamp.size);
    std::uint8_t* bitmap = header + DNSTA_HEADER_SIZE;
    // Bounded by both counts, so a table shorter than m_blockCount is never read past its end.
    for (std::uint32_t i = 0; i < m_blockCount && i < m_blocks.size(); ++i)
        if (m_blocks[i] == DNBLOCK_DONE)
            bitmap[i / BITS_PER_BYTE] |= std::uint8_t(1u << (i % BITS_PER_BYTE));

    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

void CDnloadState::WriteSta(const QByteArray& sta) const
{
    // Written beside the old one and renamed over it, so a crash never leaves half a state file.
    const QString staPath = m_finalPath + QLatin1String(DNLOAD_STATE_EXT);
    const std::uint32_t err = port::WriteFileAtomic(staPath, sta);
    // Only traced; the caller goes on either way.
    if (err != ERROR_SUCCESS)
        TraceCall(__FILE__, __LINE__, "CDnloadState::WriteSta() - cannot write %s, error %u", staPath, err);
}

HRESULT CDnloadState::WriteBlock(std::uint32_t block, const std::uint8_t* data, std::uint32_t bytes)
{
    // Before Open, or after Close, there is no descriptor.
    if (!IsOpen())
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    // The bytes may not exceed the block's real size, so the last block of a 600000-byte file
    // takes at most 75712; a block out of range has real size 0.
    if (block >= m_blockCount || bytes > RealBlockSize(block) || (!data && bytes != 0))
        return E_INVALIDARG;
    // The 64-bit product keeps block × size from wrapping before it becomes an offset.
    const off_t position = static_cast<off_t>(std::uint64_t(block) * m_blockSize);
    if (const std::uint32_t err = WriteAt(m_fd, data, bytes, position); err != ERROR_SUCCESS) {
        const HRESULT hr = HRESULT_FROM_WIN32(err);
        TraceCall(__FILE__, __LINE__, "CDnloadState::WriteBlock() - block %u not written to %s, hr = 0x%08x", block, m_workPath, hr);
        return hr;
    }
    // Only written bytes count toward the speed.
    UpdateSpeed(static_cast<std::int32_t>(bytes));
    return S_OK;
}

void CDnloadState::Close()
{
    // Calling this again does nothing.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CDnloadState::Save()
{
    CommitSave(PrepareSave());
}

CDnloadState::St_SaveData CDnloadState::PrepareSave() const
{
    St_SaveData data;
    // Without a table (never opened, or freed) or a final path, the result is empty and CommitSave
    // does nothing.
    if (m_blocks.empty() || m_finalPath.isEmpty())
        return data;
    Stamp stamp;
    // A missing or unreadable working file is saved with an all-zero stamp.
    if (!GetStamp(m_workPath, stamp))
        stamp = Stamp();
    data.sta = BuildSta(stamp);
    // Read here, under the owner's queue lock, because CommitSave runs without it.
    data.complete = AllBlocksDone();
    return data;
}

void CDnloadState::CommitSave(const St_SaveData& data)
{
    if (data.sta.isEmpty())
        return;
    WriteSta(data.sta);
    // While the working file is open, only the state is written; the rename waits for a save after
    // Close.
    if (data.complete && !IsOpen())
        RenameComplete();
}

bool CDnloadState::AllBlocksDone() const
{
    // An empty table never counts as complete.
    return !m_blocks.empty()
        && std::all_of(m_blocks.begin(), m_blocks.end(), [](std::uint8_t s) { return s == DNBLOCK_DONE; });
}

HRESULT CDnloadState::RenameComplete()
{
    // The rename waits until the working file is closed and every block is on disk.
    if (m_workPath.compare(m_finalPath, Qt::CaseInsensitive) == 0)
        return S_OK;
    // S_FALSE: not yet. Save ignores the answer, and a later save tries again.
    if (IsOpen() || !AllBlocksDone())
        return S_FALSE;
    CUniqueFd lock;
    // The lock is taken before the rename, so a file another download holds is never moved; the
    // open descriptor follows the file through the rename and closes afterwards.
    HRESULT hr = OpenLocked(m_workPath, 0, lock);
    if (SUCCEEDED(hr) && ::rename(NativePath(m_workPath).constData(), NativePath(m_finalPath).constData()) != 0)
        hr = HResultFromErrno(errno);
    if (FAILED(hr)) {
        TraceCall(__FILE__, __LINE__, "CDnloadState::Save() - cannot rename %s, hr = 0x%08x", m_workPath, hr);
        return hr;
    }
    // Later saves stamp the final file.
    m_workPath = m_finalPath;
    return S_OK;
}

std::uint32_t CDnloadState::RealBlockSize(std::uint32_t block) const
{
    // For a 600000-byte file in 262144-byte blocks, block 2 gives 75712 and block 3 gives 0.
    const std::uint64_t position = std::uint64_t(block) * m_blockSize;
    if (position >= m_fileLength)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(m_blockSize, m_fileLength - position));
}

HRESULT CDnloadState::CheckAvailable(std::uint32_t start, std::uint32_t length, std::uint32_t* available) const
{
    if (available)
        *available = 0;
    if (m_blocks.empty())
        return E_UNEXPECTED;
    // Written so start + length cannot overflow: it needs length ≤ file length and start ≤ file
    // length − length.
    if (length > m_fileLength || start > m_fileLength - length)
        return E_INVALIDARG;

    const std::uint64_t first = start / m_blockSize;
    // Rounds up to cover the block that holds the range's last byte.
    const std::uint64_t end = (std::uint64_t(start) + length + m_blockSize - 1) / m_blockSize;
    std::uint64_t i = first;
    while (i < end && m_blocks[i] == DNBLOCK_DONE)
        ++i;
    if (i == end) {
        if (available)
            *available = length;
        return S_OK;
    }
    // Counts from start to the end of the first block that is not done. With 262144-byte blocks,
    // start 300000 and length 500000, where block 1 is done and block 2 is not: 262144 − 37856 =
    // 224288, answering S_FALSE.
    if (available && i > first)
        *available = static_cast<std::uint32_t>((i - first) * m_blockSize - start % m_blockSize);
    return S_FALSE;
}

HRESULT CDnloadState::QueryStatus(std::uint32_t flags, std::uint32_t len, std::uint8_t* buffer)
{
    if (len < FILEDN_STATUS_BUFFER_LEN)
        return E_INVALIDARG;
    if (!buffer)
        return E_POINTER;

    switch (flags & FILEDN_STATUS_QUERY_MASK) {
    case FILEDN_STATUS_PROGRESS: {
        std::uint64_t done = 0;
        // Real sizes are summed, so the short last block adds only its own bytes.
        for (std::uint32_t i = 0; i < m_blocks.size(); ++i)
            if (m_blocks[i] == DNBLOCK_DONE)
                done += RealBlockSize(i);
        FileDnSetStatusWord(buffer, FILEDN_STATUS_WORD_TOTAL, m_fileLength);
        FileDnSetStatusWord(buffer, FILEDN_STATUS_WORD_DONE, static_cast<std::uint32_t>(done));
        return S_OK;
    }
    case FILEDN_STATUS_SPEED: {
        // Rolls the windows forward first, so a stalled download shows a decaying speed rather
        // than the last busy window.
        UpdateSpeed(0);
        std::lock_guard guard(m_speedLock);
        // The average is bytes per 4000 ms window, so dividing by 4 gives bytes per second:
        // 1000000 per window reports 250000.
        FileDnSetStatusWord(buffer, FILEDN_STATUS_WORD_SPEED, static_cast<std::uint32_t>(m_average / 4));
        return S_OK;
    }
    case FILEDN_STATUS_AVAILABLE: {
        std::uint32_t available = 0;
        // The range comes from the buffer's start and length words, and the length word is
        // overwritten with the answer (0 on failure).
        const HRESULT hr = CheckAvailable(FileDnGetStatusWord(buffer, FILEDN_STATUS_WORD_START),
                                          FileDnGetStatusWord(buffer, FILEDN_STATUS_WORD_LENGTH), &available);
        FileDnSetStatusWord(buffer, FILEDN_STATUS_WORD_LENGTH, SUCCEEDED(hr) ? available : 0);
        return hr;
    }
    case FILEDN_STATUS_SOURCES:
        // Always one source.
        FileDnSetStatusWord(buffer, FILEDN_STATUS_WORD_SOURCES, 1);
        return S_OK;
    default:
        return E_NOTIMPL;
    }
}

HRESULT CDnloadState::PickNextFreeBlock(std::uint32_t& position)
{
    // position is a starting hint. Each block is looked at once, wrapping: with 5 blocks, position
    // 3 and only block 1 empty, the scan visits 3, 4, 0, 1 and picks 1. An empty table gives
    // E_FAIL.
    const std::uint64_t count = m_blocks.size();
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t block = (std::uint64_t(position) + k) % count;
        if (m_blocks[block] == DNBLOCK_EMPTY) {
            m_blocks[block] = DNBLOCK_LOADING;
            position = static_cast<std::uint32_t>(block);
            return S_OK;
        }
    }
    return E_FAIL;
}

void CDnloadState::UpdateSpeed(std::int32_t bytes)
{
    std::lock_guard guard(m_speedLock);
    // Windows are numbered by tick / 4000, so every call in the same 4 s adds to one count.
    const std::uint32_t window = m_ticks() / DNSPEED_WINDOW_MS;
    if (window == m_speedWindow) {
        // The clamp keeps the running sum inside int32 however many writes fall in one window.
        m_windowBytes = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(m_windowBytes) + bytes, INT32_MIN, INT32_MAX));
        return;
    }
    if (m_average != 0) {
        // One decay step per window that passed without a write; a wrapped tick count ends once nothing is left.
        const std::uint32_t emptyWindows = window - m_speedWindow - 1;
        for (std::uint32_t k = 0; k < emptyWindows && m_average != 0; ++k)
            m_average = static_cast<std::int32_t>(std::int64_t(m_average) * 3 / 4);
        m_average = static_cast<std::int32_t>((std::int64_t(m_average) * 3 + m_windowBytes) / 4);
    } else {
        // The first window with a zero average takes its byte count directly.
        m_average = m_windowBytes;
    }
    // The new window starts with this call's bytes.
    m_windowBytes = bytes;
    m_speedWindow = window;
}

void CDnloadState::FreeBlockStates()
{
    m_blocks.clear();
    // Frees the memory as well; after this GetBlockStates is null and PrepareSave saves nothing.
    m_blocks.shrink_to_fit();
}
