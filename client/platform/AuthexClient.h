#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "client/platform/PublMan.h"
#include "client/platform/PublisherFiles.h"

// The comparison threads: when a registering player's publisher name or capability address
// differs from the stored registration, a thread fetches the capability documents of both
// addresses and keeps the registration whose document is newer, then posts
// WM_PUBLISHER_EVENT (PUBEVENT_INFO_CHANGED) so the publisher reloads.
// The home platform's registration (from the server list) is never compared or replaced; a
// document fetched for a player's address never stores anything itself; a replaced capability
// address turns the publisher's automatic login off. At most AUTHEX_MAX_THREADS run at once.
// The destructor aborts their requests and waits for them (bounded).
class CAuthexClient final {
public:
    // receiver gets the posted events (CPublMan::EventReceiver()); UI thread.
    explicit CAuthexClient(QObject* receiver);
    ~CAuthexClient();
    CAuthexClient(const CAuthexClient&) = delete;
    CAuthexClient& operator=(const CAuthexClient&) = delete;

    // The publisher ID of the home platform: never compared.
    void SetHomePublisherId(const QString& publisherId) { m_strHomeID = publisherId; }
    // Starts a comparison when the player's registration differs from the stored one; false
    // when none was needed or started.
    bool Compare(const St_PublisherRegInfo& playerInfo);
    // Comparisons still running.
    int Running() const;

    struct Shared; // state the threads share with the owner

private:
    QString m_strHomeID;
    std::shared_ptr<Shared> m_shared;
};

// The comparison itself (the thread's body): returns true when it saved a registration, which
// the caller reports. abort ends its requests early.
bool ComparePublisherService(const St_PublisherRegInfo& newInfo, const std::function<bool()>& abort);

// A player's registration: compares it with the stored one (comparisons may be null), registers
// the player with the publisher (creator: the peer, for its publisher limit) and enters it into
// players. S_OK or E_PLAYER_REGISTER.
HRESULT RegisterPublisherPlayer(const St_PublisherRegInfo& info, PlayerMap& players, CPublMan& publMan,
                                CAuthexClient* comparisons, IPlayerInner* player, const QString& creator);
// The player leaves its publisher and the players map; the publisher's RemovePlayer count.
long UnregisterPublisherPlayer(PlayerMap& players, CPublMan& publMan, const QString& publisherId,
                               IPlayerInner* player);
