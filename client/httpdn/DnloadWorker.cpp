/*
 * Runs one download thread of CHttpFileDnloaderMT. Launch allocates a block buffer and starts Run,
 * which lowers the thread's priority, runs RunLoop inside catch-all handlers, reports the result
 * to the owner and, when Detach handed the worker over, deletes itself. RunLoop waits out an
 * optional start delay, then DnloadInit builds a libcurl handle and sends a HEAD and a one-byte
 * priming request. After that it loops: wait to be woken, pick a block from the owner, fetch it
 * with a Range request, hand a full block to the owner, and retry failures with exponential
 * backoff. Stops go through m_runState and the stop event; the progress callback aborts a running
 * transfer once either is set.
 */
#include "client/httpdn/DnloadWorker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <QByteArrayList>
#include <sys/resource.h>
#include <unistd.h>

#include "client/core/btrace.h"
#include "client/httpdn/aHttpDnld.h"
#include "port/WinInetErrors.h"

namespace {

// An error page of a block request is read up to this size so the connection can be kept.
constexpr std::uint32_t kMaxIgnoredBody = 65536;
// libcurl's receive buffer.
constexpr long kReceiveBufferSize = 131072;
constexpr long kMaxRedirects = 10;
// Below-normal priority: one nice step above the process's.
constexpr int kBelowNormalStep = 1;
// No failed block yet, so the first failure counts as attempt 1.
constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;
constexpr long kMillisecondsPerSecond = 1000;

bool IsSuccessStatus(long status)
{
    return status >= DNLOAD_HTTP_OK_FIRST && status <= DNLOAD_HTTP_OK_LAST;
}

// The URL as the framework's parser canonicalises it in browser mode: only spaces (and bytes
// that cannot stand in a request line) are encoded.
QByteArray EncodeUrl(const QString& url)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = url.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        // Each byte of a non-ASCII UTF-8 character is encoded on its own: "a b" → "a%20b" and "é"
        // → "%C3%A9". Existing %XX sequences are left as they are, so nothing is encoded twice.
        if (byte == ' ' || byte >= 0x80) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

QByteArray Trimmed(const char* data, std::size_t size)
{
    // Strips surrounding whitespace, including the CRLF that ends each header line.
    return QByteArray(data, static_cast<qsizetype>(size)).trimmed();
}

} // namespace

CDnloadWorker::CDnloadWorker(CHttpFileDnloaderMT& owner, std::uint32_t index)
    : m_owner(owner)
    , m_index(index)
{
}

CDnloadWorker::~CDnloadWorker()
{
    // The owner joins or detaches the thread first; this is the last guard.
    if (m_thread.joinable()) {
        // Wakes a thread that is waiting, so the join below can return.
        RequestStop();
        m_thread.join();
    }
}

void CDnloadWorker::Launch(std::uint32_t firstBlock, std::chrono::milliseconds startDelay)
{
    m_firstBlock = firstBlock;
    m_startDelay = startDelay;
    // Read once; DownloadBlock and the buffer both rely on this size.
    m_blockSize = m_owner.BlockSize();
    // Left uninitialised: only the m_received bytes the write callback copies are ever read.
    m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(m_blockSize);
    m_thread = std::thread(&CDnloadWorker::Run, this);
}

void CDnloadWorker::MarkStopping()
{
    // Unlike RequestStop, it sets no event. A running transfer is aborted through ShouldAbort, but
    // a thread asleep in a wait sleeps on until an event is set.
    m_runState.store(DNWORKER_STOP);
}

void CDnloadWorker::RequestStop()
{
    m_runState.store(DNWORKER_STOP);
    // The stop event is never reset, so every later wait ends at once.
    m_stop.Set();
    m_wake.Set();
}

bool CDnloadWorker::Join(std::chrono::milliseconds timeout)
{
    if (!m_thread.joinable())
        return true;
    // m_ended is set at the end of Run. On timeout the thread stays joinable, so the owner can
    // still Detach it.
    if (!m_ended.Wait(timeout))
        return false;
    m_thread.join();
    return true;
}

bool CDnloadWorker::Detach()
{
    if (!m_thread.joinable())
        return false;
    m_thread.detach();
    // Pairs with the exchange at the end of Run: whichever comes second sees true. True here means
    // the thread is still running and will delete this worker; false means it already ended and
    // the caller still frees the worker.
    return !m_handedOver.exchange(true);
}

