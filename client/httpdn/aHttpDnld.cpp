/*
 * Downloads one file over HTTP in fixed blocks on three worker threads and keeps a partial file
 * whose state survives between sessions. Creation sets up libcurl once; Init runs worker 0 to
 * learn the length, opens the state, builds the queues and starts the other two workers. The
 * workers call back through PickNextBlock, OnBlockData, MarkBlock and OnWorkerEnd. m_queueLock
 * guards picks and block states, m_fileLock guards disk writes and state saves, and m_sinkLock
 * guards sink reports, which go out only while m_reportEnd is set. Read queues its range as urgent
 * and waits on m_blockDone and m_workerEvent; Uninit, or the last Release, stops the workers,
 * saves the state and closes reports.
 */
#include "client/httpdn/aHttpDnld.h"

#include <algorithm>
#include <mutex>
#include <new>

#include <curl/curl.h>

#include "client/core/btrace.h"
#include "client/httpdn/DnloadWorker.h"
#include "port/Format.h"
#include "port/WinInetErrors.h"

namespace {

// Makes curl_global_init run once per process, however many downloaders are created.
std::once_flag g_curlGlobalInit;

// A trace-point record of the calling function.
void TracePoint(const char* file, int line)
{
    // The acquire load means a logger published by another thread is seen fully built; with none
    // set the trace is skipped.
    if (ISysLog* log = g_pSysLog.load(std::memory_order_acquire))
        log->Trace(file, line);
}

// Worker i starts at block i * (block count / 3).
constexpr std::uint32_t kWorkerStartParts = DNLOAD_WORKER_COUNT;

} // namespace

// An explicit port wins; with port 0 a name holding a colon is taken as "server:port" already,
// else the default port is added. For example "proxy",8080 gives "proxy:8080", "proxy:3128",0
// stays as is, and "proxy",0 gives "proxy:80".
QString MakeDnloadProxyText(const QString& serverName, std::uint32_t port)
{
    if (port != 0)
        return port::Format("%s:%d", serverName, port);
    if (serverName.contains(QLatin1Char(':')))
        return serverName;
    return port::Format("%s:%d", serverName, DNLOAD_DEFAULT_PROXY_PORT);
}

