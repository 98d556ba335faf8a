#include "client/context/ClientContext.h"

#include <mutex>

#include "client/core/ClientConfig.h"

std::atomic<CClientContext*> g_pClientContext{nullptr};

namespace {

// The creation lock; taken only while the configuration and the context are created.
std::mutex g_creationLock;
// Set once the exit step has destroyed the context: no second context is built during exit.
bool g_destroyed = false;
CClientContext::ActivexClass g_activexClass; // under g_creationLock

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

void CClientContext::SetActivexClass(ActivexClass activexClass)
{
    std::scoped_lock lock(g_creationLock);
    g_activexClass = std::move(activexClass);
}

CClientContext::CClientContext()
{
    m_localLibrary.SetTaskAdder(&m_fileDnMan);
    // Under the creation lock: the class must not call GetInstance.
    if (g_activexClass)
        m_pActivex = g_activexClass(*this);
    m_platformManager.SetActivex(m_pActivex.get());
}

CClientContext::~CClientContext()
{
    // The settings are saved before any other member goes.
    delete g_pClientConfig;
    g_pClientConfig = nullptr;
    m_strPlatformName.clear();
    // Normally the exit sequence shut the download manager down; its tasks must not outlive the
    // library they file into. A second Shutdown changes nothing, so only when some remain.
    if (!m_fileDnMan.Tasks().empty())
        m_fileDnMan.Shutdown();
    m_platformManager.SetActivex(nullptr); // the script object goes first
    // The other members go in reverse order: the script object, the platform manager (its timer),
    // the library (which joins a running cleanup), the download manager, the comparisons (joined),
    // the publishers (channels stopped), then the players map.
}

int CClientContext::LoadServerList()
{
    const int result = m_platformManager.LoadServerList();
    m_authexClient.SetHomePublisherId(m_platformManager.GetPublisherID());
    return result;
}
