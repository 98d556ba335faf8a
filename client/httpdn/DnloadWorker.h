#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include <QByteArray>
#include <QString>
#include <curl/curl.h>

#include "port/Event.h"
#include "port/HResult.h"

class CHttpFileDnloaderMT;

// One connection of a download and the thread that serves it: a libcurl easy handle reused
// (keep-alive) for the HEAD, the priming GET and every block.
class CDnloadWorker final {
public:
    CDnloadWorker(CHttpFileDnloaderMT& owner, std::uint32_t index);
    ~CDnloadWorker(); // joins the thread
    CDnloadWorker(const CDnloadWorker&) = delete;
    CDnloadWorker& operator=(const CDnloadWorker&) = delete;

    // Creates the thread; it starts fetching at firstBlock after the delay (or at once on Start).
    void Launch(std::uint32_t firstBlock, std::chrono::milliseconds startDelay);
    bool HasThread() const { return m_thread.joinable(); }
    // Asks the thread to end: aborts a transfer in progress and any wait.
    void RequestStop();
    // The first half of RequestStop: the run state only (wake-ups then pass this worker by).
    void MarkStopping();
    // Waits for the thread's end and joins it; false when it did not end within the time-out
    // (the thread is then still running and not joined).
    bool Join(std::chrono::milliseconds timeout);
    // Lets a thread that did not end run on alone: true when it runs on, and then frees this
    // object at its end and releases a reference of its owner, which the caller took for it;
    // false when it ended meanwhile (the caller frees this object, and nothing is released).
    bool Detach();

    std::int32_t RunState() const { return m_runState.load(); }
    // Sets the state unless the worker is stopping or has ended; false when it did not.
    bool SetRunStateIfActive(std::int32_t state);
    port::Event& WakeEvent() { return m_wake; }

    std::uint64_t ContentLength() const { return m_contentLength; }
    std::uint64_t LastModified() const { return m_lastModified; }
    // Status and reason phrase of the HEAD reply (0 and empty when none came).
    long HeadStatus() const { return m_headStatus; }
    const QString& HeadReason() const { return m_headReason; }

private:
    enum class Request { Head, Priming, Block };

    struct Reply {
        long status = 0;
        QByteArray reason;
        bool hasContentLength = false;
        std::uint64_t contentLength = 0;
        bool hasContentRange = false;
        QByteArray contentRange;
        QByteArray lastModified;
    };

    void Run();
    // stoppedInDelay: the worker was stopped before it began (it leaves without a report).
    void RunLoop(HRESULT& result, bool& stoppedInDelay);
    // Waits until the worker is woken or asked to stop; false on a stop.
    bool WaitForWake();
    HRESULT DnloadInit();
    HRESULT DownloadBlock(std::uint32_t block);
    // Performs one request; 407 from the configured proxy is answered with its user and password.
    CURLcode SendRequest(Request kind, const QByteArray& range);
    CURLcode Perform(Request kind);
    HRESULT SetupHandle();
    void SetHeaders(const QByteArray& range);
    bool WaitBackoff(int attempt);
    bool ShouldAbort() const;
    void LowerPriority();

    // Where a reply stands against the block that was asked for.
    enum class BlockReply { Good, NotSent, BadStatus, NoContentRange, WrongStart };
    BlockReply CheckBlockReply(std::int64_t& start) const;
    static std::int64_t ParseContentRangeStart(const QByteArray& value);

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static int ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CHttpFileDnloaderMT& m_owner;
    const std::uint32_t m_index;
    std::thread m_thread;
    int m_threadId = 0;
    std::chrono::milliseconds m_startDelay{0};
    port::Event m_wake{true};   // set while the worker is meant to run
    port::Event m_stop{true};   // set when the owner asks the thread to end
    port::Event m_ended{true};  // set as the thread's last step
    // Set by the second of Detach and the thread's end: a thread that finds it set owns this object.
    std::atomic<bool> m_handedOver{false};
    std::atomic<std::int32_t> m_runState{0};
    std::uint32_t m_firstBlock = 0;
    std::uint32_t m_blockSize = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;

    // libcurl handle and the state of the transfer in progress.
    struct CurlDeleter {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<CURL, CurlDeleter> m_curl;
    std::unique_ptr<curl_slist, SlistDeleter> m_headers;
    bool m_proxyCredentialsSet = false;
    Request m_request = Request::Head;
    Reply m_reply;
    std::uint32_t m_position = 0;  // byte position of the block being fetched
    std::uint32_t m_wanted = 0;    // bytes of that block
    std::uint32_t m_received = 0;  // bytes of it in the buffer
    std::uint32_t m_ignoredBody = 0;
    bool m_cut = false;            // the transfer was ended on purpose once enough had arrived
    bool m_rejected = false;       // the reply was refused before its body was taken
    std::uint32_t m_lastError = 0; // WinInet error of the last failed step (0 = none)

    std::uint64_t m_contentLength = 0;
    std::uint64_t m_lastModified = 0; // FILETIME
    long m_headStatus = 0;
    QString m_headReason;
};