HRESULT CreateHttpFileDnloader(_IFileDnLoaderNotify* sink, const St_DnloadProxyConfig& proxy, IFileDnLoader** ppLoader,
                               const St_DnloadTimeouts& timeouts)
{
    // The out pointer is cleared first, so every failure below leaves the caller holding null.
    if (!ppLoader)
        return E_POINTER;
    *ppLoader = nullptr;
    std::call_once(g_curlGlobalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The nothrow form turns an allocation failure into E_OUTOFMEMORY; the object starts with a
    // count of 1, which is the reference handed out.
    auto* loader = new (std::nothrow) CHttpFileDnloaderMT(sink);
    if (!loader)
        return E_OUTOFMEMORY;
    loader->SetTimeouts(timeouts);
    // The proxy is set only when enabled; Authenticate is never read, and the credentials are
    // passed on as given.
    if (proxy.UseProxy) {
        loader->SetProxy(true, MakeDnloadProxyText(proxy.ProxyServerName, proxy.ProxyServerPort), proxy.ProxyUserName,
                         proxy.ProxyUserPassword);
    }
    *ppLoader = loader; // the one reference of the caller
    return S_OK;
}

CHttpFileDnloaderMT::CHttpFileDnloaderMT(_IFileDnLoaderNotify* sink)
    : m_sink(sink)
{
}

// Release makes sure that no worker thread runs any more (or that each holds a reference).
CHttpFileDnloaderMT::~CHttpFileDnloaderMT() = default;

std::uint32_t CHttpFileDnloaderMT::AddRef()
{
    return static_cast<std::uint32_t>(++m_refCount);
}

std::uint32_t CHttpFileDnloaderMT::Release()
{
    const std::int32_t count = --m_refCount;
    if (count != 0)
        return static_cast<std::uint32_t>(count);
    if (!m_workers.empty()) {
        // Released without Uninit: the workers are stopped in order under a reference of this
        // call; one that is left running keeps its own, and its end frees this object.
        ++m_refCount;
        Uninit();
        // A worker that was detached added its own reference, so the count stays above zero and
        // nothing is freed here.
        if (--m_refCount != 0)
            return 0;
    }
    delete this;
    return 0;
}

void CHttpFileDnloaderMT::SetProxy(bool useProxy, const QString& proxy, const QString& user, const QString& password)
{
    m_useProxy = useProxy;
    m_proxy = proxy;
    m_proxyUser = user;
    m_proxyPassword = password;
}

// Needs both out pointers and a loader with no workers or block states left from an earlier Init
// (else E_UNEXPECTED); each text may hold at most 259 characters.
HRESULT CHttpFileDnloaderMT::Init(const QString& bszURL, std::uint32_t* lpParam, QString* bszLocalFile)
{
    TracePoint(__FILE__, __LINE__);
    if (!lpParam || !bszLocalFile)
        return E_POINTER;
    if (!m_workers.empty() || m_state.HasBlockStates())
        return E_UNEXPECTED;
    if (bszURL.size() > DNLOAD_MAX_PATH || bszLocalFile->size() > DNLOAD_MAX_PATH) {
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Init() - URL or local file longer than %d characters",
                  static_cast<int>(DNLOAD_MAX_PATH));
        return E_INVALIDARG;
    }
    m_url = bszURL;
    m_localFile = *bszLocalFile;
    // The events are reset so that signals left from an earlier download wake no wait of this one.
    m_blockSize = DNLOAD_BLOCK_SIZE;
    m_blockDone.Reset();
    m_workerEvent.Reset();

    // Starts only worker 0 and fills m_fileLength and m_blockCount; on failure it has already
    // stopped the workers.
    HRESULT hr = DnloadInit();
    if (FAILED(hr))
        return hr;

    // Only the low 32 bits of worker 0's last-modified value reach Open, together with the length
    // and block size.
    const auto lastModifiedLow = static_cast<std::uint32_t>(m_workers[0]->LastModified());
    hr = m_state.Open(m_fileLength, m_blockSize, m_localFile, lastModifiedLow);
    // DNSTATE_OPEN_NEEDED leads to a partial download with queues; any other success reports the
    // file as complete and builds no queues.
    const bool needed = hr == DNSTATE_OPEN_NEEDED;
    if (FAILED(hr)) {
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Init() - opening the partial file failed, hr = 0x%08x", hr);
        // The workers are stopped before the state is closed under both locks, so none writes into
        // it meanwhile.
        StopAndJoinWorkers();
        std::scoped_lock lock(m_queueLock, m_fileLock);
        m_state.Close();
        m_state.FreeBlockStates(); // nothing of this download may be saved over another's
        return hr;
    }
    if (needed) {
        std::scoped_lock lock(m_queueLock);
        // Queues 0 to 15 hold the caller's priorities and queue 16 holds Read's urgent ranges; all
        // of them share the state's block array.
        for (std::uint32_t i = 0; i < DNLOAD_QUEUE_COUNT; ++i)
            m_queues.push_back(std::make_unique<CPriorityQueue>(m_blockCount, m_state.GetBlockStates()));
        *lpParam = FILEDN_TYPE_PARTIAL;
        *bszLocalFile = m_state.GetWorkPath();
    } else {
        *lpParam = FILEDN_TYPE_COMPLETE;
    }
    // From here the sink gets progress and finish reports; a worker that ended before this point
    // reported nothing.
    m_reportEnd.store(true);

    // Spreads the start points: 10 blocks give part 3, so workers 1 and 2 start at blocks 3 and 6.
    // With fewer than 3 blocks part is 0 and every worker starts at block 0.
    const std::uint32_t part = m_blockCount / kWorkerStartParts;
    for (std::uint32_t i = 1; i < DNLOAD_WORKER_COUNT; ++i)
        StartWorker(i, part * i);

    // Gives the sink its first progress, which already counts blocks found on disk.
    ReportProgress();
    return S_OK;
}

