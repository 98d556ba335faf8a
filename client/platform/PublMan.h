#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include <QObject>
#include <QString>

#include "client/platform/LoginSession.h"
#include "client/platform/NetChnl.h"
#include "client/platform/PlayerInner.h"
#include "client/platform/PublisherInfo.h"

class CPublMan;

// Registered players keyed by their own pointer (the context's players map); not owned.
using PlayerMap = std::unordered_map<void*, IPlayerInner*>;

// One publisher platform: its channel thread, its registered players, its stored information and
// its login session. Builds every request to the publisher's servers and hands each reply to the
// player that asked for it. UI thread only, except OnNotify (channel thread).
// Reference counted: each registered player, a pending channel close (one however often the
// channel is closed before it reports) and the handling of one event hold a reference; only
// CPublMan::ReleasePublisher deletes it.
class CPublisher final : public INetNotify {
public:
    // eventReceiver gets WM_PUBLISHER_EVENT; it must outlive the publisher.
    CPublisher(const QString& publisherId, QObject* eventReceiver);
    ~CPublisher() override;
    CPublisher(const CPublisher&) = delete;
    CPublisher& operator=(const CPublisher&) = delete;

    // Starts the channel (which first fetches the capability document), then the automatic login;
    // E_FAIL without a channel when it cannot start.
    HRESULT Start();
    // Loads the stored registration again, fetches the services again, repeats the automatic login.
    HRESULT Reload();
    // AsynLogin with the saved login when its AutoLogin flag is set; else S_OK.
    HRESULT AutoLogin(const QString& publisherId);

    // The reference count after the change; RemovePlayer answers 0 for a player not registered here.
    long AddPlayer(IPlayerInner* player);
    long RemovePlayer(IPlayerInner* player);
    bool HasPlayer(IPlayerInner* player) const { return m_mapPlayers.count(player) != 0; }
    std::size_t PlayerCount() const { return m_mapPlayers.size(); }

    // SetLoginState on every player present when it starts.
    void NotifyLoginState(std::uint32_t state, const QString& description);

    HRESULT AsynLogin(const QString& userName, const QString& password);
    HRESULT AsynLogout();
    void CheckSession();
    // Queues a request whose reply goes to receiver (null: nobody). E_FAIL without a channel;
    // E_ACCESSDENIED for a player's own "login" or "logout" to the login service.
    HRESULT AsynSubmitData(const QString& service, const QString& command, const QString& body,
                           std::uint32_t* msgId, IPlayerInner* receiver);
    // Handles every completed request the channel holds.
    void OnChannelReply();
    // PUBEVENT_CHANNEL_DEAD: what waits in the channel is answered as failed; the players stay.
    void OnChannelDead();

    QString GetUserRegisterUrl();
    QString GetServiceUrlByName(const QString& service);
    // The capability address and the service addresses known so far.
    std::vector<QString> GetAddresses() const { return m_publInfo.GetAddresses(); }
    QString GetPublisherID() const { return m_strPublID; }
    HRESULT GetUserAttribute(const QString& name, QString& value) const;
    QString GetUserAttribute(const QString& name) const;

    const CLoginSession& Session() const { return m_loginSession; }
    bool HasChannel() const { return m_pChannel != nullptr; }
    long RefCount() const { return m_lRef.load(); }

    // INetNotify, on the channel thread: posts WM_PUBLISHER_EVENT with a copy of the ID.
    HRESULT OnNotify(std::int32_t code) override;

private:
    friend class CPublMan;

    // A request of the login service: to its address in the service table, or to address, an
    // address of the capability document of move count moves.
    void Queue(const char* command, const QString& body);
    void Queue(const char* command, const QString& body, const QString& address, std::uint64_t moves);
    // The publisher's addresses changed under a live session: the session is logged out at the
    // server that made it and the password held for a new login is forgotten.
    void EndSessionOnMove(const char* why);
    // The reply to an own login asked for before the publisher moved: a session it made is logged
    // out where it was made; the user's login ends logged out, or failed when it made none.
    void EndMovedLogin(const CVXNetMsg& msg);
    void HandleReply(std::unique_ptr<CVXNetMsg> msg);
    void RouteReplyToPlayer(const CVXNetMsg& msg);
    QString ServiceUrl(const QString& service);

    const QString m_strPublID;
    std::atomic<long> m_lRef{0};
    // Each player with the serial of its registration: replies find their player by the serial.
    std::map<IPlayerInner*, std::uint64_t> m_mapPlayers;
    std::uint64_t m_nNextSerial = 1;
    bool m_bClosePending = false; // holds the reference of the pending close
    // Where the login of the current session went, and the move count of that address: a new
    // login after an expired session goes there only.
    QString m_strLoginAddress;
    std::uint64_t m_nLoginMoveCount = 0;
    CPublisherInfo m_publInfo;
    CLoginSession m_loginSession;
    QObject* const m_pEventReceiver;
    std::shared_ptr<CPublisherChannel> m_pChannel; // last: stopped before the rest goes
};

// The publisher map (publisher ID to publisher) of the client context. Receives the publishers'
// events itself, on an object made before any channel starts, so no reply is lost before the
// main window exists. UI thread only.
class CPublMan final {
public:
    CPublMan();
    // Stops every channel and deletes every publisher.
    ~CPublMan();
    CPublMan(const CPublMan&) = delete;
    CPublMan& operator=(const CPublMan&) = delete;

    // The publisher the player is now registered with (created and started on first use); null
    // when the ID is not a safe file name, creator (a peer) already made PUBL_MAX_PER_PEER, or a
    // new publisher's channel cannot start.
    CPublisher* AddPublisher(const QString& publisherId, IPlayerInner* player, const QString& creator = {});
    long RemovePlayer(const QString& publisherId, IPlayerInner* player);
    // Gives back one reference; deletes the publisher at 0.
    void ReleasePublisher(CPublisher* publisher);
    // WM_PUBLISHER_EVENT: PUBEVENT_REPLY, PUBEVENT_CHANNEL_CLOSED or PUBEVENT_INFO_CHANGED.
    void OnPublisherEvent(std::int32_t code, const QString& publisherId);
    // The session's end: every publisher that players hold logs out (they hear it), lets them go
    // (they also leave players) and closes its channel.
    void EndAllSessions(PlayerMap& players);
    // TIMER_CHECK_SESSIONS: a session check on every publisher.
    void CheckAllSessions();

    CPublisher* Find(const QString& publisherId) const;
    int GetCount() const { return static_cast<int>(m_map.size()); }
    // Gets WM_PUBLISHER_EVENT (from channels and comparison threads).
    QObject* EventReceiver() const { return m_pReceiver.get(); }
    // Gets WM_EXIT_READY; may be null.
    void SetMainWindow(QObject* mainWindow) { m_pMainWnd = mainWindow; }

private:
    struct St_Entry {
        CPublisher* publisher = nullptr;
        QString creator;
    };
    void Delete(CPublisher* publisher);
    // The pending close of the publisher (if any) is over: its reference goes (the publisher
    // stays held by the event's own reference), and the main window hears WM_EXIT_READY.
    void EndClose(CPublisher* publisher, const QString& publisherId);

    std::unique_ptr<QObject> m_pReceiver;
    QObject* m_pMainWnd = nullptr;
    std::map<QString, St_Entry> m_map;
};

// TIMER_CHECK_PLAYERS and the exit command: probes every player registered when it starts, each
// kept with AddRef until its probe is done; a player whose process has gone unregisters itself. 0.
int CheckAllPlayers(const PlayerMap& players);