bool CDnloadWorker::SetRunStateIfActive(std::int32_t state)
{
    std::int32_t current = m_runState.load();
    // compare_exchange_weak reloads current on failure, so a concurrent change to STOP or ENDED
    // ends the loop with false and is never overwritten.
    while (current != DNWORKER_STOP && current != DNWORKER_ENDED) {
        if (m_runState.compare_exchange_weak(current, state))
            return true;
    }
    return false;
}

void CDnloadWorker::LowerPriority()
{
    const auto tid = static_cast<id_t>(m_threadId);
    // getpriority can return -1 as a real value, so errno is cleared and tested instead. With
    // PRIO_PROCESS and a thread id, Linux changes just this thread; a failing setpriority is
    // ignored.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, current + kBelowNormalStep);
}

void CDnloadWorker::Run()
{
    CTraceThread traceThread;
    // Needed before LowerPriority and for every trace line.
    m_threadId = static_cast<int>(gettid());
    LowerPriority();
    HRESULT result = S_OK;
    bool stoppedInDelay = false;
    try {
        RunLoop(result, stoppedInDelay);
    } catch (CExceptionBase* e) {
        if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
            log->LogException(e, __FILE__, __LINE__); // deletes it
        else
            e->Delete();
        result = E_FAIL;
    } catch (const std::exception& e) {
        TraceCall(__FILE__, __LINE__, "InnerThd(%x): exception: %s\n", m_threadId, e.what());
        if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
            log->LogException(nullptr, __FILE__, __LINE__); // with the call stack
        result = E_FAIL;
    } catch (...) {
        if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
            log->LogException(nullptr, __FILE__, __LINE__);
        result = E_FAIL;
    }
    // The header list and handle are freed on this thread before the state reads ENDED and the
    // owner hears of the end.
    m_headers.reset();
    m_curl.reset();
    // Set before the hook and OnWorkerEnd, so SetRunStateIfActive can no longer change the state.
    m_runState.store(DNWORKER_ENDED);
    try {
        if (const auto& hook = m_owner.Timeouts().beforeWorkerEnd)
            hook(result);
        m_owner.OnWorkerEnd(result, stoppedInDelay);
    } catch (...) {
        TraceCall(__FILE__, __LINE__, "InnerThd(%x): exception at the end of the worker\n", m_threadId);
    }
    // Releases Join. After this line the worker touches only m_handedOver and, when handed over,
    // itself.
    m_ended.Set();
    if (m_handedOver.exchange(true)) {
        // Left running by the owner's Uninit: nobody else frees this worker, and the owner lives
        // until the reference taken for this thread goes.
        CHttpFileDnloaderMT& owner = m_owner;
        // The owner reference was copied first, because m_owner goes with the delete.
        delete this;
        owner.Release();
    }
}

// True only when the wake event, the first in the list, ended the wait and no stop was marked.
bool CDnloadWorker::WaitForWake()
{
    // The stop event is never reset: a stop is seen whatever reset the wake event meanwhile.
    return port::Event::WaitAny({&m_wake, &m_stop}) == 0 && RunState() != DNWORKER_STOP;
}