HRESULT CHttpFileDnloaderMT::DnloadInit()
{
    TracePoint(__FILE__, __LINE__);
    m_liveWorkers.store(0);
    // E_FAIL stands until worker 0 reports its set-up, so the wait below reads as a failure unless
    // the worker calls OnWorkerSetup.
    m_setupResult.store(E_FAIL);
    m_fatalError.store(S_OK);
    m_lastWorkerError.store(S_OK);
    m_endPending.store(false);
    {
        std::scoped_lock lock(m_progressLock);
        m_reportedDone = 0;
    }
    {
        std::scoped_lock lock(m_queueLock);
        // All three workers are built under the queue lock, because WakeWorkers and PickNextBlock
        // walk m_workers under it; only worker 0 is launched here.
        for (std::uint32_t i = 0; i < DNLOAD_WORKER_COUNT; ++i)
            m_workers.push_back(std::make_unique<CDnloadWorker>(*this, i));
    }

    StartWorker(0, 0);
    // The thread could not start (StartWorker caught the exception), so the workers are dropped
    // and Init fails.
    if (!m_workers[0]->HasThread()) {
        std::scoped_lock lock(m_queueLock);
        m_workers.clear();
        return E_FAIL;
    }
    // Worker 0 sets this event from OnWorkerSetup or OnWorkerEnd; it is reset afterwards for
    // Read's later waits.
    m_workerEvent.Wait();
    m_workerEvent.Reset();

    const HRESULT setup = m_setupResult.load();
    const std::uint64_t length = m_workers[0]->ContentLength();
    // The HEAD reply is kept before the checks so SetupHttpStatus and the others can describe a
    // failure.
    m_setupStatus = m_workers[0]->HeadStatus();
    m_setupReason = m_workers[0]->HeadReason();
    m_setupLength = length;
    // A zero length or one above 2147483647 is refused, so the length fits the 32-bit
    // m_fileLength.
    if (FAILED(setup) || length == 0 || length > DNLOAD_MAX_FILE_LENGTH) {
        if (SUCCEEDED(setup)) {
            TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Init() - unusable file length %I64u",
                      static_cast<unsigned long long>(length));
        }
        StopAndJoinWorkers();
        // A set-up error is passed on as it came; a good set-up with an unusable length becomes
        // E_FAIL.
        return FAILED(setup) ? setup : E_FAIL;
    }
    m_fileLength = static_cast<std::uint32_t>(length);
    // Rounds up: 600000 bytes in blocks of 262144 give (600000 + 262143) / 262144 = 3 blocks, the
    // last holding 75712 bytes.
    m_blockCount = static_cast<std::uint32_t>((length + m_blockSize - 1) / m_blockSize);
    return S_OK;
}

void CHttpFileDnloaderMT::StartWorker(std::uint32_t index, std::uint32_t firstBlock)
{
    // Counted before Launch, so a worker that ends before Launch returns cannot take the count
    // below zero or report the end too early.
    ++m_liveWorkers;
    try {
        // Only a std::exception is caught; each worker gets its own start delay from the
        // time-outs.
        m_workers[index]->Launch(firstBlock, m_timeouts.workerDelay[index]);
    } catch (const std::exception& e) {
        --m_liveWorkers;
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT: worker %u could not start: %s", index, e.what());
    }
}

