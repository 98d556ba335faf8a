#include "client/context/ClientContext.h"

#include <mutex>

#include "client/core/ClientConfig.h"

std::atomic<CClientContext*> g_pClientContext{nullptr};

namespace {

// The creation lock; taken only while the configuration and the context are created.
std::mutex g_creationLock;
// Set once the exit step has destroyed the context: no second context is built during exit.
bool g_destroyed = false;

} // namespace

CClientContext* CClientContext::GetInstance()
{
    if (CClientContext* context = g_pClientContext.load(std::memory_order_acquire))
        return context;
    std::scoped_lock lock(g_creationLock);
    if (CClientContext* context = g_pClientContext.load(std::memory_order_acquire))
        return context;
    if (g_destroyed)
        return nullptr;
    g_pClientConfig = new CClientConfig();
    auto* context = new CClientContext();
    g_pClientContext.store(context, std::memory_order_release);
    return context;
}

void CClientContext::DestroyInstance()
{
    std::scoped_lock lock(g_creationLock);
    g_destroyed = true;
    delete g_pClientContext.exchange(nullptr, std::memory_order_acq_rel);
}

CClientContext::CClientContext()
{
    m_localLibrary.SetTaskAdder(&m_fileDnMan);
}

CClientContext::~CClientContext()
{
    // The settings are saved before any other member goes.
    delete g_pClientConfig;
    g_pClientConfig = nullptr;
    m_strPlatformName.clear();
    // Normally the exit sequence shut the download manager down; its tasks must not outlive the
    // library they file into. A second Shutdown would save an empty task list, so only when some remain.
    if (!m_fileDnMan.Tasks().empty())
        m_fileDnMan.Shutdown();
    // The other members go in reverse order: the platform manager (its timer), the library (which
    // joins a running cleanup), the download manager, the comparisons (joined), the publishers
    // (channels stopped), then the players map.
}

int CClientContext::LoadServerList()
{
    const int result = m_platformManager.LoadServerList();
    m_authexClient.SetHomePublisherId(m_platformManager.GetPublisherID());
    return result;
}
