// labels: core net tsan
// timeout: 120
// lock: keyring
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <QFile>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/platform/PublisherFiles.h"
#include "tests/platform/PlatformSandbox.h"

namespace {

using platformtest::U;

class ClientContextTest : public ConfigSandbox {
protected:
    void TearDown() override
    {
        CClientContext::DestroyInstance(); // a failed test leaves nothing behind
        ConfigSandbox::TearDown();
    }
};

// One process has one context: creation, sharing and destruction in one test.
TEST_F(ClientContextTest, EightThreadsGetOneContextThatHoldsThePartsAndAfterDestructionThereIsNone)
{
    platformtest::App(); // the publishers' events and the platform's timer need one
    ASSERT_EQ(g_pClientContext.load(), nullptr);
    constexpr int kThreads = 8;
    std::vector<CClientContext*> seen(kThreads, nullptr);
    std::vector<CClientConfig*> configs(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[t] = CClientContext::GetInstance();
            configs[t] = g_pClientConfig; // set before the context was published
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::set<CClientContext*> distinct(seen.begin(), seen.end());
    ASSERT_EQ(distinct.size(), 1u);
    ASSERT_NE(*distinct.begin(), nullptr);
    EXPECT_EQ(CClientContext::GetInstance(), *distinct.begin());
    for (CClientConfig* config : configs)
        EXPECT_EQ(config, g_pClientConfig);
    ASSERT_NE(g_pClientConfig, nullptr);

    CClientContext* context = CClientContext::GetInstance();
    EXPECT_EQ(context->m_pMainDlg, nullptr);
    EXPECT_TRUE(context->m_pConfigDlg.isNull());
    EXPECT_TRUE(context->m_strPlatformName.isEmpty());
    EXPECT_TRUE(context->m_mapPlayers.empty());
    EXPECT_EQ(context->m_publMan.GetCount(), 0);
    EXPECT_FALSE(context->m_localLibrary.GetDocument());
    EXPECT_TRUE(context->m_platformManager.GetPublisherID().isEmpty());
    EXPECT_EQ(context->m_pActivex, nullptr); // no script object class in this program

    // Start-up through the context: the home platform registers with the sample publisher, its
    // registration is never compared.
    testsupport::Peer peer(QStringLiteral("sample_publisher.py"));
    ASSERT_TRUE(peer.IsReady()) << peer.Error().toStdString();
    const QString capability = peer.Value(QStringLiteral("capability"));
    WriteFile(ProgramFolder() + QStringLiteral("server.xml"),
              (U("<serverList><server><name>Home</name><ID>主页 Platform</ID><UDDI>") + capability
               + U("</UDDI><version>2008-1-1 0:0:0</version></server></serverList>"))
                  .toUtf8());

    g_pClientConfig->PlatformXml = ProgramFolder() + QStringLiteral("server.xml");
    context->m_fileDnMan.Init();
    EXPECT_EQ(context->LoadServerList(), 0);
    EXPECT_EQ(context->m_platformManager.GetPublisherID(), U("Home"));
    EXPECT_EQ(context->m_publMan.GetCount(), 1);
    ASSERT_NE(context->m_publMan.Find(U("Home")), nullptr);
    // A player naming the home platform with another address is not compared.
    EXPECT_FALSE(context->m_authexClient.Compare({U("Home"), U("Other"), U("http://127.0.0.1:1/"), U("2009-1-1 0:0:0")}));

    const QString url = U("http://127.0.0.1:1/papers/p1/2008-05-01.zqn");
    EXPECT_EQ(context->m_fileDnMan.AddTask(U("主页"), U("Home"), U("日报"), U("p1"), U("2008-05-01"), url, {}), 0);
    ASSERT_NE(context->m_fileDnMan.FindTask(url), nullptr);
    const QString taskFile = context->m_fileDnMan.TaskFile().GetPath();

    // The exit step with the publisher's channel running and a task still waiting: the settings
    // and the task are saved and everything goes without a fault (the sanitizer builds check).
    g_pClientConfig->WndWidth = 1234;
    CClientContext::DestroyInstance();
    EXPECT_EQ(g_pClientContext.load(), nullptr);
    EXPECT_EQ(g_pClientConfig, nullptr);
    EXPECT_EQ(CClientContext::GetInstance(), nullptr); // no second context during exit
    EXPECT_EQ(g_pClientConfig, nullptr);
    EXPECT_TRUE(ReadFile(UserConfFile()).contains("1234"));
    EXPECT_TRUE(QString::fromUtf8(ReadFile(taskFile)).contains(url));
}

} // namespace