void CHttpFileDnloaderMT::StopAndJoinWorkers()
{
    // Every worker is stopping before any is woken, so a worker that ends meanwhile wakes none
    // of the others out of its start delay into a connection set-up.
    for (const auto& worker : m_workers)
        worker->MarkStopping();
    // Workers whose thread never started get no stop request.
    for (const auto& worker : m_workers) {
        if (worker->HasThread())
            worker->RequestStop();
    }
    std::vector<std::unique_ptr<CDnloadWorker>> workers;
    {
        std::scoped_lock lock(m_queueLock);
        workers.swap(m_workers); // the workers' own wake-ups find none of them any more
    }
    for (auto& worker : workers) {
        // A worker without a thread, or one joined in time, is freed when the local vector goes
        // out of scope.
        if (!worker->HasThread() || worker->Join(m_timeouts.join))
            continue;
        // Never freed under a running thread: the thread frees its worker and drops this
        // reference when it ends.
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT: a worker did not end within %I64d ms; it is left running",
                  static_cast<long long>(m_timeouts.join.count()));
        // The reference that the left-running thread drops at its end.
        AddRef();
        // release() hands the worker's memory to its own thread, which frees it.
        if (worker->Detach())
            (void)worker.release();
        else
            --m_refCount; // it ended meanwhile; the caller's reference still stands
    }
}

// The order matters: the workers are stopped first, then the file lock is taken with a bound, the
// state is closed and saved, and only then are the block states and queues freed.
HRESULT CHttpFileDnloaderMT::Uninit()
{
    StopAndJoinWorkers();
    // A worker left running may hold the file in a write or a save that does not return: the
    // wait for it is bounded like the join, and the file is then left to that worker.
    std::unique_lock fileLock(m_fileLock, std::defer_lock);
    if (!fileLock.try_lock_for(m_timeouts.join)) {
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Uninit() - the file is still busy after %I64d ms; the state is not saved",
                  static_cast<long long>(m_timeouts.join.count()));
        // Reports are still closed on this path, so the worker left running never calls the sink.
        CloseReports();
        return S_OK;
    }
    {
        std::scoped_lock lock(m_queueLock);
        // Close runs under both locks, before the final save.
        m_state.Close();
    }
    // With false the beforeStateWrite hook is not called.
    SaveStateLocked(false);
    {
        std::scoped_lock lock(m_queueLock);
        // Freed only after the save, which returns early without block states; this also lets a
        // later Init pass its check.
        m_state.FreeBlockStates();
        m_queues.clear();
    }
    CloseReports();
    return S_OK;
}

void CHttpFileDnloaderMT::CloseReports()
{
    // Taking the sink lock waits out any report under way, so after this no Notify or OnProgress
    // runs or starts.
    std::scoped_lock lock(m_sinkLock);
    m_reportEnd.store(false);
}

HRESULT CHttpFileDnloaderMT::NotifySink(std::uint32_t id, std::uint32_t param1, std::uint32_t param2)
{
    std::scoped_lock lock(m_sinkLock);
    // A null sink or closed reports yield S_OK, which Read takes as "keep waiting".
    return m_sink && m_reportEnd.load() ? m_sink->Notify(id, param1, param2) : S_OK;
}

void CHttpFileDnloaderMT::SaveState(bool atWorkerEnd)
{
    std::scoped_lock fileLock(m_fileLock); // orders the saves
    SaveStateLocked(atWorkerEnd);
}

void CHttpFileDnloaderMT::SaveStateLocked(bool atWorkerEnd)
{
    CDnloadState::St_SaveData data;
    {
        // The bytes are built from a consistent snapshot under the queue lock; the disk write runs
        // outside it so workers can go on picking.
        std::scoped_lock queueLock(m_queueLock);
        if (!m_state.HasBlockStates())
            return;
        data = m_state.PrepareSave();
    }
    // A test hook that runs only for saves made at a worker's end.
    if (atWorkerEnd && m_timeouts.beforeStateWrite)
        m_timeouts.beforeStateWrite();
    m_state.CommitSave(data);
}

