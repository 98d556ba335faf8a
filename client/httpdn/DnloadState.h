#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "port/HResult.h"

// Block size of the built-in downloader.
inline constexpr std::uint32_t DNLOAD_BLOCK_SIZE = 262144;
// Blocks go to the file in writes of this size: far cheaper for the kernel than whole blocks.
inline constexpr std::uint32_t DNLOAD_WRITE_CHUNK = 65536;

// States of one block.
inline constexpr std::uint8_t DNBLOCK_EMPTY = 0;   // not on disk, not being fetched
inline constexpr std::uint8_t DNBLOCK_DONE = 1;    // on disk
inline constexpr std::uint8_t DNBLOCK_LOADING = 2; // a worker is fetching it

// Side files beside the final file.
inline constexpr char DNLOAD_PARTIAL_EXT[] = ".~fx";
inline constexpr char DNLOAD_STATE_EXT[] = ".sta";

// The ".sta" file: a 256-byte header, then one bit per block (least significant bit first).
inline constexpr std::uint32_t DNSTA_HEADER_SIZE = 256;
inline constexpr std::uint32_t DNSTA_VERSION = 1;
inline constexpr std::uint32_t DNSTA_MAGIC = 0x20061108;
inline constexpr std::uint32_t DNSTA_OFS_HEADER_SIZE = 0;
inline constexpr std::uint32_t DNSTA_OFS_VERSION = 4;
inline constexpr std::uint32_t DNSTA_OFS_MAGIC = 8;
inline constexpr std::uint32_t DNSTA_OFS_BLOCK_SIZE = 16;
inline constexpr std::uint32_t DNSTA_OFS_BLOCK_COUNT = 20;
inline constexpr std::uint32_t DNSTA_OFS_IDENTITY = 32; // 16 bytes
inline constexpr std::uint32_t DNSTA_OFS_STAMP = 48;    // 16 bytes: last-write FILETIME, size, 0
inline constexpr std::uint32_t DNSTA_IDENTITY_SIZE = 16;
inline constexpr std::uint32_t DNSTA_STAMP_SIZE = 16;

// Answers of CDnloadState::Open besides a failure.
inline constexpr HRESULT DNSTATE_OPEN_COMPLETE = 0; // every block is on disk under the final name
inline constexpr HRESULT DNSTATE_OPEN_NEEDED = 1;   // the working file is open for the download

// FILETIME: 100 ns steps from 1601-01-01, which lies this many seconds before 1970-01-01.
inline constexpr std::uint64_t DNLOAD_FILETIME_UNIX_EPOCH_SECONDS = 11644473600ULL;
inline constexpr std::uint64_t DNLOAD_FILETIME_TICKS_PER_SECOND = 10000000ULL;
inline constexpr std::uint64_t DNLOAD_NANOSECONDS_PER_FILETIME_TICK = 100;

// The FILETIME of a Unix time.
constexpr std::uint64_t DnloadFileTime(std::int64_t seconds, std::int64_t nanoseconds = 0)
{
    return static_cast<std::uint64_t>(seconds + static_cast<std::int64_t>(DNLOAD_FILETIME_UNIX_EPOCH_SECONDS))
        * DNLOAD_FILETIME_TICKS_PER_SECOND
        + static_cast<std::uint64_t>(nanoseconds) / DNLOAD_NANOSECONDS_PER_FILETIME_TICK;
}

// Speed meter: bytes are counted in windows of this many milliseconds.
inline constexpr std::uint32_t DNSPEED_WINDOW_MS = 4000;

// Bookkeeping of one download of the built-in downloader: block states, the partial file
// (final name + ".~fx") the blocks are written to, the resume file (final name + ".sta"),
// progress, speed and availability answers, and the rename of a complete partial file.
//
// Locking is the owner's: block states, CheckAvailable, QueryStatus and PickNextFreeBlock under
// its queue lock; WriteBlock and Save under its file lock. The speed meter guards itself.
class CDnloadState final {
public:
    // Millisecond tick count (wraps at 32 bits), for the speed meter.
    using TickSource = std::function<std::uint32_t()>;

    CDnloadState();
    explicit CDnloadState(TickSource ticks);
    ~CDnloadState(); // closes the partial file; does not save
    CDnloadState(const CDnloadState&) = delete;
    CDnloadState& operator=(const CDnloadState&) = delete;

