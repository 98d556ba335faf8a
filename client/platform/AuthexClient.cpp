/*
 * Checks a registering player's publisher registration against the stored one on detached threads
 * and keeps whichever capability document is newer. Shared holds the mutex, the condition
 * variable, the receiver, the running count and the abort flag; the owner and every thread each
 * hold it through a shared_ptr. Compare raises the count under the lock before starting a thread,
 * and the thread lowers it and notifies when done. The destructor sets abort, waits a bounded
 * time, then nulls the receiver so late threads post nothing. The register and unregister
 * functions tie players to the publisher manager and the players map.
 */
#include "client/platform/AuthexClient.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PublisherInfo.h"
#include "client/platform/WebClt.h"
#include "port/PostedMessage.h"

// The lock guards receiver and running; abort is atomic so requests can poll it without the lock.
struct CAuthexClient::Shared {
    std::mutex lock;
    std::condition_variable ended;
    QObject* receiver = nullptr; // null once the owner is gone
    int running = 0;
    std::atomic<bool> abort{false};
};

namespace {

// A capability document of the player's address: a service list, never a new address.
bool FetchPlayerDocument(const QString& publisherId, const QString& address, const std::function<bool()>& abort,
                         QString& dateTime)
{
    // The document must have a /capability root before it is parsed, and it is parsed against the
    // player's own address.
    CWebClt webClt;
    webClt.SetAbortCheck(abort);
    QString text;
    if (!webClt.GetServiceString(address, text))
        return false;
    const port::XmlDocument doc = LoadXmlString(text);
    if (!doc || !SelectSingleNode(u"/capability", doc))
        return false;
    CPublisherInfo info(publisherId);
    if (info.ParseCapability(text, address) != PUBINFO_STATUS_OK)
        return false;
    dateTime = info.GetDateTime();
    return true;
}

// The stored address's document; a new address in it is stored as the registration's own.
bool FetchStoredDocument(const QString& publisherId, const std::function<bool()>& abort, QString& dateTime)
{
    CPublisherInfo info(publisherId);
    const QString address = info.GetCapabilityUrl();
    CWebClt webClt;
    webClt.SetAbortCheck(abort);
    QString text;
    if (!webClt.GetServiceString(address, text) || info.ParseCapability(text, address) != PUBINFO_STATUS_OK)
        return false;
    dateTime = info.GetDateTime();
    return true;
}

// Writes the player's registration; a replaced capability address turns the automatic login off.
void SaveNewRegistration(const St_PublisherRegInfo& info)
{
    // If the current registration cannot be loaded, nothing is written.
    St_PublisherRegInfo stored;
    if (!LoadPublisherIni(info.szPublID, stored))
        return;
    if (SavePublisherIni(info) && stored.szPublUDDI != info.szPublUDDI)
        ClearAutoLogin(info.szPublID);
}

} // namespace

bool ComparePublisherService(const St_PublisherRegInfo& playerInfo, const std::function<bool()>& abort)
{
    // A copy, because szUDDIVer is replaced with the fetched document's date.
    St_PublisherRegInfo newInfo = playerInfo;
    bool saved = false;
    try {
        // A registration that cannot be read is never taken for a missing one.
        St_PublisherRegInfo stored;
        if (!LoadPublisherIni(newInfo.szPublID, stored))
            return false;
        // A stored registration lacking a name or address is replaced outright, yet the comparison
        // goes on.
        if (stored.szPublName.isEmpty() || stored.szPublUDDI.isEmpty()) {
            SaveNewRegistration(newInfo);
            saved = true;
        }
        if (newInfo.szPublUDDI.isEmpty()) {
            TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "ComparePublisherService pNewInfo->szPublUDDI.IsEmpty()!!");
            return saved;
        }
        QString newDate;
        if (!FetchPlayerDocument(newInfo.szPublID, newInfo.szPublUDDI, abort, newDate)) {
            TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "ComparePublisherService get new service error");
            return saved;
        }
        newInfo.szUDDIVer = newDate;
        // Reloaded because SaveNewRegistration may just have rewritten it.
        if (!LoadPublisherIni(newInfo.szPublID, stored))
            return saved;
        QString storedDate;
        // If the stored address's document cannot be fetched, the player's registration wins and
        // true is returned.
        if (!FetchStoredDocument(newInfo.szPublID, abort, storedDate)) {
            SaveNewRegistration(newInfo);
            return true;
        }
        if (abort && abort())
            return saved;
        // Equal times favour the player's registration. Otherwise the registration as loaded
        // before the stored document was fetched is written back.
        if (ParseUpdateTime(newInfo.szUDDIVer) >= ParseUpdateTime(storedDate)) {
            SaveNewRegistration(newInfo);
            saved = true;
        } else {
            SavePublisherIni(stored);
        }
    } catch (...) {
    }
    return saved;
}