HRESULT CHttpFileDnloaderMT::Start()
{
    for (const auto& worker : m_workers) {
        // Only workers still active switch to running and get woken.
        if (worker->SetRunStateIfActive(DNWORKER_RUN))
            worker->WakeEvent().Set();
    }
    return S_OK;
}

HRESULT CHttpFileDnloaderMT::Stop()
{
    for (const auto& worker : m_workers) {
        // Paused workers have their wake event reset, so they wait.
        if (worker->SetRunStateIfActive(DNWORKER_PAUSE))
            worker->WakeEvent().Reset();
    }
    return S_OK;
}

HRESULT CHttpFileDnloaderMT::AddToPriorityQueue(std::int32_t nPriority, std::uint32_t dwStartPos, std::uint32_t dwLen)
{
    // Summed in 64 bits so that start plus length cannot wrap past 2^32 and slip through the
    // check.
    if (static_cast<std::uint64_t>(dwStartPos) + dwLen > m_fileLength)
        return E_INVALIDARG;
    // Unlike ClearPriorityQueue, an out-of-range priority is not an error here; it falls back to
    // queue 0.
    if (nPriority < DNLOAD_MIN_PRIORITY || nPriority > DNLOAD_MAX_PRIORITY)
        nPriority = DNLOAD_MIN_PRIORITY;
    std::scoped_lock lock(m_queueLock);
    // With no queues (a complete file, or after Uninit) the request is accepted and has no effect.
    if (!m_queues.empty())
        AddRangeToQueue(dwStartPos, static_cast<std::uint32_t>(nPriority), dwLen);
    return S_OK;
}

HRESULT CHttpFileDnloaderMT::ClearPriorityQueue(std::int32_t nPriority)
{
    if (nPriority < DNLOAD_MIN_PRIORITY || nPriority > DNLOAD_MAX_PRIORITY)
        return E_INVALIDARG;
    std::scoped_lock lock(m_queueLock);
    if (!m_queues.empty()) {
        // The priority is the queue index; the urgent queue 16 is out of reach because priorities
        // end at 15.
        m_queues[static_cast<std::size_t>(nPriority)]->Clear();
        WakeWorkers(); // a worker waiting for a block of this queue looks again
    }
    return S_OK;
}

void CHttpFileDnloaderMT::AddRangeToQueue(std::uint32_t start, std::uint32_t queue, std::uint32_t length)
{
    // Covers every block the byte range touches, end exclusive. Start 300000 with length 10 gives
    // blocks 1 to 2, so block 1 only; a zero length at 262144 gives the empty range 1 to 1.
    const std::uint64_t first = start / m_blockSize;
    const std::uint64_t end = (static_cast<std::uint64_t>(start) + length + m_blockSize - 1) / m_blockSize;
    m_queues[queue]->AddBlocks(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
    WakeWorkers();
}

HRESULT CHttpFileDnloaderMT::CheckAvailable(std::uint32_t dwStartPos, std::uint32_t dwLen, std::uint32_t* pdwAvailableLen)
{
    std::scoped_lock lock(m_queueLock);
    std::uint32_t available = 0;
    HRESULT hr = m_state.CheckAvailable(dwStartPos, dwLen, &available);
    if (FAILED(hr))
        available = 0;
    // A missing part with no live worker left becomes E_FAIL, since nothing would ever fetch it.
    if (hr == S_FALSE && m_liveWorkers.load() == 0)
        hr = E_FAIL;
    if (pdwAvailableLen)
        *pdwAvailableLen = available;
    return hr;
}

HRESULT CHttpFileDnloaderMT::GetLength(std::uint32_t* pnLen)
{
    if (!pnLen)
        return E_POINTER;
    *pnLen = m_fileLength;
    return S_OK;
}

bool CHttpFileDnloaderMT::AnyWorkerRunning() const
{
    std::scoped_lock lock(m_queueLock);
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [](const auto& worker) { return worker->RunState() == DNWORKER_RUN; });
}

