// download <url> <output-file>
//
// Downloads one URL with CHttpFileDnloaderMT into output-file, the partial and state files
// beside it as the client keeps them, resuming when they are there. Exits 0 only when the
// complete file is in place (its state file is then removed, as the download manager does when
// it takes a finished file); otherwise says what failed and exits 1 (2 for bad arguments).
// Ctrl-C or SIGTERM ends the download in order (the state file is written), so the same command
// resumes it; it then exits 128 + the signal's number. On a terminal it shows the progress
// about once a second. Prints wall time, CPU time and peak RSS.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUrl>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "client/httpdn/aHttpDnld.h"
#include "port/Event.h"
#include "port/WinInetErrors.h"

namespace {

using namespace std::chrono_literals;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// A signal exit code is this base plus the signal number, so SIGINT (2) gives 130 and SIGTERM (15)
// gives 143.
constexpr int EXIT_SIGNAL_BASE = 128;
constexpr double MICROSECONDS_PER_SECOND = 1e6;
constexpr double MIB = 1024.0 * 1024.0;
constexpr double PERCENT = 100.0;
// The longest wait between two progress lines; the wait also ends early when the download finishes
// or a signal arrives.
constexpr auto PROGRESS_PERIOD = 1s;
// Sent to the signal thread by main to let it end.
constexpr int SIGNAL_QUIT = SIGUSR1;

// Reports nothing per block; remembers the end.
class BenchSink final : public _IFileDnLoaderNotify {
public:
    // Only the finish notice counts: its first parameter is the result, which main treats as
    // success when 0 and otherwise as an HRESULT. It is stored before the event is set, so a
    // waiter woken by the event reads the final value.
    HRESULT Notify(std::uint32_t id, std::uint32_t param1, std::uint32_t) override
    {
        if (id == FILEDN_NOTIFY_FINISHED) {
            m_result.store(param1);
            m_finished.Set();
        }
        return S_OK;
    }
    // Keeps only the latest counts; main reads m_done after Uninit, both to report how much is on
    // disk and to decide whether the file is complete.
    HRESULT OnProgress(std::uint32_t total, std::uint32_t done) override
    {
        m_total.store(total);
        m_done.store(done);
        return S_OK;
    }

    port::Event m_finished{true};
    std::atomic<std::uint32_t> m_result{0};
    std::atomic<std::uint32_t> m_total{0};
    std::atomic<std::uint32_t> m_done{0};
};

// SIGINT and SIGTERM are taken by a thread of their own (sigwait), so the main thread can end
// the download in order.
class SignalWatch final {
public:
    // SIGNAL_QUIT is in the waited set only so the destructor can wake sigwait. A later SIGINT or
    // SIGTERM overwrites m_signal and sets the event again.
    SignalWatch()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGNAL_QUIT);
        // Blocked before any other thread starts, so every thread inherits the mask.
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        m_thread = std::thread([this] {
            for (;;) {
                int signal = 0;
                // A failing sigwait also ends the thread, after which no signal is recorded.
                if (sigwait(&m_set, &signal) != 0 || signal == SIGNAL_QUIT)
                    return;
                m_signal.store(signal);
                m_event.Set();
            }
        });
    }
    // SIGNAL_QUIT is blocked in every thread, so it is taken by this thread's sigwait instead of
    // its default action; join then waits for the loop to return.
    ~SignalWatch()
    {
        pthread_kill(m_thread.native_handle(), SIGNAL_QUIT);
        m_thread.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    port::Event& Event() { return m_event; }
    // 0 until the first SIGINT or SIGTERM arrives.
    int Signal() const { return m_signal.load(); }

private:
    sigset_t m_set{};
    std::thread m_thread;
    port::Event m_event{true};
    std::atomic<int> m_signal{0};
};

double Seconds(const timeval& t)
{
    // For example, 2 s and 500000 µs give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / MICROSECONDS_PER_SECOND;
}

void PrintFigures(std::chrono::steady_clock::time_point begin)
{
    // Wall time counts from the start of main; user and system time cover every thread of the
    // process.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double user = Seconds(usage.ru_utime);
    const double sys = Seconds(usage.ru_stime);
    std::printf("wall_s=%.3f user_s=%.3f sys_s=%.3f cpu_s=%.3f maxrss_kib=%ld\n", wall, user, sys, user + sys,
                usage.ru_maxrss);
}

struct LoaderRelease {
    // Lets unique_ptr end the loader through Release instead of delete.
    void operator()(IFileDnLoader* loader) const { loader->Release(); }
};

// The URL as it may be shown: without user name and password.
QByteArray ShownUrl(const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || (parsed.userInfo().isEmpty()))
        return parsed.isValid() ? url.toLocal8Bit() : QByteArray("the given URL");
    return parsed.adjusted(QUrl::RemoveUserInfo).toString().toLocal8Bit();
}

