#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include "port/HResult.h"

// The contract every downloader of an issue file keeps: the built-in ranged downloader,
// the streaming loader handed to players and the outside peer downloader.

// Identifiers of the interfaces and classes (kept as the classes' names on the bus and for plugins).
inline constexpr char LIBID_VXClientLib[] = "{16F12898-E527-41BD-BBFF-2AFD2A05B230}";
inline constexpr char IID_IFileDnLoader[] = "{398DEFB2-A181-47A0-8A1F-92891C1C4F3D}";
inline constexpr char IID__IFileDnLoaderEvents[] = "{693A8916-1C18-434A-814C-A40DDAD7C3C7}";
inline constexpr char CLSID_ZQNFileDnLoader[] = "{11DBCB15-78AC-4089-889F-7CEC201BA947}";
inline constexpr char CLSID_PeerFileDnLoader[] = "{12B3106A-D848-468A-9DED-1C93B3B44869}";

// Types of Init (lpParam).
inline constexpr std::uint32_t FILEDN_TYPE_DOWNLOAD = 1;
inline constexpr std::uint32_t FILEDN_TYPE_PARTIAL = 2;
inline constexpr std::uint32_t FILEDN_TYPE_COMPLETE = 3;

// Notification ids of Notify.
inline constexpr std::uint32_t FILEDN_NOTIFY_READWAIT = 16;
inline constexpr std::uint32_t FILEDN_NOTIFY_DATAREADY = 17;
inline constexpr std::uint32_t FILEDN_NOTIFY_FINISHED = 18;

// The answer of a sink to FILEDN_NOTIFY_READWAIT that cancels the Read.
inline constexpr HRESULT FILEDN_READWAIT_CANCEL = 1;

// Queries of QueryStatus: only the low 16 bits of dwFlags select one.
inline constexpr std::uint32_t FILEDN_STATUS_PROGRESS = 1;
inline constexpr std::uint32_t FILEDN_STATUS_SPEED = 2;
inline constexpr std::uint32_t FILEDN_STATUS_AVAILABLE = 3;
inline constexpr std::uint32_t FILEDN_STATUS_SOURCES = 4;
inline constexpr std::uint32_t FILEDN_STATUS_QUERY_MASK = 0xFFFF;

// QueryStatus buffers are little-endian unsigned 32-bit words; every query needs two.
inline constexpr std::uint32_t FILEDN_STATUS_WORD_SIZE = 4;
inline constexpr std::uint32_t FILEDN_STATUS_BUFFER_LEN = 2 * FILEDN_STATUS_WORD_SIZE;
// FILEDN_STATUS_PROGRESS: word 0 total length, word 1 bytes done.
// FILEDN_STATUS_SPEED: word 0 bytes per second.
// FILEDN_STATUS_AVAILABLE: in word 0 start, word 1 length; out word 1 contiguous bytes on disk.
// FILEDN_STATUS_SOURCES: word 0 number of sources.
inline constexpr std::size_t FILEDN_STATUS_WORD_TOTAL = 0;
inline constexpr std::size_t FILEDN_STATUS_WORD_DONE = 1;
inline constexpr std::size_t FILEDN_STATUS_WORD_SPEED = 0;
inline constexpr std::size_t FILEDN_STATUS_WORD_START = 0;
inline constexpr std::size_t FILEDN_STATUS_WORD_LENGTH = 1;
inline constexpr std::size_t FILEDN_STATUS_WORD_SOURCES = 0;

inline std::uint32_t FileDnGetStatusWord(const std::uint8_t* buffer, std::size_t index)
{
    const std::uint8_t* p = buffer + index * FILEDN_STATUS_WORD_SIZE;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void FileDnSetStatusWord(std::uint8_t* buffer, std::size_t index, std::uint32_t value)
{
    std::uint8_t* p = buffer + index * FILEDN_STATUS_WORD_SIZE;
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
    p[2] = std::uint8_t(value >> 16);
    p[3] = std::uint8_t(value >> 24);
}

// Kinds of a queued report.
inline constexpr std::uint32_t FILEDN_MSG_NOTIFY = 1;
inline constexpr std::uint32_t FILEDN_MSG_PROGRESS = 2;

// Message number of a report posted to the download control (WM_USER + 1103); the custom event type keeps it.
inline constexpr std::uint32_t WM_FILEDN_EVENT = 0x0400 + 1103;
static_assert(WM_FILEDN_EVENT == 0x84F);

// One report of a downloader waiting for delivery on the UI thread.
struct St_FileDnMsgBase {
    std::uint32_t type = 0; // FILEDN_MSG_NOTIFY or FILEDN_MSG_PROGRESS
    // FILEDN_MSG_NOTIFY
    std::uint32_t id = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    // FILEDN_MSG_PROGRESS
    std::uint32_t total = 0;
    std::uint32_t done = 0;
};

// The sink a downloader reports to (the download control). Called on any downloader thread,
// also on the thread inside Init or Read. Not reference counted by the built-in downloader.
class _IFileDnLoaderNotify {
public:
    virtual HRESULT Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2) = 0;
    virtual HRESULT OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress) = 0;

protected:
    ~_IFileDnLoaderNotify() = default;
};

// A listener of one URL; called on the UI thread only. Results are ignored by the caller.
class IFileDnLoaderCallback {
public:
    virtual std::int32_t Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2) = 0;
    virtual std::int32_t OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress) = 0;

protected:
    ~IFileDnLoaderCallback() = default;
};

// The downloader interface. Shared with outside players, so its lifetime is counted:
// the object deletes itself when Release drops the count to 0.
class IFileDnLoader {
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

    // lpParam: FILEDN_TYPE_DOWNLOAD in; FILEDN_TYPE_PARTIAL or FILEDN_TYPE_COMPLETE out.
    // bszLocalFile: the final file in; the file that holds (or will hold) the data out.
    virtual HRESULT Init(const QString& bszURL, std::uint32_t* lpParam, QString* bszLocalFile) = 0;
    virtual HRESULT Uninit() = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT AddToPriorityQueue(std::int32_t nPriority, std::uint32_t dwStartPos, std::uint32_t dwLen) = 0;
    virtual HRESULT ClearPriorityQueue(std::int32_t nPriority) = 0;
    // S_OK: the whole range is on disk; S_FALSE: *pdwAvailableLen contiguous bytes from dwStartPos are.
    virtual HRESULT CheckAvailable(std::uint32_t dwStartPos, std::uint32_t dwLen, std::uint32_t* pdwAvailableLen) = 0;
    virtual HRESULT GetLength(std::uint32_t* pnLen) = 0;
    // Blocks until the range is on disk; pBuffer is not written (the caller reads the file itself).
    virtual HRESULT Read(std::uint32_t dwNotifyID, std::uint32_t dwStartPos, std::uint32_t dwLen, std::uint8_t* pBuffer) = 0;
    // dwLen: length of pBuffer in bytes; below FILEDN_STATUS_BUFFER_LEN the answer is E_INVALIDARG.
    virtual HRESULT QueryStatus(std::uint32_t dwFlags, std::uint32_t dwLen, std::uint8_t* pBuffer) = 0;

protected:
    virtual ~IFileDnLoader() = default;
};
