#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "client/httpdn/DnloadState.h"
#include "client/httpdn/FileDnLoader.h"
#include "client/httpdn/PriorityQueue.h"
#include "port/Event.h"
#include "port/HResult.h"
#include "port/TimedMutex.h"

class CDnloadWorker;

// Workers and queues of one download.
inline constexpr std::uint32_t DNLOAD_WORKER_COUNT = 3;
inline constexpr std::uint32_t DNLOAD_QUEUE_COUNT = 17;
inline constexpr std::uint32_t DNLOAD_URGENT_QUEUE = 16; // filled by Read
inline constexpr std::int32_t DNLOAD_MIN_PRIORITY = 0;
inline constexpr std::int32_t DNLOAD_MAX_PRIORITY = 15;

// Limits of the texts given to Init (fixed buffers of 260 characters with a terminator).
inline constexpr qsizetype DNLOAD_MAX_PATH = 259;
// The largest file length the downloader takes.
inline constexpr std::uint64_t DNLOAD_MAX_FILE_LENGTH = 2147483647;

// Run states of a worker.
inline constexpr std::int32_t DNWORKER_IDLE = 0;
inline constexpr std::int32_t DNWORKER_RUN = 1;
inline constexpr std::int32_t DNWORKER_PAUSE = 2;
inline constexpr std::int32_t DNWORKER_STOP = 3;
inline constexpr std::int32_t DNWORKER_ENDED = 4;

// Answer of DownloadBlock when the block arrived incomplete (fetched again).
inline constexpr HRESULT DNBLOCK_INCOMPLETE = 1;
// Attempts of one block before the worker ends with its error.
inline constexpr int DNLOAD_BLOCK_ATTEMPTS = 6;
// Attempts of one request while a proxy asks for authentication.
inline constexpr int DNLOAD_SEND_ATTEMPTS = 6;

// HTTP texts of the downloader.
inline constexpr char DNLOAD_USER_AGENT[] = "Lumapost-Http-Download";
inline constexpr char DNLOAD_PROTOCOLS[] = "http";
inline constexpr char DNLOAD_HEADER_ACCEPT[] = "Accept: */*";
inline constexpr char DNLOAD_HEADER_PROXY_KEEPALIVE[] = "Proxy-Connection: Keep-Alive";
inline constexpr char DNLOAD_HEADER_KEEPALIVE[] = "Connection: Keep-alive";
inline constexpr char DNLOAD_HEADER_NOCACHE[] = "Pragma: no-cache";
inline constexpr char DNLOAD_HEADER_PRIMING_RANGE[] = "Range:bytes=0-0";
inline constexpr char DNLOAD_RANGE_UNIT[] = "bytes";
inline constexpr int DNLOAD_HTTP_OK_FIRST = 200;
inline constexpr int DNLOAD_HTTP_OK_LAST = 299;
inline constexpr int DNLOAD_HTTP_PROXY_AUTH = 407;
inline constexpr int DNLOAD_DEFAULT_PROXY_PORT = 80;

// Time-outs of a download; tests and benchmarks may shorten them.
struct St_DnloadTimeouts {
    // Start delays of workers 0, 1 and 2.
    std::array<std::chrono::milliseconds, DNLOAD_WORKER_COUNT> workerDelay{
        std::chrono::milliseconds{0}, std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000}};
    // Read sends FILEDN_NOTIFY_READWAIT after this long without a finished block.
    std::chrono::milliseconds readWait{500};
    // Read gives up with the time-out error when none of its range arrived for this long.
    std::chrono::milliseconds readStall{60000};
    // Uninit waits this long for each worker; one that has not ended then is left running (traced).
    // It waits as long for the file when such a worker still holds it, and then leaves the state unsaved.
    std::chrono::milliseconds join{100000};
    // Connection set-up and the longest silence of a transfer (send and receive time-outs).
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{10000};
    // First pause before a failed block is fetched again; it doubles per attempt.
    std::chrono::milliseconds retryBackoff{50};

    // Test hooks. A pause of a worker before each block pick (stands in for a preemption there).
    std::chrono::milliseconds pickDelay{0};
    // Called on a worker that is about to end (no lock held), with the worker's result.
    std::function<void(HRESULT)> beforeWorkerEnd;
    // Called on a worker at its end, after the state bytes are built and before they are written.
    std::function<void()> beforeStateWrite;
};

