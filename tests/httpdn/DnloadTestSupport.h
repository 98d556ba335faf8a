#pragma once

// Shared parts of the downloader tests: a recording sink, loader handles, data files and a
// whole-download helper.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "client/httpdn/aHttpDnld.h"
#include "port/Event.h"
#include "tests/support/Peer.h"

// Reaches the worker callbacks of the downloader (a friend of it).
struct DnloadTestAccess {
    static CHttpFileDnloaderMT& Of(IFileDnLoader& loader) { return static_cast<CHttpFileDnloaderMT&>(loader); }
    static bool Pick(IFileDnLoader& loader, std::uint32_t& block)
    {
        port::Event wake(true, false);
        return Of(loader).PickNextBlock(block, wake) == CHttpFileDnloaderMT::PickAnswer::Picked;
    }
    static void Release(IFileDnLoader& loader, std::uint32_t block) { Of(loader).ReleaseLoadingBlock(block); }
};

namespace dntest {

using namespace std::chrono_literals;

// How long a test peer (python or nginx) may take to start: long, since on two busy cores
// an interpreter's start alone can take seconds.
inline constexpr std::chrono::milliseconds kPeerReady = 60s;

struct Note {
    std::uint32_t id = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
};

// Records every report; answers READWAIT with a settable value, after an optional action (run
// on the thread of the Read, outside the sink's lock).
class RecordingSink final : public _IFileDnLoaderNotify {
public:
    HRESULT Notify(std::uint32_t id, std::uint32_t param1, std::uint32_t param2) override
    {
        std::function<void()> action;
        HRESULT answer = S_OK;
        {
            std::scoped_lock lock(m_lock);
            m_notes.push_back({id, param1, param2});
            if (id == FILEDN_NOTIFY_FINISHED) {
                if (m_finishedCount++ == 0)
                    m_firstFinished = param1;
                m_finished.Set();
            }
            if (id == FILEDN_NOTIFY_READWAIT) {
                action = m_readWaitAction;
                answer = m_readWaitAnswer;
            }
        }
        if (action)
            action();
        return answer;
    }
    HRESULT OnProgress(std::uint32_t total, std::uint32_t done) override
    {
        std::scoped_lock lock(m_lock);
        m_total = total;
        m_done = done;
        m_doneReports.push_back(done);
        return S_OK;
    }

