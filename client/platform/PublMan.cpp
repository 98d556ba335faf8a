/*
 * Implements the publisher objects and the map that owns them. Each CPublisher runs a channel
 * thread, builds login-service and player requests, and sends each completed reply back to the
 * player whose registration serial it carries. Channel threads only call OnNotify, which posts
 * WM_PUBLISHER_EVENT with the publisher ID to a private receiver object. On the UI thread that
 * receiver calls CPublMan::OnPublisherEvent, which finds the publisher by ID, holds a reference
 * while it dispatches, then gives the reference back. A publisher is freed only through
 * ReleasePublisher or Delete, after every player's back-pointer is cleared and its channel is
 * stopped.
 */
#include "client/platform/PublMan.h"

#include <vector>

#include <QEvent>

#include "client/core/btrace.h"
#include "client/platform/LoginInfo.h"
#include "port/PostedMessage.h"
#include "port/SafePath.h"

namespace {

QString Latin(const char* text)
{
    return QString::fromLatin1(text);
}

// Decides two things: whether Queue attaches the session's authentic code, and whether a player's
// request to the login service is refused.
bool IsLoginCommand(const QString& command)
{
    return command.compare(Latin(PUBL_COMMAND_LOGIN), Qt::CaseInsensitive) == 0;
}

// The receiver of WM_PUBLISHER_EVENT.
class CPublisherEventWnd final : public QObject {
public:
    explicit CPublisherEventWnd(CPublMan* owner) : m_owner(owner) {}

    bool event(QEvent* e) override
    {
        if (e->type() != port::PostedMessage::EventType())
            return QObject::event(e);
        auto* msg = static_cast<port::PostedMessage*>(e);
        if (msg->Message() == WM_PUBLISHER_EVENT) {
            if (const QString* id = msg->Payload<QString>())
                m_owner->OnPublisherEvent(static_cast<std::int32_t>(msg->WParam()), *id);
        }
        // Every posted message counts as handled, even one with another message number or without
        // a QString payload, so none goes further.
        return true;
    }

private:
    CPublMan* m_owner;
};

} // namespace

// ---- CPublisher

CPublisher::CPublisher(const QString& publisherId, QObject* eventReceiver)
    : m_strPublID(publisherId), m_publInfo(publisherId),
      m_loginSession([this](std::uint32_t state, const QString& description) { NotifyLoginState(state, description); }),
      m_pEventReceiver(eventReceiver)
{
}

CPublisher::~CPublisher()
{
    // Stops the thread before any member goes; m_pChannel is declared last, so it is also
    // destroyed first.
    if (m_pChannel)
        m_pChannel->Stop();
}

HRESULT CPublisher::Start()
{
    // The channel is kept only if its Start succeeds, so after a failure m_pChannel stays null and
    // HasChannel answers false; this publisher is passed in as its INetNotify.
    auto channel = std::make_shared<CPublisherChannel>(&m_publInfo);
    if (channel->Start(this) != 0) {
        TraceCall(__FILE__, __LINE__, "Publisher(%s): its channel cannot start", m_strPublID);
        return E_FAIL;
    }
    m_pChannel = std::move(channel);
    // Runs after m_pChannel is set, because AsynLogin queues the login request only when a channel
    // exists.
    AutoLogin(m_strPublID);
    return S_OK;
}

HRESULT CPublisher::Reload()
{
    // When Reload reports a change, the session made at the old addresses is logged out and logins
    // still queued for them are withdrawn; the services are refreshed either way.
    if (m_publInfo.Reload(m_strPublID)) {
        EndSessionOnMove("capability address");
        if (m_pChannel)
            m_pChannel->WithdrawMovedLogins();
    }
    if (m_pChannel)
        m_pChannel->RefreshServices();
    AutoLogin(m_strPublID);
    return S_OK;
}

HRESULT CPublisher::AutoLogin(const QString& publisherId)
{
    St_LoginInfo login;
    LoadLoginInfo(publisherId, login);
    if ((login.dwFlags & LOGININFO_FLAG_AUTO_LOGIN) == 0)
        return S_OK;
    return AsynLogin(login.strUserName, login.strPassword);
}