std::uint32_t CHttpFileDnloaderMT::DoneBlocksInRange(std::uint32_t start, std::uint32_t length) const
{
    std::scoped_lock lock(m_queueLock);
    const std::uint8_t* states = m_state.GetBlockStates();
    // With no block states (before Init or after Uninit) nothing counts as done.
    if (!states || m_blockSize == 0)
        return 0;
    // The end is capped at the block count, so a range past the file reads nothing beyond the
    // array.
    const std::uint64_t end = std::min<std::uint64_t>(
        (static_cast<std::uint64_t>(start) + length + m_blockSize - 1) / m_blockSize, m_blockCount);
    std::uint32_t done = 0;
    for (std::uint64_t i = start / m_blockSize; i < end; ++i)
        done += states[i] == DNBLOCK_DONE ? 1 : 0;
    return done;
}

// pBuffer is never written; an S_OK result means the range is on disk in the download's file.
HRESULT CHttpFileDnloaderMT::Read(std::uint32_t dwNotifyID, std::uint32_t dwStartPos, std::uint32_t dwLen,
                                  std::uint8_t* /*pBuffer*/)
{
    HRESULT hr = CheckAvailable(dwStartPos, dwLen, nullptr);
    if (FAILED(hr)) {
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Read() - CheckAvailable failed, hr = 0x%08x", hr);
        return hr;
    }
    if (hr == S_OK)
        return S_OK;
    {
        std::scoped_lock lock(m_queueLock);
        // Urgent, so PickNextBlock, which scans the queues from the highest index down, hands
        // these blocks out first.
        if (!m_queues.empty())
            AddRangeToQueue(dwStartPos, DNLOAD_URGENT_QUEUE, dwLen);
    }
    // The starting count for stall detection; each change below restarts the readStall clock.
    std::uint32_t arrived = DoneBlocksInRange(dwStartPos, dwLen);
    auto lastArrival = std::chrono::steady_clock::now();
    for (;;) {
        hr = CheckAvailable(dwStartPos, dwLen, nullptr);
        if (hr == S_OK)
            return S_OK;
        if (hr != S_FALSE) {
            TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Read() - working threads termintated");
            return E_FAIL;
        }
        if (!AnyWorkerRunning()) {
            // Nothing would ever wake this wait: the download is paused or not started.
            TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Read() - no working thread is running");
            return E_ABORT;
        }
        // A server that trickles or stalls does not hold the caller for longer than the bound.
        const auto now = std::chrono::steady_clock::now();
        if (const std::uint32_t done = DoneBlocksInRange(dwStartPos, dwLen); done != arrived) {
            arrived = done;
            lastArrival = now;
        } else if (now - lastArrival >= m_timeouts.readStall) {
            TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Read() - nothing of the range arrived for %I64d ms",
                      static_cast<long long>(m_timeouts.readStall.count()));
            return HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);
        }
        // Index 1 is m_workerEvent, which a worker sets as it ends; index 0 is m_blockDone.
        const int signalled = port::Event::WaitAny({&m_blockDone, &m_workerEvent}, m_timeouts.readWait);
        if (signalled == port::Event::kTimeout) {
            // Each wait of readWait with no signal asks the sink; only FILEDN_READWAIT_CANCEL
            // stops the read.
            if (NotifySink(FILEDN_NOTIFY_READWAIT, dwNotifyID, 0) == FILEDN_READWAIT_CANCEL) {
                TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Read() - caller canceled");
                return E_ABORT;
            }
        } else if (signalled == 1 && m_liveWorkers.load() == 0) {
            if (CheckAvailable(dwStartPos, dwLen, nullptr) == S_OK)
                return S_OK;
            TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::Read() - working threads termintated");
            return E_FAIL;
        }
    }
}