// Proxy settings of the configuration that the downloader uses.
struct St_DnloadProxyConfig {
    bool UseProxy = false;
    QString ProxyServerName;
    std::uint32_t ProxyServerPort = 0;
    QString ProxyUserName;
    QString ProxyUserPassword;
    bool Authenticate = false; // not consulted by the downloader
};

// The client's own downloader of one file over HTTP: blocks of 262144 bytes over three
// connections, steered by sixteen priority queues and the urgent queue of Read.
class CHttpFileDnloaderMT final : public IFileDnLoader {
public:
    CHttpFileDnloaderMT(const CHttpFileDnloaderMT&) = delete;
    CHttpFileDnloaderMT& operator=(const CHttpFileDnloaderMT&) = delete;

    // IFileDnLoader. The last Release of a download that was never uninitialised does its Uninit
    // first; a worker left running holds a reference of its own until it ends.
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT Init(const QString& bszURL, std::uint32_t* lpParam, QString* bszLocalFile) override;
    HRESULT Uninit() override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT AddToPriorityQueue(std::int32_t nPriority, std::uint32_t dwStartPos, std::uint32_t dwLen) override;
    HRESULT ClearPriorityQueue(std::int32_t nPriority) override;
    HRESULT CheckAvailable(std::uint32_t dwStartPos, std::uint32_t dwLen, std::uint32_t* pdwAvailableLen) override;
    HRESULT GetLength(std::uint32_t* pnLen) override;
    HRESULT Read(std::uint32_t dwNotifyID, std::uint32_t dwStartPos, std::uint32_t dwLen, std::uint8_t* pBuffer) override;
    HRESULT QueryStatus(std::uint32_t dwFlags, std::uint32_t dwLen, std::uint8_t* pBuffer) override;

    void SetProxy(bool useProxy, const QString& proxy, const QString& user, const QString& password);
    void SetTimeouts(const St_DnloadTimeouts& timeouts) { m_timeouts = timeouts; }

    // The HTTP status and reason phrase of worker 0's HEAD reply after a failed Init (0 and empty
    // when no reply came), and the length it gave; for messages to a user.
    long SetupHttpStatus() const { return m_setupStatus; }
    const QString& SetupHttpReason() const { return m_setupReason; }
    std::uint64_t SetupContentLength() const { return m_setupLength; }

private:
    // The workers call back through these; nothing else does.
    friend class CDnloadWorker;
    friend struct DnloadTestAccess;
    friend HRESULT CreateHttpFileDnloader(_IFileDnLoaderNotify*, const St_DnloadProxyConfig&, IFileDnLoader**,
                                          const St_DnloadTimeouts&);

    enum class PickAnswer { Picked, Busy, Nothing };

    explicit CHttpFileDnloaderMT(_IFileDnLoaderNotify* sink);
    ~CHttpFileDnloaderMT() override;

    HRESULT DnloadInit();
    void StartWorker(std::uint32_t index, std::uint32_t firstBlock);
    void StopAndJoinWorkers();
    void AddRangeToQueue(std::uint32_t start, std::uint32_t queue, std::uint32_t length);
    bool AnyWorkerRunning() const;
    std::uint32_t DoneBlocksInRange(std::uint32_t start, std::uint32_t length) const;
    void ReportProgress();
    // A report to the sink, made only while reports are open (from a successful Init to Uninit),
    // so a worker left running never calls a sink that its owner may have freed.
    HRESULT NotifySink(std::uint32_t id, std::uint32_t param1, std::uint32_t param2);
    void CloseReports();
    // Writes the state file: the bytes are built under both locks, written under the file lock only.
    void SaveState(bool atWorkerEnd);
    // The same with the file lock held by the caller.
    void SaveStateLocked(bool atWorkerEnd);