long CPublisher::AddPlayer(IPlayerInner* player)
{
    const auto it = m_mapPlayers.find(player);
    const bool again = it != m_mapPlayers.end();
    std::uint64_t serial = 0;
    if (again) {
        // Keeping the serial means a second AddPlayer of the same player leaves the count alone:
        // the first add gives serial 1 and count 1, the second keeps serial 1 and still answers 1.
        serial = it->second; // replies to its earlier requests still find it
        m_mapPlayers.erase(it);
        CPlayerRef ref(player);
        // The player first hears that it is detached, then hears the reattach below; CPlayerRef
        // keeps it alive during the call.
        ref->SetPublisher(nullptr);
    } else {
        serial = m_nNextSerial++;
    }
    m_mapPlayers[player] = serial;
    player->SetPublisher(this);
    // A player that joins a live session learns of it at once, but NotifyLoginState tells every
    // registered player, so those already present hear User_LoginOK again.
    if (m_loginSession.GetState() == User_LoginOK)
        NotifyLoginState(User_LoginOK, m_loginSession.GetDescription());
    return again ? m_lRef.load() : ++m_lRef;
}

long CPublisher::RemovePlayer(IPlayerInner* player)
{
    // An unknown player changes nothing, not even the count.
    if (m_mapPlayers.erase(player) == 0)
        return 0;
    player->SetPublisher(nullptr);
    // The last player leaving logs out and closes the channel. With count 1 the close reference
    // raises it to 2 and the decrement below answers 1, so the publisher survives until EndClose
    // drops that reference.
    if (m_pChannel && m_mapPlayers.empty()) {
        AsynLogout();
        // One reference for the pending close: a close asked for again before the channel
        // reports the first may be drained by it and never reported itself.
        if (!m_bClosePending) {
            m_bClosePending = true;
            ++m_lRef;
        }
        m_pChannel->Close();
    }
    return --m_lRef;
}

void CPublisher::NotifyLoginState(std::uint32_t state, const QString& description)
{
    // Works on a snapshot held with AddRef, so a player that unregisters inside SetLoginState
    // neither breaks the loop nor is freed during its own call.
    std::vector<IPlayerInner*> players;
    for (const auto& [player, serial] : m_mapPlayers) {
        player->AddRef();
        players.push_back(player);
    }
    for (IPlayerInner* player : players) {
        player->SetLoginState(state, description);
        player->Release();
    }
}

void CPublisher::Queue(const char* command, const QString& body)
{
    // Uses the current service table's login address, stamped with the current move count so a
    // reply can later be seen to predate a move.
    const std::uint64_t moves = m_publInfo.GetMoveCount();
    Queue(command, body, m_publInfo.GetServiceUrl(Latin(PUBL_SERVICE_LOGIN)), moves);
}

void CPublisher::Queue(const char* command, const QString& body, const QString& address, std::uint64_t moves)
{
    auto msg = std::make_unique<CVXNetMsg>();
    msg->m_strService = Latin(PUBL_SERVICE_LOGIN);
    msg->m_strAddress = address;
    msg->m_nMoveCount = moves;
    msg->m_strServiceName = m_publInfo.GetServiceName(msg->m_strService);
    msg->m_strCommand = Latin(command);
    if (IsLoginCommand(msg->m_strCommand))
        msg->m_strAuthenticCode = m_loginSession.GetAuthenticCode();
    msg->m_strBody = body;
    // Each caller checks m_pChannel first; this overload assumes it is set.
    m_pChannel->Send(std::move(msg));
}

HRESULT CPublisher::AsynLogin(const QString& userName, const QString& password)
{
    // A refused BeginLogin is returned as it is. Without a channel the session still begins, but
    // no request goes out.
    const HRESULT hr = m_loginSession.BeginLogin(userName, password);
    if (hr != S_OK)
        return hr;
    if (m_pChannel)
        Queue(PUBL_COMMAND_LOGIN, m_loginSession.BuildLoginBody());
    return S_OK;
}