// What failed, as a sentence (without the code).
QByteArray Explain(HRESULT hr, const CHttpFileDnloaderMT* loader, const QString& url, const QString& output)
{
    // The checks run in order and the first match wins. With a loader and E_FAIL, a nonzero setup
    // status outside the OK range becomes "the server answered 404 Not Found for …". A status
    // inside the range means the reply came but its length was unusable. A zero status falls
    // through to the general checks.
    const QByteArray shown = ShownUrl(url);
    const QByteArray file = output.toLocal8Bit();
    // Compares hr with a Win32 error code wrapped as an HRESULT.
    const auto is = [hr](std::uint32_t win32) { return hr == HRESULT_FROM_WIN32(win32); };
    if (hr == E_FAIL && loader) {
        const long status = loader->SetupHttpStatus();
        if (status != 0 && (status < DNLOAD_HTTP_OK_FIRST || status > DNLOAD_HTTP_OK_LAST)) {
            const QByteArray reason = loader->SetupHttpReason().toLocal8Bit();
            return "the server answered " + QByteArray::number(static_cast<int>(status))
                + (reason.isEmpty() ? QByteArray() : " " + reason) + " for " + shown;
        }
        if (status != 0) {
            const std::uint64_t length = loader->SetupContentLength();
            return "the server gave " + (length == 0 ? QByteArray("no usable length") : QByteArray::number(qulonglong(length)) + " bytes as the length")
                + " for " + shown + " (the downloader takes files of 1 to " + QByteArray::number(qulonglong(DNLOAD_MAX_FILE_LENGTH))
                + " bytes)";
        }
    }
    if (hr == E_INVALIDARG)
        return "the URL or the output path is longer than " + QByteArray::number(int(DNLOAD_MAX_PATH)) + " characters";
    if (is(ERROR_INTERNET_UNRECOGNIZED_SCHEME))
        return shown + " is not an http URL (the downloader speaks plain HTTP only)";
    if (is(ERROR_INTERNET_INVALID_URL))
        return shown + " is not a valid URL";
    if (is(ERROR_INTERNET_NAME_NOT_RESOLVED))
        return "the host name of " + shown + " could not be resolved";
    if (is(ERROR_INTERNET_CANNOT_CONNECT))
        return "no server answered at the address of " + shown;
    if (is(ERROR_INTERNET_TIMEOUT))
        return "the server of " + shown + " did not answer in time";
    if (is(ERROR_INTERNET_CONNECTION_ABORTED) || is(ERROR_INTERNET_CONNECTION_RESET))
        return "the connection to the server of " + shown + " broke off";
    if (is(ERROR_HTTP_INVALID_SERVER_RESPONSE))
        return "the server of " + shown + " sent a reply that is not valid HTTP";
    if (is(ERROR_HTTP_HEADER_NOT_FOUND))
        return "the server of " + shown + " does not answer ranged requests with a Content-Range";
    if (is(ERROR_HTTP_REDIRECT_FAILED))
        return "the server of " + shown + " redirected too often";
    if (is(ERROR_INTERNET_PROXY_SERVER_UNREACHABLE))
        return "the proxy could not be reached";
    if (is(ERROR_FILE_NOT_FOUND) || is(ERROR_PATH_NOT_FOUND))
        return "the folder of " + file + " does not exist";
    if (hr == E_ACCESSDENIED)
        return file + " or a file beside it cannot be written (no permission, or a folder stands there)";
    if (is(ERROR_SHARING_VIOLATION))
        return "another download is writing " + file;
    if (is(ERROR_DISK_FULL))
        return "the disk holding " + file + " is full";
    // Reached for E_FAIL when no loader was given or the setup status did not explain it.
    if (hr == E_FAIL)
        return "the server of " + shown + " refused or broke a block request";
    return "the download of " + shown + " failed";
}