void CDnloadWorker::RunLoop(HRESULT& result, bool& stoppedInDelay)
{
    // Staggered start: a wake or stop ends the delay early. The worker gives up here only if it
    // was woken while stopped or ended, and then makes no handle and never calls OnWorkerSetup.
    if (m_startDelay.count() > 0) {
        const bool woke = port::Event::WaitAny({&m_wake, &m_stop}, m_startDelay) != port::Event::kTimeout;
        const std::int32_t state = RunState();
        if (woke && (state == DNWORKER_STOP || state == DNWORKER_ENDED)) {
            stoppedInDelay = true;
            return;
        }
    }

    // OnWorkerSetup is called exactly once on either path below.
    const HRESULT setup = DnloadInit();
    if (FAILED(setup)) {
        TraceCall(__FILE__, __LINE__, "InnerThd(%x): DnloadInit Failed: %08x(%d)\n", m_threadId, setup,
                  static_cast<int>(m_headStatus));
        result = setup;
        m_owner.OnWorkerSetup(setup);
        return;
    }
    m_owner.OnWorkerSetup(S_OK);

    // current then holds each block PickNextBlock chose, so the next search starts from there.
    std::uint32_t current = m_firstBlock;
    std::uint32_t failedBlock = kNoBlock;
    int attempts = 0;
    result = S_OK;
    while (WaitForWake()) {
        // A fatal error from any worker ends this one with that error, and it is checked before
        // the state so paused workers end too.
        if (FAILED(m_owner.FatalError())) {
            result = m_owner.FatalError(); // also for a paused or not yet started worker
            break;
        }
        // Not running (paused or not started): sleep until woken. The check after the reset
        // catches a Start that set the event just before it.
        if (RunState() != DNWORKER_RUN) {
            m_wake.Reset();
            if (RunState() == DNWORKER_RUN)
                m_wake.Set(); // Start came between the test and the reset
            continue;
        }
        // An optional pause before each pick; a stop cuts it short.
        if (const auto delay = m_owner.Timeouts().pickDelay; delay.count() > 0)
            m_stop.Wait(delay);
        // Nothing means no block is left and the worker ends with S_OK; Busy goes back to waiting.
        const auto answer = m_owner.PickNextBlock(current, m_wake);
        if (answer == CHttpFileDnloaderMT::PickAnswer::Nothing) {
            result = S_OK;
            break;
        }
        if (answer == CHttpFileDnloaderMT::PickAnswer::Busy)
            continue; // the wake event was reset under the queue lock; a stop still ends the wait
        HRESULT hr = S_OK;
        try {
            hr = DownloadBlock(current);
        } catch (...) {
            // A block whose fetch leaves by an exception does not stay "loading" for the others.
            m_owner.ReleaseLoadingBlock(current);
            throw;
        }
        // Only S_OK counts; any other answer, even a success code, takes the failure path.
        if (hr == S_OK) {
            result = S_OK;
            attempts = 0;
            failedBlock = kNoBlock;
            continue;
        }
        // The block is handed back with MarkBlock(..., false) and the other workers are woken so
        // one of them can take it.
        m_owner.MarkBlock(current, false);
        m_owner.WakeWorkers();
        result = hr;
        if (RunState() == DNWORKER_STOP)
            break;
        if (FAILED(m_owner.FatalError())) {
            result = m_owner.FatalError();
            break;
        }
        // Counts consecutive failures of the same block: 7, 7, 7 give 1, 2, 3, while 7 then 8
        // starts again at 1. A success resets both.
        attempts = current == failedBlock ? attempts + 1 : 1;
        failedBlock = current;
        if (attempts >= DNLOAD_BLOCK_ATTEMPTS) {
            // An incomplete reply reports the transport error saved in m_lastError, such as
            // ERROR_INTERNET_CONNECTION_ABORTED for a short body.
            if (hr == DNBLOCK_INCOMPLETE)
                result = m_lastError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(m_lastError) : E_FAIL;
            TraceCall(__FILE__, __LINE__, "InnerThd(%x): block %u failed %d times: %08x\n", m_threadId, current,
                      attempts, result);
            break;
        }
        if (!WaitBackoff(attempts))
            break;
    }
}

bool CDnloadWorker::WaitBackoff(int attempt)
{
    // retryBackoff × 2^(attempt − 1): attempt 1 waits ×1, 2 waits ×2, 3 waits ×4. The exponent is
    // capped at DNLOAD_BLOCK_ATTEMPTS.
    const auto delay = m_owner.Timeouts().retryBackoff * (1 << std::min(attempt - 1, DNLOAD_BLOCK_ATTEMPTS));
    // A stop during the wait returns false and ends the loop.
    return !m_stop.Wait(delay);
}

bool CDnloadWorker::ShouldAbort() const
{
    // Read by libcurl's progress callback on this thread, and between proxy authentication rounds.
    return m_runState.load() == DNWORKER_STOP || FAILED(m_owner.FatalError());
}