void CPublisher::EndSessionOnMove(const char* why)
{
    // The password is forgotten even when no session is live. Only a live session is logged out,
    // at its own login address and move count, not the current table's.
    m_loginSession.ForgetPassword();
    if (m_loginSession.GetState() != User_LoginOK)
        return;
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s): its %s changed, the session is logged out",
                   m_strPublID, QString::fromLatin1(why));
    m_loginSession.SetLoggedOut();
    // With no recorded login address only the local state changes.
    if (m_pChannel && !m_strLoginAddress.isEmpty())
        Queue(PUBL_COMMAND_LOGOUT, CLoginSession::BuildLogoutBody(), m_strLoginAddress, m_nLoginMoveCount);
}

void CPublisher::EndMovedLogin(const CVXNetMsg& msg)
{
    // A login that succeeded at the old address made a real session, so it gets a logout where it
    // was made.
    const bool made = msg.m_nResultCode == NETMSG_RC_OK;
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__,
                   "Publisher(%s): a login asked for before its capability address changed is ended", m_strPublID);
    if (made && m_pChannel)
        Queue(PUBL_COMMAND_LOGOUT, CLoginSession::BuildLogoutBody(), msg.m_strAddress, msg.m_nMoveCount);
    // A new login after an expired session belongs to a session that the move ended already.
    if (m_loginSession.GetState() != User_Loginning)
        return;
    if (made)
        m_loginSession.SetLoggedOut();
    else
        m_loginSession.OnLoginReply(msg.m_strHead, msg.m_strReplyBody, msg.m_strResult);
}

HRESULT CPublisher::AsynLogout()
{
    // Anything but a live session is a no-op that still answers S_OK.
    if (m_loginSession.GetState() != User_LoginOK)
        return S_OK;
    m_loginSession.SetLoggedOut();
    if (m_pChannel)
        Queue(PUBL_COMMAND_LOGOUT, CLoginSession::BuildLogoutBody());
    return S_OK;
}

void CPublisher::CheckSession()
{
    // Only a live session is checked; without a channel nothing is sent.
    if (m_loginSession.GetState() == User_LoginOK && m_pChannel)
        Queue(PUBL_COMMAND_CHECK, Latin(CHECK_BODY));
}

HRESULT CPublisher::AsynSubmitData(const QString& service, const QString& command, const QString& body,
                                   std::uint32_t* msgId, IPlayerInner* receiver)
{
    if (!m_pChannel)
        return E_FAIL;
    // The session is the publisher's: players log in and out through AsynLogin and AsynLogout.
    if (receiver && service == QLatin1StringView(PUBL_SERVICE_LOGIN)
        && (IsLoginCommand(command) || command.compare(Latin(PUBL_COMMAND_LOGOUT), Qt::CaseInsensitive) == 0)) {
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s): a player's %s request is refused",
                       m_strPublID, command);
        return E_ACCESSDENIED;
    }
    auto msg = std::make_unique<CVXNetMsg>();
    msg->m_strService = service;
    msg->m_nMoveCount = m_publInfo.GetMoveCount();
    msg->m_strAddress = m_publInfo.GetServiceUrl(service);
    if (receiver) {
        const auto it = m_mapPlayers.find(receiver);
        // A receiver not registered here gets serial 0, and RouteReplyToPlayer drops replies with
        // serial 0.
        msg->m_nReceiver = it == m_mapPlayers.end() ? 0 : it->second;
    }
    msg->m_strServiceName = m_publInfo.GetServiceName(service);
    msg->m_strCommand = command;
    msg->m_strAuthenticCode = m_loginSession.GetAuthenticCode();
    msg->m_strBody = body;
    const std::int32_t id = m_pChannel->Send(std::move(msg));
    // msgId is optional; the channel's signed number is handed out as unsigned.
    if (msgId)
        *msgId = static_cast<std::uint32_t>(id);
    return S_OK;
}