CAuthexClient::CAuthexClient(QObject* receiver) : m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = receiver;
}

CAuthexClient::~CAuthexClient()
{
    // Abort is raised first, so running requests end early instead of using up the wait.
    m_shared->abort = true;
    std::unique_lock lock(m_shared->lock);
    // wait_for releases the lock while waiting and rechecks the count at each notify.
    if (!m_shared->ended.wait_for(lock, AUTHEX_JOIN_TIMEOUT, [this] { return m_shared->running == 0; }))
        TraceCall(__FILE__, __LINE__, "%d publisher comparisons still run at exit", m_shared->running);
    // A thread still running holds the shared state and posts nothing any more.
    m_shared->receiver = nullptr;
}

int CAuthexClient::Running() const
{
    const std::lock_guard lock(m_shared->lock);
    return m_shared->running;
}

bool CAuthexClient::Compare(const St_PublisherRegInfo& playerInfo)
{
    // The home publisher is never compared.
    if (!m_strHomeID.isEmpty() && playerInfo.szPublID == m_strHomeID)
        return false;
    St_PublisherRegInfo stored;
    // An unreadable stored registration starts no comparison.
    if (!LoadPublisherIni(playerInfo.szPublID, stored))
        return false;
    if (playerInfo.szPublUDDI == stored.szPublUDDI && playerInfo.szPublName == stored.szPublName)
        return false;
    {
        const std::lock_guard lock(m_shared->lock);
        // The count check and the increment share one lock, so at most AUTHEX_MAX_THREADS can
        // pass.
        if (m_shared->running >= AUTHEX_MAX_THREADS) {
            TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__,
                           "Publisher(%s): %d comparisons run already, this one is skipped", playerInfo.szPublID,
                           m_shared->running);
            return false;
        }
        // Raised before the thread exists, so the destructor counts it even if it has not started
        // yet.
        ++m_shared->running;
    }
    // The thread holds copies of the shared state and the registration, so it never touches this
    // object.
    std::thread([shared = m_shared, info = playerInfo] {
        const bool saved = ComparePublisherService(info, [&shared] { return shared->abort.load(); });
        // Posting under the lock means the destructor's nulling of receiver cannot race with the
        // post.
        const std::lock_guard lock(shared->lock);
        if (saved && shared->receiver)
            port::PostMessageWith(shared->receiver, WM_PUBLISHER_EVENT, PUBEVENT_INFO_CHANGED, info.szPublID);
        --shared->running;
        shared->ended.notify_all();
    }).detach();
    return true;
}

HRESULT RegisterPublisherPlayer(const St_PublisherRegInfo& info, PlayerMap& players, CPublMan& publMan,
                                CAuthexClient* comparisons, IPlayerInner* player, const QString& creator)
{
    // Compare's result is ignored; the player registers whether or not a comparison started.
    if (comparisons)
        comparisons->Compare(info);
    if (!publMan.AddPublisher(info.szPublID, player, creator))
        return E_PLAYER_REGISTER;
    // The player is both key and value in the map.
    players[player] = player;
    return S_OK;
}

long UnregisterPublisherPlayer(PlayerMap& players, CPublMan& publMan, const QString& publisherId,
                               IPlayerInner* player)
{
    // The count comes from the publisher manager before the player leaves the map.
    const long count = publMan.RemovePlayer(publisherId, player);
    players.erase(player);
    return count;
}
