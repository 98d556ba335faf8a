#pragma once

#include <cstdint>

#include <QString>

#include "port/HResult.h"

class CPublisher;

// How a publisher reaches each registered player: the player stub of an outside player, or the
// client's own platform manager. UI thread only. A call into a player stub may run a nested event
// loop, so callers bracket every call with AddRef/Release.
class IPlayerInner {
public:
    // Probes the player; the implementation unregisters itself when its process has gone.
    virtual HRESULT CheckValidity() = 0;
    // Binds (or, with null, unbinds) the player to its publisher. S_OK.
    virtual HRESULT SetPublisher(CPublisher* publisher) = 0;
    virtual HRESULT SetLoginState(std::uint32_t state, const QString& description) = 0;
    // The reply to a request the player submitted: Response_OK or Response_Error and the envelope.
    virtual HRESULT NotifyRecvData(std::uint32_t msgId, std::int32_t result, const QString& reply) = 0;
    virtual HRESULT AddRef() = 0;
    virtual HRESULT Release() = 0;

protected:
    virtual ~IPlayerInner() = default;
};

// Keeps a player alive around a call into it.
class CPlayerRef final {
public:
    explicit CPlayerRef(IPlayerInner* player) : m_player(player) { m_player->AddRef(); }
    ~CPlayerRef() { m_player->Release(); }
    CPlayerRef(const CPlayerRef&) = delete;
    CPlayerRef& operator=(const CPlayerRef&) = delete;
    IPlayerInner* operator->() const { return m_player; }

private:
    IPlayerInner* m_player;
};
