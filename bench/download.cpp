// download <url> <output-file>
//
// Downloads one URL with CHttpFileDnloaderMT into output-file, the partial and state files
// beside it as the client keeps them, resuming when they are there. Exits 0 only when the
// complete file is in place (its state file is then removed, as the download manager does when
// it takes a finished file); otherwise prints the error and exits 1 (2 for bad arguments).
// Prints wall time, CPU time and peak RSS.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sys/resource.h>

#include "client/httpdn/aHttpDnld.h"
#include "port/Event.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double MICROSECONDS_PER_SECOND = 1e6;

// Reports nothing per block; remembers the end.
class BenchSink final : public _IFileDnLoaderNotify {
public:
    HRESULT Notify(std::uint32_t id, std::uint32_t param1, std::uint32_t) override
    {
        if (id == FILEDN_NOTIFY_FINISHED) {
            m_result.store(param1);
            m_finished.Set();
        }
        return S_OK;
    }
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

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / MICROSECONDS_PER_SECOND;
}

void PrintFigures(std::chrono::steady_clock::time_point begin)
{
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double user = Seconds(usage.ru_utime);
    const double sys = Seconds(usage.ru_stime);
    std::printf("wall_s=%.3f user_s=%.3f sys_s=%.3f cpu_s=%.3f maxrss_kib=%ld\n", wall, user, sys, user + sys,
                usage.ru_maxrss);
}

struct LoaderRelease {
    void operator()(IFileDnLoader* loader) const { loader->Release(); }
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
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();

    BenchSink sink;
    IFileDnLoader* raw = nullptr;
    HRESULT hr = CreateHttpFileDnloader(&sink, St_DnloadProxyConfig{}, &raw);
    if (FAILED(hr)) {
        std::fprintf(stderr, "download: cannot create the downloader: 0x%08X\n", static_cast<unsigned>(hr));
        return EXIT_FAILED;
    }
    std::unique_ptr<IFileDnLoader, LoaderRelease> loader(raw);

    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString working = output;
    hr = loader->Init(url, &type, &working);
    if (FAILED(hr)) {
        loader->Uninit();
        std::fprintf(stderr, "download: Init failed: 0x%08X\n", static_cast<unsigned>(hr));
        PrintFigures(begin);
        return EXIT_FAILED;
    }
    std::uint32_t length = 0;
    loader->GetLength(&length);
    std::uint32_t result = 0;
    if (type == FILEDN_TYPE_PARTIAL) {
        loader->Start();
        sink.m_finished.Wait();
        result = sink.m_result.load();
    }
    const bool allDone = type == FILEDN_TYPE_COMPLETE || sink.m_done.load() == length;
    loader->Uninit();
    loader.reset();

    const QFileInfo final(output);
    if (result != 0 || !allDone || !final.exists() || final.size() != length) {
        std::fprintf(stderr, "download: incomplete (result 0x%08X, %u of %u bytes)\n", result, sink.m_done.load(), length);
        PrintFigures(begin);
        return EXIT_FAILED;
    }
    QFile::remove(output + DNLOAD_STATE_EXT);
    std::printf("download: %u bytes complete in %s\n", length, argv[2]);
    PrintFigures(begin);
    return 0;
}
