/*
 * Gives the platform tests one fixture base. Each test gets the configuration sandbox plus a fresh
 * client configuration with a fake secret store and a server.xml path in the program folder. That
 * configuration is published through the global g_pClientConfig pointer until TearDown clears it.
 * StartPeer launches the sample publisher as a separate process; Script and Release post to its
 * control paths, and Posts reads its request log. The recording classes keep each call they
 * receive in public vectors and counters that tests read afterwards, and helpers that touch m_peer
 * need StartPeer first.
 */
#pragma once

// A test of the publisher platform: the settings sandbox, the UI thread's event loop, the sample
// publisher and recording stand-ins for the shell, the script object and the players.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include "client/core/ClientConfig.h"
#include "client/core/HttpWrap.h"
#include "client/platform/PlatformShell.h"
#include "client/platform/PlayerInner.h"
#include "client/platform/PublMan.h"
#include "tests/core/ConfigSandbox.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/support/EventWait.h"
#include "tests/support/Peer.h"

namespace platformtest {

// argc and argv are static because QCoreApplication keeps references to them for its whole life;
// the first call builds the application and every later call returns the same one.
inline QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "platform_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv); // lives to the process's end
    return *app;
}

inline QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Replies the sample publisher gives to the next requests of service, in order.
inline void ScriptPublisher(const testsupport::Peer& peer, const char* service, const QByteArray& repliesJson)
{
    CHttpWrap wrap;
    // The replies JSON is pasted in unescaped, so it must already be a JSON value; for service
    // loginService and [{"hold": true}] the body reads
    // {"service":"loginService","replies":[{"hold": true}]}.
    const QByteArray body = QByteArray("{\"service\":\"") + service + "\",\"replies\":" + repliesJson + "}";
    QString text;
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ASSERT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, peer.Url(QStringLiteral("/__script")), body.constData(),
                           static_cast<std::int32_t>(body.size()), text),
              HTTPWRAP_OK);
}

struct St_Toast {
    QString title;
    QString text;
};

class RecordingShell final : public IPlatformShell {
public:
    void ShowPopoDialog(const QString& title, const QString& text, std::intptr_t) override
    {
        toasts.push_back({title, text});
    }
    void SetMainTitle(const QString& title) override { titles.push_back(title); }
    void ReselectCurrentPage() override { ++reselects; }

    // A page-script function that records the login states it is told.
    std::shared_ptr<IUserStateCallback> StateCallback()
    {
        // Keeps a reference to the shell's states vector, so the shell must outlive every callback
        // it hands out; Invoke accepts every state by returning true.
        class Callback final : public IUserStateCallback {
        public:
            explicit Callback(std::vector<std::uint32_t>& states) : m_states(states) {}
            bool Invoke(std::uint32_t state, const QString&) override
            {
                m_states.push_back(state);
                return true;
            }

        private:
            std::vector<std::uint32_t>& m_states;
        };
        return std::make_shared<Callback>(states);
    }

    std::vector<St_Toast> toasts;
    std::vector<QString> titles;
    std::vector<std::uint32_t> states;
    int reselects = 0;
};

struct St_Task {
    QString publisherName, publisherId, paperName, paperId, date, url, preview;
};

class RecordingActivex final : public ILumapostActivex {
public:
    int AddTask(const QString& publisherName, const QString& publisherId, const QString& paperName,
                const QString& paperId, const QString& date, const QString& url, const QString& preview) override
    {
        tasks.push_back({publisherName, publisherId, paperName, paperId, date, url, preview});
        return 0;
    }
    std::vector<St_Task> tasks;
};

struct St_Recv {
    std::uint32_t id;
    std::int32_t result;
    QString reply;
};

// A player inside the process; counts its references.
class RecordingPlayer final : public IPlayerInner {
public:
    // Each probe is counted and then runs onProbe, if set, before answering S_OK, so a test can
    // act at the exact moment a validity check reaches the player.
    HRESULT CheckValidity() override
    {
        ++probes;
        if (onProbe)
            onProbe();
        return S_OK;
    }
    HRESULT SetPublisher(CPublisher* p) override
    {
        publisher = p;
        return S_OK;
    }
    HRESULT SetLoginState(std::uint32_t state, const QString&) override
    {
        states.push_back(state);
        return S_OK;
    }
    HRESULT NotifyRecvData(std::uint32_t id, std::int32_t result, const QString& reply) override
    {
        received.push_back({id, result, reply});
        return S_OK;
    }
    // Only counts: nothing is freed at zero, so refs shows the balance of AddRef and Release calls
    // the code under test made.
    HRESULT AddRef() override
    {
        ++refs;
        return S_OK;
    }
    HRESULT Release() override
    {
        --refs;
        return S_OK;
    }

    CPublisher* publisher = nullptr;
    std::vector<std::uint32_t> states;
    std::vector<St_Recv> received;
    int refs = 0;
    int probes = 0;
    std::function<void()> onProbe;
};

class PlatformSandbox : public ConfigSandbox {
protected:
    // The base sandbox goes first so ProgramFolder is ready for the server.xml path, and the
    // global pointer is set last, once the configuration has its defaults.
    void SetUp() override
    {
        ConfigSandbox::SetUp();
        App();
        CClientConfig::Options options;
        options.secretStore = std::make_unique<FakeSecretStore>(std::make_shared<FakeSecrets>());
        m_config = std::make_unique<CClientConfig>(std::move(options));
        m_config->SetDefaults();
        m_config->PlatformXml = ProgramFolder() + QStringLiteral("server.xml");
        g_pClientConfig = m_config.get();
    }

    void TearDown() override
    {
        // The global pointer is cleared before the configuration is destroyed, so it never points
        // at freed memory.
        g_pClientConfig = nullptr;
        m_config.reset();
        ConfigSandbox::TearDown();
    }

    void StartPeer(const QStringList& args = {})
    {
        m_peer = std::make_unique<testsupport::Peer>(QStringLiteral("sample_publisher.py"), args);
        ASSERT_TRUE(m_peer->IsReady()) << m_peer->Error().toStdString();
    }

    void Script(const char* service, const QByteArray& repliesJson) { ScriptPublisher(*m_peer, service, repliesJson); }
    // Lets one held request of the peer go on.
    void Release()
    {
        CHttpWrap wrap;
        QString text;
        ASSERT_EQ(wrap.Request(HTTPWRAP_REQUEST_POST, m_peer->Url(QStringLiteral("/__release")), "", 0, text), HTTPWRAP_OK);
    }

    // The bodies the peer got on path, in order.
    std::vector<QByteArray> Posts(const QString& path)
    {
        std::vector<QByteArray> bodies;
        // The whole log is reread on each call and filtered by path, keeping the order the peer
        // logged.
        for (auto& line : testsupport::ReadRequestLog(m_peer->Value(QStringLiteral("log"))))
            if (line.path == path)
                bodies.push_back(line.body);
        return bodies;
    }

    bool WaitPosts(const QString& path, std::size_t count)
    {
        // Polls until at least count bodies arrived on path; false means kBound ran out first.
        return testsupport::WaitFor([&] { return Posts(path).size() >= count; }, kBound);
    }

    static constexpr std::chrono::milliseconds kBound{60000}; // threads start late on a busy machine

    std::unique_ptr<CClientConfig> m_config;
    std::unique_ptr<testsupport::Peer> m_peer;
};

} // namespace platformtest