void CPublisher::OnChannelReply()
{
    // Every reply that is ready: a lost event strands none.
    while (m_pChannel) {
        std::unique_ptr<CVXNetMsg> msg = m_pChannel->PopCompleted();
        if (!msg)
            return;
        HandleReply(std::move(msg));
    }
}

void CPublisher::OnChannelDead()
{
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s): its channel has stopped on a failure",
                   m_strPublID);
    // Requests still waiting are marked failed first; the drain below then handles whatever the
    // channel has completed.
    if (m_pChannel)
        m_pChannel->FailOutgoing();
    OnChannelReply();
}

void CPublisher::HandleReply(std::unique_ptr<CVXNetMsg> msg)
{
    if (msg->m_strService == QLatin1StringView(PUBL_SERVICE_LOGIN)) {
        // Login-service replies that IsOwnLogin rejects reach no player.
        if (!msg->IsOwnLogin())
            return;
        // A move count that differs from the current one means the login was asked for at
        // addresses that have since changed.
        if (msg->m_nMoveCount != m_publInfo.GetMoveCount()) {
            EndMovedLogin(*msg);
            return;
        }
        m_loginSession.OnLoginReply(msg->m_strHead, msg->m_strReplyBody, msg->m_strResult);
        if (m_loginSession.GetState() == User_LoginOK) {
            // Kept so that a later relogin or logout goes to the server that made this session.
            m_strLoginAddress = msg->m_strAddress;
            m_nLoginMoveCount = msg->m_nMoveCount;
        }
        return;
    }
    if (msg->m_nResultCode == NETMSG_RC_SESSION_EXPIRED && m_loginSession.GetState() == User_LoginOK) {
        // The password goes only where the user's own login went.
        const QString loginUrl = m_publInfo.GetServiceUrl(Latin(PUBL_SERVICE_LOGIN));
        // A recorded address that is empty or differs from a known current login URL ends the
        // session. The state is then no longer LoginOK, so the relogin below is skipped and the
        // reply goes to the player.
        if (m_strLoginAddress.isEmpty() || (!loginUrl.isEmpty() && loginUrl != m_strLoginAddress))
            EndSessionOnMove("login service address");
    }
    // Relogin at the original address, then resend a copy of the request. A reply with resend
    // count 0 yields a copy with count 1; once the count reaches NETMSG_MAX_RELOGIN_RESENDS, the
    // expired reply goes to the player instead. The reply that triggered a resend is never routed.
    if (msg->m_nResultCode == NETMSG_RC_SESSION_EXPIRED && m_loginSession.GetState() == User_LoginOK
        && msg->m_nResendCount < NETMSG_MAX_RELOGIN_RESENDS && m_pChannel) {
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s): session expired, login again",
                       m_strPublID);
        Queue(PUBL_COMMAND_LOGIN, m_loginSession.BuildLoginBody(), m_strLoginAddress, m_nLoginMoveCount);
        auto copy = std::make_unique<CVXNetMsg>();
        copy->CopyFrom(*msg);
        copy->m_nResendCount = msg->m_nResendCount + 1;
        // The reply fields go: the copy is a fresh request under the same number.
        copy->m_nResultCode = NETMSG_RC_NO_CODE;
        copy->m_strDescription.clear();
        copy->m_strReplyBody.clear();
        copy->m_strResult.clear();
        copy->m_strReply.clear();
        m_pChannel->Send(std::move(copy));
        return;
    }
    RouteReplyToPlayer(*msg);
}

void CPublisher::RouteReplyToPlayer(const CVXNetMsg& msg)
{
    // Only the first player with a matching serial is told. A reply whose player has left is
    // dropped, and any result other than NETMSG_RC_OK becomes Response_Error.
    if (msg.m_nReceiver == 0)
        return;
    for (const auto& [player, serial] : m_mapPlayers) {
        if (serial != msg.m_nReceiver)
            continue;
        CPlayerRef ref(player);
        ref->NotifyRecvData(static_cast<std::uint32_t>(msg.m_nID),
                            msg.m_nResultCode == NETMSG_RC_OK ? Response_OK : Response_Error, msg.m_strReply);
        return;
    }
}