HRESULT CHttpFileDnloaderMT::QueryStatus(std::uint32_t dwFlags, std::uint32_t dwLen, std::uint8_t* pBuffer)
{
    // QueryStatus fails with E_UNEXPECTED while no block states exist, that is before Init or
    // after Uninit.
    std::scoped_lock lock(m_queueLock);
    if (!m_state.HasBlockStates())
        return E_UNEXPECTED;
    if (!pBuffer)
        return E_POINTER;
    return m_state.QueryStatus(dwFlags, dwLen, pBuffer);
}

void CHttpFileDnloaderMT::ReportProgress()
{
    if (!m_sink)
        return;
    // Queried and delivered under one lock: two workers' reports never cross.
    std::scoped_lock lock(m_progressLock);
    std::uint8_t buffer[FILEDN_STATUS_BUFFER_LEN] = {};
    if (QueryStatus(FILEDN_STATUS_PROGRESS, sizeof buffer, buffer) != S_OK)
        return;
    const std::uint32_t done = FileDnGetStatusWord(buffer, FILEDN_STATUS_WORD_DONE);
    // Drops a snapshot that counts fewer done blocks than one already reported.
    if (done < m_reportedDone)
        return;
    m_reportedDone = done;
    std::scoped_lock sinkLock(m_sinkLock);
    // Reports may have closed since the snapshot was taken; the check runs under the sink lock.
    if (m_reportEnd.load())
        m_sink->OnProgress(FileDnGetStatusWord(buffer, FILEDN_STATUS_WORD_TOTAL), done);
}

HRESULT CHttpFileDnloaderMT::OnBlockData(const std::uint8_t* buffer, std::uint32_t block, std::uint32_t bytes)
{
    HRESULT hr = S_OK;
    {
        std::scoped_lock lock(m_fileLock);
        hr = m_state.WriteBlock(block, buffer, bytes); // also counts the bytes for the speed meter
    }
    if (FAILED(hr)) {
        // A block that is not on disk is never marked done; the download ends with the error.
        TraceCall(__FILE__, __LINE__, "CHttpFileDnloaderMT::OnBlockData() - writing block %u failed, hr = 0x%08x", block, hr);
        HRESULT none = S_OK;
        // Only the first write failure is kept; later ones leave it as it is.
        m_fatalError.compare_exchange_strong(none, hr);
        WakeWorkers(); // paused and waiting workers end too
        return hr;
    }
    // held tells whether any queue was waiting on this block; only then does the sink hear of it.
    const bool held = MarkBlock(block, true);
    m_blockDone.Set();
    WakeWorkers();
    // The block's byte offset: block 3 starts at 3 * 262144 = 786432.
    if (held)
        NotifySink(FILEDN_NOTIFY_DATAREADY, block * m_blockSize, bytes);
    ReportProgress();
    return S_OK;
}

// Callers such as ReleaseLoadingBlock already hold the queue lock; the recursive mutex lets them
// take it again.
bool CHttpFileDnloaderMT::MarkBlock(std::uint32_t block, bool done)
{
    std::scoped_lock lock(m_queueLock);
    std::uint8_t* states = m_state.GetBlockStates();
    if (!states || block >= m_blockCount)
        return false;
    states[block] = done ? DNBLOCK_DONE : DNBLOCK_EMPTY;
    bool held = false;
    // Every queue, urgent first, learns the block's new state.
    for (auto queue = m_queues.rbegin(); queue != m_queues.rend(); ++queue) {
        if ((*queue)->MarkBlock(block, done))
            held = true;
    }
    return held;
}

void CHttpFileDnloaderMT::ReleaseLoadingBlock(std::uint32_t block)
{
    {
        std::scoped_lock lock(m_queueLock);
        const std::uint8_t* states = m_state.GetBlockStates();
        // Only a block still marked loading is made empty again; a done or empty block is left as
        // it is.
        if (!states || block >= m_blockCount || states[block] != DNBLOCK_LOADING)
            return;
        MarkBlock(block, false);
    }
    WakeWorkers();
}