// Progress on a terminal, about once a second; nothing when the output is not a terminal.
class ProgressLine final {
public:
    // Decided once: when stdout is not a terminal, Show never queries the loader.
    ProgressLine() : m_shown(isatty(STDOUT_FILENO) != 0) {}
    void Show(IFileDnLoader& loader)
    {
        if (!m_shown)
            return;
        std::uint8_t progress[FILEDN_STATUS_BUFFER_LEN] = {};
        std::uint8_t speed[FILEDN_STATUS_BUFFER_LEN] = {};
        // If either query fails, this round shows nothing and the next period tries again.
        if (loader.QueryStatus(FILEDN_STATUS_PROGRESS, sizeof progress, progress) != S_OK
            || loader.QueryStatus(FILEDN_STATUS_SPEED, sizeof speed, speed) != S_OK)
            return;
        const double total = FileDnGetStatusWord(progress, FILEDN_STATUS_WORD_TOTAL);
        const double done = FileDnGetStatusWord(progress, FILEDN_STATUS_WORD_DONE);
        // "\r" returns to the line start and "\033[K" clears what a longer earlier line left. For
        // example, 52428800 of 104857600 bytes shows "50.0 %  50.0 of 100.0 MiB"; a total of 0
        // shows 0.0 %.
        std::printf("\r\033[K%5.1f %%  %.1f of %.1f MiB  %.1f MiB/s", total > 0 ? PERCENT * done / total : 0.0, done / MIB,
                    total / MIB, FileDnGetStatusWord(speed, FILEDN_STATUS_WORD_SPEED) / MIB);
        std::fflush(stdout);
        m_dirty = true;
    }
    void End()
    {
        // Clears the line only if one was drawn, so the messages that follow start on an empty
        // line.
        if (m_dirty)
            std::printf("\r\033[K");
        m_dirty = false;
    }

private:
    bool m_shown;
    bool m_dirty = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <url> <output-file>\n", argv[0]);
        return EXIT_USAGE;
    }
    const auto begin = std::chrono::steady_clock::now();
    const QString url = QString::fromLocal8Bit(argv[1]);
    // The absolute path is what the loader gets and what the final size check and the state file
    // removal use.
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    // Made before the downloader exists, so every thread it starts inherits the blocked signal
    // mask and SIGINT or SIGTERM reaches only the watch thread.
    SignalWatch watch;

    BenchSink sink;
    IFileDnLoader* raw = nullptr;
    HRESULT hr = CreateHttpFileDnloader(&sink, St_DnloadProxyConfig{}, &raw);
    if (FAILED(hr)) {
        std::fprintf(stderr, "download: the downloader could not be created (0x%08X)\n", static_cast<unsigned>(hr));
        return EXIT_FAILED;
    }
    std::unique_ptr<IFileDnLoader, LoaderRelease> loader(raw);
    // Null when the loader is of another class; Explain then skips the setup status.
    const auto* http = dynamic_cast<const CHttpFileDnloaderMT*>(raw);

    // In-out: Init reports through type whether the file still needs downloading. Only
    // FILEDN_TYPE_PARTIAL leads to Start.
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString working = output;
    hr = loader->Init(url, &type, &working);
    if (FAILED(hr)) {
        // Uninit also runs after a failed Init, before the loader is released on return.
        loader->Uninit();
        std::fprintf(stderr, "download: cannot start: %s (0x%08X)\n", Explain(hr, http, url, output).constData(),
                     static_cast<unsigned>(hr));
        PrintFigures(begin);
        return EXIT_FAILED;
    }
    std::uint32_t length = 0;
    loader->GetLength(&length);
    std::uint32_t result = 0;
    // A signal taken during Init skips Start; Uninit still runs, so the same command resumes.
    if (type == FILEDN_TYPE_PARTIAL && watch.Signal() == 0) {
        ProgressLine progress;
        loader->Start();
        // Each timeout draws one progress line. Either event ends the loop, so result stays 0 when
        // it ended by a signal before the finish notice.
        while (port::Event::WaitAny({&sink.m_finished, &watch.Event()}, PROGRESS_PERIOD) == port::Event::kTimeout)
            progress.Show(*loader);
        progress.End();
        result = sink.m_result.load();
    }
    // Read before Uninit, which may take time while further signals still arrive.
    const int signal = watch.Signal();
    loader->Uninit(); // writes the state file, so a later run resumes
    const std::uint32_t done = sink.m_done.load();
    // For example, length 1000 with done 1000 is complete even though Init found the file partial.
    const bool allDone = type == FILEDN_TYPE_COMPLETE || done == length;
    // Releases the loader before the file on disk is checked.
    loader.reset();

    const QFileInfo final(output);
    // A signal that came after the download completed, with the file in place, falls through to
    // the normal checks.
    if (signal != 0 && !(allDone && final.exists())) {
        std::fprintf(stderr, "download: interrupted; %u of %u bytes are on disk, run the same command again to resume\n",
                     done, length);
        PrintFigures(begin);
        return EXIT_SIGNAL_BASE + signal;
    }
    // The downloader reported success, but the output name does not hold a regular file of the
    // full length, so the data remains under the partial name.
    if (result == 0 && allDone && !(final.isFile() && final.size() == length)) {
        std::fprintf(stderr, "download: the complete file could not take the name %s (something else is there); it stays in %s\n",
                     argv[2], (output + DNLOAD_PARTIAL_EXT).toLocal8Bit().constData());
        PrintFigures(begin);
        return EXIT_FAILED;
    }
    if (result != 0 || !allDone) {
        // Without a result code, an incomplete download is reported as E_FAIL; with no loader,
        // Explain turns that into the broken block request message.
        const HRESULT failure = result != 0 ? static_cast<HRESULT>(result) : E_FAIL;
        std::fprintf(stderr, "download: stopped: %s (0x%08X); %u of %u bytes are on disk and a later run resumes\n",
                     Explain(failure, nullptr, url, output).constData(), result, done, length);
        PrintFigures(begin);
        return EXIT_FAILED;
    }
    // Removed only after every check passed, as the download manager does when it takes a finished
    // file.
    QFile::remove(output + DNLOAD_STATE_EXT);
    std::printf("download: %u bytes complete in %s\n", length, argv[2]);
    PrintFigures(begin);
    return 0;
}
