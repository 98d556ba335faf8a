#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

#include "client/platform/AuthexClient.h"
#include "client/platform/PlatformShell.h"
#include "client/platform/PlayerInner.h"
#include "port/BusObject.h"

namespace port {
class BusServer;
}

// The identity of the class.
inline constexpr char PLAYERSTUB_CLASS[] = "PlayerStub";
inline constexpr char PLAYERSTUB_CLSID[] = "{6CCE30B5-2EBD-4E5F-B69A-80C682534A3F}";
inline constexpr char PLAYERSTUB_PROGID[] = "ZQNClient.PlayerStub.1";
inline constexpr char PLAYERSTUB_PROGID_INDEPENDENT[] = "ZQNClient.PlayerStub";
inline constexpr char PLAYERSTUB_IFACE[] = "com.norvale.ZQNClient.IPlayerStub";
inline constexpr char PLAYERSTUB_IFACE2[] = "com.norvale.ZQNClient.IPlayerStub2";
inline constexpr char PLAYERSTUB_EVENTS[] = "com.norvale.ZQNClient._IPlayerStubEvents";
inline constexpr char PLAYERSTUB_XML[] = ":/dbus/com.norvale.ZQNClient.PlayerStub.xml";

// What the stubs reach: the context's players map and publisher map, the comparisons and the
// download manager's task fields (may be null). All must outlive the stubs.
struct St_PlayerStubContext {
    PlayerMap* players = nullptr;
    CPublMan* publMan = nullptr;
    CAuthexClient* comparisons = nullptr;
    ITaskInfoSink* tasks = nullptr;
};

// An outside player's object on the bus: registers with a publisher, logs in and out, submits
// requests, and hears login states and replies as signals. While registered it holds one
// reference on itself (the registration reference). UI thread only.
class CPlayerStub final : public port::BusObject, public IPlayerInner {
public:
    explicit CPlayerStub(const St_PlayerStubContext& context);
    ~CPlayerStub() override;

    // IPlayerInner
    HRESULT CheckValidity() override;
    HRESULT SetPublisher(CPublisher* publisher) override;
    HRESULT SetLoginState(std::uint32_t state, const QString& description) override;
    HRESULT NotifyRecvData(std::uint32_t msgId, std::int32_t result, const QString& reply) override;
    HRESULT AddRef() override;
    HRESULT Release() override;

    bool IsRegistered() const { return m_bRegistered != 0; }

protected:
    void FinalRelease() override;

private:
    port::BusReply RegisterPlayer(const QVariantList& in);
    HRESULT UnRegisterPlayer();
    port::BusReply SetPlayerInfo(const QVariantList& in);
    // The item of the download task that SetPlayerInfo hands over.
    QString BuildTaskItem(const QString& paperName, const QString& paperId, const QString& issue) const;

    St_PlayerStubContext m_context;
    QString m_strPublID;
    QString m_strPublName;
    CPublisher* m_pPublisher = nullptr;
    int m_bRegistered = 0;
};

// Serves the class on the bus; false when the server refuses it. context is asked at each
// instance's making; none then, no instance.
bool RegisterPlayerStubClass(port::BusServer& server, std::function<std::optional<St_PlayerStubContext>()> context);