    bool WaitFinished(std::chrono::milliseconds timeout = 30s) { return m_finished.Wait(timeout); }
    std::uint32_t FirstFinished() const { std::scoped_lock lock(m_lock); return m_firstFinished; }
    int FinishedCount() const { std::scoped_lock lock(m_lock); return m_finishedCount; }
    std::vector<Note> Notes(std::uint32_t id) const
    {
        std::scoped_lock lock(m_lock);
        std::vector<Note> out;
        for (const Note& n : m_notes)
            if (n.id == id)
                out.push_back(n);
        return out;
    }
    std::pair<std::uint32_t, std::uint32_t> Progress() const { std::scoped_lock lock(m_lock); return {m_total, m_done}; }
    // Every "done" figure of OnProgress, in the order the reports came.
    std::vector<std::uint32_t> DoneReports() const { std::scoped_lock lock(m_lock); return m_doneReports; }
    void SetReadWaitAnswer(HRESULT answer) { std::scoped_lock lock(m_lock); m_readWaitAnswer = answer; }
    void SetReadWaitAction(std::function<void()> action) { std::scoped_lock lock(m_lock); m_readWaitAction = std::move(action); }

private:
    mutable std::mutex m_lock;
    std::vector<Note> m_notes;
    port::Event m_finished{true};
    int m_finishedCount = 0;
    std::uint32_t m_firstFinished = 0;
    std::uint32_t m_total = 0;
    std::uint32_t m_done = 0;
    std::vector<std::uint32_t> m_doneReports;
    HRESULT m_readWaitAnswer = S_OK;
    std::function<void()> m_readWaitAction;
};

struct LoaderRelease {
    void operator()(IFileDnLoader* loader) const { loader->Release(); }
};
using LoaderPtr = std::unique_ptr<IFileDnLoader, LoaderRelease>;

inline St_DnloadTimeouts FastTimeouts()
{
    St_DnloadTimeouts t;
    t.readWait = 50ms;
    t.receive = 5000ms; // a stalled block is given up after this; a busy server still answers within it
    t.retryBackoff = 5ms;
    return t;
}

inline LoaderPtr MakeLoader(_IFileDnLoaderNotify* sink, const St_DnloadTimeouts& timeouts = FastTimeouts(),
                            const St_DnloadProxyConfig& proxy = {})
{
    IFileDnLoader* raw = nullptr;
    EXPECT_EQ(CreateHttpFileDnloader(sink, proxy, &raw, timeouts), S_OK);
    return LoaderPtr(raw);
}

// Polls until condition holds; false when it did not within the bound.
template <typename Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds bound = 30s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs call on a thread of its own and waits for it up to bound; false when it did not return
// (the thread is then left running, so the caller must keep what it uses alive).
template <typename Call>
bool ReturnsWithin(Call call, std::chrono::milliseconds bound = 30s)
{
    auto done = std::make_shared<port::Event>(true, false);
    std::thread thread([done, call]() mutable {
        call();
        done->Set();
    });
    if (!done->Wait(bound)) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

// Blocks of the block GETs the fault server received (for one path, or all), in arrival order.
inline std::vector<std::uint32_t> ArrivedBlocks(const testsupport::Peer& server, const QString& path = {})
{
    std::vector<std::uint32_t> blocks;
    for (const auto& request : testsupport::ReadRequestLog(server.Value("log"))) {
        const QString range = request.Header("Range");
        if (request.method == "GET" && range != "bytes=0-0" && (path.isEmpty() || request.path == path))
            blocks.push_back(range.mid(QStringLiteral("bytes=").size()).section('-', 0, 0).toUInt() / DNLOAD_BLOCK_SIZE);
    }
    return blocks;
}

inline QByteArray RandomBytes(std::uint32_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

inline bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A temporary folder with "srv" (the server's root) and "dl" (the local files).
class Folders {
public:
    Folders()
    {
        QDir(m_dir.path()).mkpath("srv");
        QDir(m_dir.path()).mkpath("dl");
    }
    QString Served(const QString& name) const { return m_dir.path() + "/srv/" + name; }
    QString Local(const QString& name) const { return m_dir.path() + "/dl/" + name; }
    QString Root() const { return m_dir.path() + "/srv"; }

    // A served file of random bytes; returns its content.
    QByteArray MakeServed(const QString& name, std::uint32_t size)
    {
        const QByteArray data = RandomBytes(size, size);
        EXPECT_TRUE(WriteFile(Served(name), data));
        return data;
    }

private:
    QTemporaryDir m_dir;
};

struct Outcome {
    HRESULT init = E_UNEXPECTED;
    std::uint32_t type = 0;
    QString working;
    bool finished = false;
    std::uint32_t result = 0xFFFFFFFF;
};

// Init, Start, wait for FILEDN_NOTIFY_FINISHED, Uninit.
inline Outcome RunDownload(const QString& url, const QString& local, RecordingSink& sink,
                           const St_DnloadTimeouts& timeouts = FastTimeouts(), const St_DnloadProxyConfig& proxy = {})
{
    LoaderPtr loader = MakeLoader(&sink, timeouts, proxy);
    Outcome out;
    out.type = FILEDN_TYPE_DOWNLOAD;
    out.working = local;
    out.init = loader->Init(url, &out.type, &out.working);
    if (SUCCEEDED(out.init)) {
        loader->Start();
        out.finished = sink.WaitFinished();
        out.result = sink.FirstFinished();
    }
    loader->Uninit();
    return out;
}

} // namespace dntest