QString CPublisher::ServiceUrl(const QString& service)
{
    const QString url = m_publInfo.GetServiceUrl(service);
    // A refresh is started only while the publisher information is not OK. The empty URL is still
    // returned now, so callers must ask again later.
    if (url.isEmpty() && m_publInfo.GetStatus() != PUBINFO_STATUS_OK && m_pChannel)
        m_pChannel->RefreshServices();
    return url;
}

QString CPublisher::GetUserRegisterUrl()
{
    return ServiceUrl(Latin(PUBL_SERVICE_REGISTER));
}

QString CPublisher::GetServiceUrlByName(const QString& service)
{
    return ServiceUrl(service);
}

HRESULT CPublisher::GetUserAttribute(const QString& name, QString& value) const
{
    value = m_loginSession.GetUserAttribute(name);
    // An empty attribute counts as absent.
    return value.isEmpty() ? E_FAIL : S_OK;
}

QString CPublisher::GetUserAttribute(const QString& name) const
{
    return m_loginSession.GetUserAttribute(name);
}

HRESULT CPublisher::OnNotify(std::int32_t code)
{
    // Runs on the channel thread, so it touches no publisher state and only posts a copy of the
    // ID.
    if (!m_pEventReceiver)
        return E_FAIL;
    port::PostMessageWith(m_pEventReceiver, WM_PUBLISHER_EVENT, static_cast<port::WPARAM>(code), m_strPublID);
    return S_OK;
}

// ---- CPublMan

CPublMan::CPublMan() : m_pReceiver(std::make_unique<CPublisherEventWnd>(this)) {}

CPublMan::~CPublMan()
{
    // Channels first: no thread may post into a publisher that is going.
    for (auto& [id, entry] : m_map)
        if (entry.publisher->m_pChannel)
            entry.publisher->m_pChannel->Stop();
    // Publishers are deleted here whatever their reference counts.
    for (auto& [id, entry] : m_map)
        delete entry.publisher;
    m_map.clear();
}

CPublisher* CPublMan::Find(const QString& publisherId) const
{
    const auto it = m_map.find(publisherId);
    return it == m_map.end() ? nullptr : it->second.publisher;
}

CPublisher* CPublMan::AddPublisher(const QString& publisherId, IPlayerInner* player, const QString& creator)
{
    CPublisher* publisher = Find(publisherId);
    if (publisher) {
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s) exist. Total (%d) publishers",
                       publisherId, GetCount());
    } else {
        if (!port::IsSafeFileName(publisherId)) {
            TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher ID \"%s\" refused", publisherId);
            return nullptr;
        }
        // An empty creator bypasses the limit. The count covers only new IDs, so a peer at the
        // limit may still join publishers that already exist.
        if (!creator.isEmpty()) {
            int made = 0;
            for (const auto& [id, entry] : m_map)
                made += entry.creator == creator ? 1 : 0;
            if (made >= PUBL_MAX_PER_PEER) {
                TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__,
                               "Publisher(%s) refused: %s made %d publishers", publisherId, creator, made);
                return nullptr;
            }
        }
        // A new publisher starts at count 0; the AddPlayer below brings it to 1.
        publisher = new CPublisher(publisherId, m_pReceiver.get());
        // Without its channel no request would ever be sent: the registration fails.
        if (publisher->Start() != S_OK) {
            delete publisher;
            return nullptr;
        }
        // Entered into the map only after its channel has started.
        m_map[publisherId] = St_Entry{publisher, creator};
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s) donot exist. Total (%d) publishers",
                       publisherId, GetCount());
    }
    publisher->AddPlayer(player);
    return publisher;
}

long CPublMan::RemovePlayer(const QString& publisherId, IPlayerInner* player)
{
    CPublisher* publisher = Find(publisherId);
    return publisher ? publisher->RemovePlayer(player) : 0;
}

void CPublMan::ReleasePublisher(CPublisher* publisher)
{
    // A null publisher is ignored; deletion happens only when the count reaches 0.
    if (!publisher || --publisher->m_lRef != 0)
        return;
    Delete(publisher);
}