HRESULT CDnloadWorker::SetupHandle()
{
    m_curl.reset(curl_easy_init());
    if (!m_curl)
        return E_OUTOFMEMORY;
    CURL* curl = m_curl.get();
    const St_DnloadTimeouts& timeouts = m_owner.Timeouts();
    // The receive timeout rounded up to whole seconds, at least 1: 2500 ms gives 3 s. A transfer
    // slower than 1 byte/s for that long fails.
    const long lowSpeedSeconds =
        std::max(1L, static_cast<long>((timeouts.receive.count() + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond));

    // libcurl then uses no signals for its timeouts, which matters in a multi-threaded process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, DNLOAD_PROTOCOLS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, DNLOAD_PROTOCOLS);
    // Redirects are followed up to 10 times, and only to DNLOAD_PROTOCOLS.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, DNLOAD_USER_AGENT);
    // The send timeout serves as the connect timeout.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.send.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CDnloadWorker::HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CDnloadWorker::WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CDnloadWorker::ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // The transfer-info callback runs only with progress enabled, and that callback is how stops
    // abort a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Without the configured proxy the connection is direct: no proxy from the environment either.
    const QByteArray proxy = m_owner.UseProxy() ? m_owner.ProxyText().toUtf8() : QByteArray("");
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    return S_OK;
}

void CDnloadWorker::SetHeaders(const QByteArray& range)
{
    curl_slist* list = nullptr;
    for (const char* header : {DNLOAD_HEADER_ACCEPT, DNLOAD_HEADER_PROXY_KEEPALIVE, DNLOAD_HEADER_KEEPALIVE,
                               DNLOAD_HEADER_NOCACHE}) {
        list = curl_slist_append(list, header);
    }
    if (!range.isEmpty())
        list = curl_slist_append(list, range.constData());
    // The new list is set before the old one is freed, so the handle never points at a freed list.
    curl_easy_setopt(m_curl.get(), CURLOPT_HTTPHEADER, list);
    m_headers.reset(list);
}

HRESULT CDnloadWorker::DnloadInit()
{
    m_headStatus = 0;
    m_headReason.clear();
    const QByteArray url = EncodeUrl(m_owner.Url());
    // Parsed and read back through libcurl's URL API. A URL that fails to parse, or has no host,
    // gives E_FAIL. CURLU_NON_SUPPORT_SCHEME accepts any scheme here, and the protocol options
    // decide later.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
    if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return E_FAIL;
    char* host = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return E_FAIL;
    // The host is only checked for presence.
    curl_free(host);
    char* full = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
        return E_FAIL;
    const QByteArray canonical(full);
    curl_free(full);

    const HRESULT hr = SetupHandle();
    if (FAILED(hr))
        return hr;
    curl_easy_setopt(m_curl.get(), CURLOPT_URL, canonical.constData());

    // A transport failure returns the mapped code Perform saved in m_lastError.
    CURLcode rc = SendRequest(Request::Head, {});
    if (rc != CURLE_OK)
        return HRESULT_FROM_WIN32(m_lastError);
    m_headStatus = m_reply.status;
    m_headReason = QString::fromLatin1(m_reply.reason);
    // A status outside the success range fails setup with E_FAIL; the status stays in m_headStatus
    // for the trace.
    if (!IsSuccessStatus(m_reply.status))
        return E_FAIL;
    // No usable Content-Length gives 0.
    m_contentLength = m_reply.hasContentLength ? m_reply.contentLength : 0;
    m_lastModified = 0;
    if (!m_reply.lastModified.isEmpty()) {
        // curl_getdate answers -1 for a date it cannot read, and m_lastModified then stays 0.
        const time_t seconds = curl_getdate(m_reply.lastModified.constData(), nullptr);
        if (seconds >= 0)
            m_lastModified = DnloadFileTime(seconds);
    }

    // WriteCallback cuts the body after one byte; only the transport result is checked, not the
    // status.
    rc = SendRequest(Request::Priming, DNLOAD_HEADER_PRIMING_RANGE);
    if (rc != CURLE_OK)
        return HRESULT_FROM_WIN32(m_lastError);
    return S_OK;
}

CURLcode CDnloadWorker::SendRequest(Request kind, const QByteArray& range)
{
    SetHeaders(range);
    CURLcode rc = CURLE_OK;
    for (int attempt = 0; attempt < DNLOAD_SEND_ATTEMPTS; ++attempt) {
        rc = Perform(kind);
        // Repeats only on a 407 with a proxy configured; any other status or a transport error is
        // returned at once.
        if (rc != CURLE_OK || m_reply.status != DNLOAD_HTTP_PROXY_AUTH || !m_owner.UseProxy() || ShouldAbort())
            return rc;
        // Proxy credentials go on the handle once, with CURLAUTH_ANY, and stay for every later
        // request.
        if (!m_proxyCredentialsSet) {
            const QByteArray user = m_owner.ProxyUser().toUtf8();
            const QByteArray password = m_owner.ProxyPassword().toUtf8();
            curl_easy_setopt(m_curl.get(), CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
            // libcurl keeps its own copies of string options, so the temporaries may go.
            curl_easy_setopt(m_curl.get(), CURLOPT_PROXYUSERNAME, user.constData());
            curl_easy_setopt(m_curl.get(), CURLOPT_PROXYPASSWORD, password.constData());
            m_proxyCredentialsSet = true;
        }
    }
    return rc; // still 407: the caller sees the status
}

CURLcode CDnloadWorker::Perform(Request kind)
{
    CURL* curl = m_curl.get();
    m_request = kind;
    // Per-request state is reset so every callback starts fresh.
    m_reply = {};
    m_received = 0;
    m_ignoredBody = 0;
    m_cut = false;
    m_rejected = false;
    m_lastError = ERROR_SUCCESS;
    if (kind == Request::Head) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        // NOBODY persists on the handle, so non-HEAD requests switch back to GET explicitly.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    CURLcode rc = curl_easy_perform(curl);
    // A write callback returning less than it was given ends with CURLE_WRITE_ERROR. When it
    // stopped on purpose (cut or rejected), the transfer counts as done and the caller judges the
    // status and m_received.
    if (rc == CURLE_WRITE_ERROR && (m_cut || m_rejected))
        rc = CURLE_OK;
    if (rc != CURLE_OK)
        m_lastError = port::WinInetErrorFromCurl(rc);
    return rc;
}

std::int64_t CDnloadWorker::ParseContentRangeStart(const QByteArray& value)
{
    // "bytes 262144-524287/600000" gives 262144. A missing unit or no digits gives 0; an optional
    // sign is accepted.
    const qsizetype unit = value.indexOf(DNLOAD_RANGE_UNIT);
    if (unit < 0)
        return 0;
    qsizetype i = unit + static_cast<qsizetype>(std::strlen(DNLOAD_RANGE_UNIT));
    while (i < value.size() && value[i] == ' ')
        ++i;
    qsizetype end = i;
    if (end < value.size() && (value[end] == '-' || value[end] == '+'))
        ++end;
    while (end < value.size() && value[end] >= '0' && value[end] <= '9')
        ++end;
    bool ok = false;
    const std::int64_t start = value.mid(i, end - i).toLongLong(&ok);
    return ok ? start : 0;
}

CDnloadWorker::BlockReply CDnloadWorker::CheckBlockReply(std::int64_t& start) const
{
    // Status 0 means no status line was parsed.
    if (m_reply.status == 0)
        return BlockReply::NotSent;
    if (!IsSuccessStatus(m_reply.status))
        return BlockReply::BadStatus;
    if (!m_reply.hasContentRange)
        return BlockReply::NoContentRange;
    start = ParseContentRangeStart(m_reply.contentRange);
    // The reply must begin exactly at the requested position.
    if (start != static_cast<std::int64_t>(m_position))
        return BlockReply::WrongStart;
    return BlockReply::Good;
}

HRESULT CDnloadWorker::DownloadBlock(std::uint32_t block)
{
    const std::uint32_t length = m_owner.FileLength();
    // A 600000-byte file's block 2 starts at 524288 and wants 75712 bytes.
    m_position = block * m_blockSize;
    m_wanted = std::min(m_blockSize, length - m_position);
    // A whole block is asked for, also for the last one.
    const std::uint64_t last = static_cast<std::uint64_t>(m_position) + m_blockSize - 1;
    const QByteArray range = QByteArray("Range:bytes=") + QByteArray::number(m_position) + '-' + QByteArray::number(last);

    const CURLcode rc = SendRequest(Request::Block, range);
    std::int64_t start = -1;
    const BlockReply reply = CheckBlockReply(start);
    if (reply != BlockReply::Good) {
        // Not sent while stopping: abandoned quietly, with no error recorded.
        if (reply == BlockReply::NotSent && ShouldAbort())
            return DNBLOCK_INCOMPLETE; // abandoned
        std::uint32_t error = ERROR_SUCCESS;
        switch (reply) {
        case BlockReply::NotSent:
            // A transport error keeps its mapped code; a transfer that completed without a status
            // line gets ERROR_HTTP_INVALID_SERVER_RESPONSE.
            error = rc != CURLE_OK ? m_lastError : ERROR_HTTP_INVALID_SERVER_RESPONSE;
            if (rc == CURLE_OK || rc == CURLE_GOT_NOTHING || rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_RECV_ERROR)
                TraceCall(__FILE__, __LINE__, "ReadResponseHeader error %d\r\n", error); // sent, but no status came
            break;
        // The error stays ERROR_SUCCESS, so E_FAIL is returned.
        case BlockReply::BadStatus:
            TraceCall(__FILE__, __LINE__, "Failed to SetHttpFilePointer %d\r\n", static_cast<int>(m_reply.status));
            break;
        case BlockReply::NoContentRange:
            error = ERROR_HTTP_HEADER_NOT_FOUND;
            break;
        case BlockReply::WrongStart:
            TraceCall(__FILE__, __LINE__, "Failed to SetHttpFilePointer %d", static_cast<int>(start));
            // Returns without touching m_lastError.
            return E_FAIL;
        case BlockReply::Good:
            break;
        }
        m_lastError = error;
        TraceCall(__FILE__, __LINE__, "Failed to SetHttpFilePointer errcode %d", error);
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // Only a full block goes to the owner, whose answer is returned as it is.
    if (m_received == m_wanted)
        return m_owner.OnBlockData(m_buffer.get(), block, m_received);
    if (m_lastError == ERROR_SUCCESS)
        m_lastError = ERROR_INTERNET_CONNECTION_ABORTED; // the reply ended short
    return DNBLOCK_INCOMPLETE;
}

std::size_t CDnloadWorker::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& worker = *static_cast<CDnloadWorker*>(self);
    // Called once per header line, status lines of every reply in a chain included; returning
    // bytes lets libcurl go on.
    const std::size_t bytes = size * count;
    const QByteArray line = Trimmed(data, bytes);
    if (line.startsWith("HTTP/")) {
        // A new reply (after a redirect, a 1xx or an authentication round).
        worker.m_reply = {};
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2)
            worker.m_reply.status = fields[1].toLong();
        // Skips both fields and their two spaces: "HTTP/1.1 206 Partial Content" gives "Partial
        // Content".
        if (fields.size() >= 3)
            worker.m_reply.reason = line.mid(fields[0].size() + fields[1].size() + 2).trimmed();
        return bytes;
    }
    const qsizetype colon = line.indexOf(':');
    // Lines without a name, such as the blank line that ends the headers, are ignored.
    if (colon <= 0)
        return bytes;
    // Header names are lowercased so the comparisons below ignore case.
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qulonglong length = value.toULongLong(&ok);
        worker.m_reply.hasContentLength = ok;
        worker.m_reply.contentLength = ok ? length : 0;
    } else if (name == "content-range") {
        worker.m_reply.hasContentRange = true;
        worker.m_reply.contentRange = value;
    } else if (name == "last-modified") {
        worker.m_reply.lastModified = value;
    }
    return bytes;
}