// current serves both ways: it goes in as the worker's position and comes out as the picked block.
CHttpFileDnloaderMT::PickAnswer CHttpFileDnloaderMT::PickNextBlock(std::uint32_t& current, port::Event& wake)
{
    std::scoped_lock lock(m_queueLock);
    for (std::size_t q = m_queues.size(); q-- > 0;) {
        const auto answer = m_queues[q]->Pick(current);
        if (answer == CPriorityQueue::PickResult::Picked) {
            // A block picked from a higher queue is cleared from every lower one, so no other
            // worker picks it there.
            for (std::size_t lower = q; lower-- > 0;)
                m_queues[lower]->ClearBit(current);
            return PickAnswer::Picked;
        }
        // Busy means the queue's remaining blocks are all being loaded, so the worker waits on its
        // wake event instead of falling through to lower queues.
        if (answer == CPriorityQueue::PickResult::Busy) {
            // Reset under the lock: the worker that finishes the busy block wakes it afterwards.
            wake.Reset();
            return PickAnswer::Busy;
        }
    }
    // With no queued work, the state hands out the next free block from current, if there is one.
    return m_state.PickNextFreeBlock(current) == S_OK ? PickAnswer::Picked : PickAnswer::Nothing;
}

void CHttpFileDnloaderMT::WakeWorkers()
{
    std::scoped_lock lock(m_queueLock);
    for (const auto& worker : m_workers) {
        const std::int32_t state = worker->RunState();
        if (state != DNWORKER_STOP && state != DNWORKER_ENDED)
            worker->WakeEvent().Set();
    }
}

void CHttpFileDnloaderMT::OnWorkerSetup(HRESULT hr)
{
    // The result is stored before the event is set, so DnloadInit reads it after its wait.
    m_setupResult.store(hr);
    m_workerEvent.Set();
}

void CHttpFileDnloaderMT::OnWorkerEnd(HRESULT result, bool stoppedInDelay)
{
    // Read once, so a save and a report made at this end agree with each other even if Uninit
    // closes reports meanwhile.
    const bool opened = m_reportEnd.load();
    if (FAILED(result))
        m_lastWorkerError.store(result);
    bool report = false;
    if (!stoppedInDelay) {
        if (opened)
            SaveState(true);
        m_endPending.store(true);
        // fetch_sub returning 1 marks the last live worker; the exchange consumes the pending
        // flag, so the end goes out as a single report.
        report = m_liveWorkers.fetch_sub(1) == 1 && m_endPending.exchange(false);
    } else {
        // No report of its own; the last to leave still reports an end that another worker left due.
        report = m_liveWorkers.fetch_sub(1) == 1 && m_endPending.exchange(false);
        // S_OK makes FinishedResult fall back to m_lastWorkerError when the file is incomplete.
        result = S_OK;
    }
    if (report && opened)
        NotifySink(FILEDN_NOTIFY_FINISHED, static_cast<std::uint32_t>(FinishedResult(result)), 0);
    // Wakes Read's wait and the set-up wait of DnloadInit.
    m_workerEvent.Set();
    WakeWorkers(); // a worker waiting for a busy queue looks again
}

HRESULT CHttpFileDnloaderMT::FinishedResult(HRESULT result) const
{
    // A failed write outranks everything, even a file that is complete.
    if (FAILED(m_fatalError.load()))
        return m_fatalError.load();
    {
        std::scoped_lock lock(m_queueLock);
        // Every byte on disk means success, whatever the worker's own result.
        if (m_state.HasBlockStates() && m_state.CheckAvailable(0, m_fileLength) == S_OK)
            return S_OK;
    }
    // 0 only with every block on disk: a worker that found nothing left to pick says nothing of
    // the blocks that others failed.
    if (result != S_OK)
        return result;
    // With no worker error on record, an incomplete file still ends as E_FAIL.
    const HRESULT last = m_lastWorkerError.load();
    return FAILED(last) ? last : E_FAIL;
}