void CPublMan::Delete(CPublisher* publisher)
{
    // Removed from the map first, so events arriving later find no publisher and are ignored.
    m_map.erase(publisher->m_strPublID);
    // No player keeps a pointer to a publisher that goes.
    while (!publisher->m_mapPlayers.empty()) {
        IPlayerInner* player = publisher->m_mapPlayers.begin()->first;
        // Each player is erased before it hears SetPublisher(nullptr), so a call back into the
        // publisher no longer finds it.
        publisher->m_mapPlayers.erase(publisher->m_mapPlayers.begin());
        CPlayerRef ref(player);
        ref->SetPublisher(nullptr);
    }
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher(%s) is deleted. Left (%d) publishers",
                   publisher->m_strPublID, GetCount());
    if (publisher->m_pChannel) {
        // The channel is stopped and cleared here, so the destructor finds no channel left to
        // stop.
        publisher->m_pChannel->Stop();
        publisher->m_pChannel.reset();
    }
    delete publisher;
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Publisher is deleted ok. Left (%d) publishers",
                   GetCount());
}

void CPublMan::OnPublisherEvent(std::int32_t code, const QString& publisherId)
{
    CPublisher* publisher = Find(publisherId);
    if (!publisher)
        return;
    // Holds the publisher for the whole dispatch. For example, a close reference alone gives count
    // 1, the event raises it to 2, EndClose lowers it to 1, and the release below reaches 0 and
    // deletes the publisher.
    ++publisher->m_lRef;
    switch (code) {
    case PUBEVENT_CHANNEL_CLOSED:
        EndClose(publisher, publisherId);
        break;
    case PUBEVENT_CHANNEL_DEAD:
        publisher->OnChannelDead();
        // A close asked for before the failure is never processed.
        if (publisher->m_bClosePending)
            EndClose(publisher, publisherId);
        break;
    case PUBEVENT_INFO_CHANGED:
        publisher->Reload();
        break;
    default:
        // Any other code counts as notice of a reply and is handled only while a channel exists.
        if (publisher->HasChannel())
            publisher->OnChannelReply();
        break;
    }
    ReleasePublisher(publisher);
}

void CPublMan::EndClose(CPublisher* publisher, const QString& publisherId)
{
    // The close reference is dropped at most once, however many close events arrive.
    if (publisher->m_bClosePending) {
        publisher->m_bClosePending = false;
        --publisher->m_lRef;
    }
    // The main window ends an exit only on its home publisher's close.
    if (m_pMainWnd)
        port::PostMessageWith(m_pMainWnd, WM_EXIT_READY, 0, publisherId);
}

void CPublMan::EndAllSessions(PlayerMap& players)
{
    std::vector<CPublisher*> held;
    for (const auto& [id, entry] : m_map) {
        if (entry.publisher->PlayerCount() != 0) {
            // The held reference keeps each publisher valid while its players are removed from it
            // here.
            ++entry.publisher->m_lRef;
            held.push_back(entry.publisher);
        }
    }
    for (CPublisher* publisher : held) {
        publisher->AsynLogout();
        // The last player's going closes the channel.
        while (publisher->PlayerCount() != 0) {
            IPlayerInner* player = publisher->m_mapPlayers.begin()->first;
            // Each player also leaves the context's map before it is unregistered.
            players.erase(player);
            publisher->RemovePlayer(player);
        }
        ReleasePublisher(publisher);
    }
}

void CPublMan::CheckAllSessions()
{
    for (const auto& [id, entry] : m_map)
        entry.publisher->CheckSession();
}

int CheckAllPlayers(const PlayerMap& players)
{
    std::vector<IPlayerInner*> probes;
    // The snapshot, held with AddRef, lets a player leave players during its own probe without
    // breaking the loop.
    probes.reserve(players.size());
    for (const auto& [key, player] : players) {
        player->AddRef();
        probes.push_back(player);
    }
    for (IPlayerInner* player : probes) {
        player->CheckValidity();
        player->Release();
    }
    return 0;
}
