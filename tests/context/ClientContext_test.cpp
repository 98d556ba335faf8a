// labels: core tsan
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <QFile>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "tests/core/ConfigSandbox.h"

namespace {

class ClientContextTest : public ConfigSandbox {};

// One process has one context: creation, sharing and destruction in one test.
TEST_F(ClientContextTest, EightThreadsGetOneContextAndAfterDestructionThereIsNone)
{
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
    EXPECT_EQ(context->m_pConfigDlg, nullptr);
    EXPECT_TRUE(context->m_strPlatformName.isEmpty());
    EXPECT_TRUE(context->m_mapPlayers.empty());
    EXPECT_FALSE(context->m_localLibrary.GetDocument());

    // The configuration saves when the context goes (the window size is written to the per-user file).
    g_pClientConfig->WndWidth = 1234;
    CClientContext::DestroyInstance();
    EXPECT_EQ(g_pClientContext.load(), nullptr);
    EXPECT_EQ(g_pClientConfig, nullptr);
    EXPECT_EQ(CClientContext::GetInstance(), nullptr); // no second context during exit
    EXPECT_EQ(g_pClientConfig, nullptr);
    EXPECT_TRUE(ReadFile(UserConfFile()).contains("1234"));
}

} // namespace