std::size_t CDnloadWorker::WriteCallback(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& worker = *static_cast<CDnloadWorker*>(self);
    const std::size_t bytes = size * count;
    switch (worker.m_request) {
    case Request::Head:
        return bytes;
    case Request::Priming:
        // One byte was asked for; a server that sends more is not read any further.
        if (bytes > 1 || ++worker.m_received > 1) {
            worker.m_cut = true;
            return 0;
        }
        return bytes;
    case Request::Block:
        break;
    }
    if (!IsSuccessStatus(worker.m_reply.status)) {
        // Error bodies are read and dropped up to kMaxIgnoredBody bytes so the connection can be
        // kept; past that the transfer stops. The min keeps one call from overflowing the counter.
        worker.m_ignoredBody += static_cast<std::uint32_t>(std::min<std::size_t>(bytes, kMaxIgnoredBody + 1));
        if (worker.m_ignoredBody > kMaxIgnoredBody) {
            worker.m_rejected = true;
            return 0;
        }
        return bytes;
    }
    // The headers are checked before the first body byte is stored, so a wrong or missing
    // Content-Range stops the body at once.
    if (worker.m_received == 0 && !worker.m_cut) {
        std::int64_t start = -1;
        if (worker.CheckBlockReply(start) != BlockReply::Good) {
            worker.m_rejected = true;
            return 0;
        }
    }
    // Never more than the block: bytes past it are not taken.
    const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, worker.m_wanted - worker.m_received));
    std::memcpy(worker.m_buffer.get() + worker.m_received, data, take);
    worker.m_received += take;
    if (take < bytes) {
        worker.m_cut = true;
        return 0;
    }
    return bytes;
}

int CDnloadWorker::ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero answer makes libcurl abort the transfer. libcurl also calls this while no data
    // flows, so a stop ends a stalled transfer too.
    return static_cast<CDnloadWorker*>(self)->ShouldAbort() ? 1 : 0;
}