    // Worker callbacks. A block that cannot be written ends the whole download with the error.
    HRESULT OnBlockData(const std::uint8_t* buffer, std::uint32_t block, std::uint32_t bytes);
    bool MarkBlock(std::uint32_t block, bool done);
    // A block a worker picked and never finished (an exception left its fetch) is free again.
    void ReleaseLoadingBlock(std::uint32_t block);
    PickAnswer PickNextBlock(std::uint32_t& current, port::Event& wake);
    void WakeWorkers();
    void OnWorkerSetup(HRESULT hr);
    // A worker stopped in its start delay makes no report of its own.
    void OnWorkerEnd(HRESULT result, bool stoppedInDelay);
    // FILEDN_NOTIFY_FINISHED's result for the last worker's own result.
    HRESULT FinishedResult(HRESULT result) const;
    // The error that ended the whole download (a failed write), or S_OK.
    HRESULT FatalError() const { return m_fatalError.load(); }

    const QString& Url() const { return m_url; }
    std::uint32_t BlockSize() const { return m_blockSize; }
    std::uint32_t FileLength() const { return m_fileLength; }
    bool UseProxy() const { return m_useProxy; }
    const QString& ProxyText() const { return m_proxy; }
    const QString& ProxyUser() const { return m_proxyUser; }
    const QString& ProxyPassword() const { return m_proxyPassword; }
    const St_DnloadTimeouts& Timeouts() const { return m_timeouts; }

    std::atomic<std::int32_t> m_refCount{1};
    _IFileDnLoaderNotify* m_sink = nullptr; // not owned
    QString m_url;
    QString m_localFile;
    std::uint32_t m_blockSize = 0;
    std::uint32_t m_fileLength = 0;
    std::uint32_t m_blockCount = 0;
    std::vector<std::unique_ptr<CPriorityQueue>> m_queues;
    mutable std::recursive_mutex m_queueLock;
    // Timed: Uninit's wait for a worker stuck in a write is bounded.
    port::TimedMutex m_fileLock;
    port::Event m_blockDone{false};
    port::Event m_workerEvent{false};
    CDnloadState m_state;
    // Workers that were started and have not ended or failed their set-up.
    std::atomic<std::int32_t> m_liveWorkers{0};
    std::atomic<HRESULT> m_setupResult{E_FAIL};
    std::atomic<HRESULT> m_fatalError{S_OK};
    // The failure of the last worker that ended with one (S_OK while none did).
    std::atomic<HRESULT> m_lastWorkerError{S_OK};
    // A worker that passed its set-up ended and its download's end is still to be reported.
    std::atomic<bool> m_endPending{false};
    // Reports go out only for a download that Init has opened and Uninit has not closed; they are
    // made under the sink lock, under which Uninit closes them.
    std::atomic<bool> m_reportEnd{false};
    std::recursive_mutex m_sinkLock;
    // Progress reports go out one at a time and never go backwards.
    std::mutex m_progressLock;
    std::uint32_t m_reportedDone = 0;
    long m_setupStatus = 0;
    QString m_setupReason;
    std::uint64_t m_setupLength = 0;
    std::vector<std::unique_ptr<CDnloadWorker>> m_workers;
    bool m_useProxy = false;
    QString m_proxy;
    QString m_proxyUser;
    QString m_proxyPassword;
    St_DnloadTimeouts m_timeouts;
};

// Creates the built-in downloader reporting to sink (may be null), with the configured proxy.
HRESULT CreateHttpFileDnloader(_IFileDnLoaderNotify* sink, const St_DnloadProxyConfig& proxy, IFileDnLoader** ppLoader,
                               const St_DnloadTimeouts& timeouts = {});

// The proxy text "server:port" built from the configuration's server name and port.
QString MakeDnloadProxyText(const QString& serverName, std::uint32_t port);