    // DNSTATE_OPEN_NEEDED: the working file is open and locked; DNSTATE_OPEN_COMPLETE: every
    // block is on disk and the final file exists, nothing opened; otherwise the failure
    // (HRESULT_FROM_WIN32 of the system error, ERROR_SHARING_VIOLATION when another download
    // holds the partial file, also when it keeps a complete partial file from its rename).
    HRESULT Open(std::uint32_t fileLength, std::uint32_t blockSize, const QString& finalPath, std::uint32_t lastModifiedLow);

    // Writes one block at block × block size (bytes at most the block's real size) in writes of
    // DNLOAD_WRITE_CHUNK and adds the bytes to the speed meter. A failure means the bytes are not
    // on disk: the block must not be marked done.
    HRESULT WriteBlock(std::uint32_t block, const std::uint8_t* data, std::uint32_t bytes);

    // Closes the working file (and releases its lock). A later Save renames a complete one.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Writes the ".sta" file atomically and, once the working file is closed and every block is
    // done, renames it to the final path. Errors are traced and otherwise ignored.
    void Save();

    // Save in two steps, so the block states are read under the owner's queue lock and the
    // file written (and synced) after it is released, under the file lock alone.
    struct St_SaveData {
        QByteArray sta;
        bool complete = false;
    };
    St_SaveData PrepareSave() const;
    void CommitSave(const St_SaveData& data);

    // S_OK (whole range on disk), S_FALSE, E_INVALIDARG (range past the end) or E_UNEXPECTED (no block states).
    HRESULT CheckAvailable(std::uint32_t start, std::uint32_t length, std::uint32_t* available = nullptr) const;

    // The FILEDN_STATUS_* answers; len is the buffer length in bytes (E_INVALIDARG below two words).
    HRESULT QueryStatus(std::uint32_t flags, std::uint32_t len, std::uint8_t* buffer);

    // From position upwards, wrapping, the first DNBLOCK_EMPTY block becomes DNBLOCK_LOADING
    // and is stored in position: S_OK; none left: E_FAIL.
    HRESULT PickNextFreeBlock(std::uint32_t& position);

    void UpdateSpeed(std::int32_t bytes);

    // The block states (one byte per block), shared with the priority queues; null once freed.
    std::uint8_t* GetBlockStates() { return m_blocks.empty() ? nullptr : m_blocks.data(); }
    const std::uint8_t* GetBlockStates() const { return m_blocks.empty() ? nullptr : m_blocks.data(); }
    bool HasBlockStates() const { return !m_blocks.empty(); }
    void FreeBlockStates();

    std::uint32_t GetBlockSize() const { return m_blockSize; }
    std::uint32_t GetBlockCount() const { return m_blockCount; }
    std::uint32_t GetFileLength() const { return m_fileLength; }
    const QString& GetFinalPath() const { return m_finalPath; }
    // The file the blocks go to: the partial file, or the final file when resuming into it.
    const QString& GetWorkPath() const { return m_workPath; }

private:
    struct Stamp {
        std::uint64_t lastWrite = 0; // FILETIME
        std::uint32_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    HRESULT CheckResume();
    bool ReadSta(const QString& staPath, const Stamp& stamp);
    QByteArray BuildSta(const Stamp& stamp) const;
    void WriteSta(const QByteArray& sta) const;
    bool AllBlocksDone() const;
    // Renames a closed, complete working file to the final path: S_OK when the final file holds
    // the data, otherwise the failure (ERROR_SHARING_VIOLATION when another download holds it).
    HRESULT RenameComplete();
    std::uint32_t RealBlockSize(std::uint32_t block) const;
    static bool GetStamp(const QString& path, Stamp& stamp);

    int m_fd = -1; // working file, open for writing, with an exclusive lock
    std::uint32_t m_blockSize = 0;
    std::uint32_t m_blockCount = 0;
    std::uint32_t m_fileLength = 0;
    std::uint32_t m_identity[4] = {}; // Last-Modified low part, 0, file length, 0
    QString m_finalPath;
    QString m_workPath;
    std::vector<std::uint8_t> m_blocks;

    TickSource m_ticks;
    std::mutex m_speedLock;
    std::uint32_t m_speedWindow = 0;
    std::int32_t m_windowBytes = 0;
    std::int32_t m_average = 0;
};
