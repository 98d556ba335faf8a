#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <QString>

#include "client/platform/LoginInfo.h"
#include "client/platform/PlatformShell.h"
#include "client/platform/PlayerInner.h"

class CPublMan;
class CPublisher;
class QTimer;

// The request for a download list; all three empty for the automatic request.
struct CBacknumberParam {
    QString fromDate;
    QString toDate;
    QString paperID;
    // The request body; the values are written as character data.
    QString ToBody() const;
};

// The client's own player of its home platform (the first server of the server list): logs in
// and out for the pages, follows the login state, and turns download lists into tasks, every
// DownloadPeriod seconds after a login and on request. UI thread only.
class CPlatformManager final : public IPlayerInner {
public:
    // shell and activex may be null (nothing is shown, no task is added); secondUnit is how long
    // a second of DownloadPeriod lasts (tests shorten it).
    CPlatformManager(CPublMan& publMan, IPlatformShell* shell, ILumapostActivex* activex,
                     std::chrono::milliseconds secondUnit = std::chrono::seconds(1));
    ~CPlatformManager() override;
    CPlatformManager(const CPlatformManager&) = delete;
    CPlatformManager& operator=(const CPlatformManager&) = delete;

    // Reads the server list (PlatformXml), stores its first server as a publisher file, sets the
    // caption and registers with that publisher. 0.
    int LoadServerList();
    // Saves the login as info says and logs in; a refused login reports the session's state. 0.
    int Login(const tagLOGINUSERINFO& info);
    // A value for the pages: "loginname", "AutoLogin", "password" (always empty) or an attribute
    // of the login reply. Empty without a home platform.
    QString GetUserInfo(const QString& name) const;
    // "authenticcode=" and the session code, URL-encoded.
    QString GetAuthenticCodeParam() const;
    // The automatic request (m_bQuietDownloadList set) silences the first nothing-to-download
    // toast of its own reply only; the flag is taken here.
    void RequestDownloadList(const CBacknumberParam& param);
    // 1 when it left its publisher (WM_EXIT_READY follows the channel's close), 0 without one.
    int Detach();
    // Arms TIMER_AUTO_DOWNLOAD again while logged in (ResetOptionTimers).
    void ResetAutoDownloadTimer();

    QString GetPublisherID() const { return m_strPublID; }
    CPublisher* GetPublisher() const { return m_pPublisher; }
    std::uint32_t GetLoginState() const { return m_nLoginState; }
    bool IsTimerArmed() const;
    // The shell once it exists; null shows nothing.
    void SetShell(IPlatformShell* shell) { m_pShell = shell; }
    // The script object that adds the tasks of download lists; null adds none.
    void SetActivex(ILumapostActivex* activex) { m_pActivex = activex; }
    // The login-state callback of a script object (its OnUserStateChange), replacing the one it
    // set before; null leaves an empty entry. Every entry is called on each login-state change,
    // in the map's order; an entry stays when its script object goes.
    void SetStateCallback(const void* scriptObject, std::shared_ptr<IUserStateCallback> callback);

    // IPlayerInner
    HRESULT CheckValidity() override { return S_OK; }
    HRESULT SetPublisher(CPublisher* publisher) override;
    HRESULT SetLoginState(std::uint32_t state, const QString& description) override;
    HRESULT NotifyRecvData(std::uint32_t msgId, std::int32_t result, const QString& reply) override;
    HRESULT AddRef() override { return S_OK; }
    HRESULT Release() override { return S_OK; }

private:
    // userAsked: the user's own login found the session logged in, which counts as news.
    void TakeLoginState(std::uint32_t state, const QString& description, bool userAsked);
    void ArmTimer();
    void KillTimer();
    void OnAutoDownloadTimer();
    void OnDownloadList(const QString& body, bool quiet);
    void NothingToDownload(const QString& paperName, bool& quiet);

    CPublMan& m_publMan;
    IPlatformShell* m_pShell;
    ILumapostActivex* m_pActivex;
    const std::chrono::milliseconds m_secondUnit;
    QString m_strPublID;
    CPublisher* m_pPublisher = nullptr;
    std::uint32_t m_nLoginState = 1; // User_Logout
    std::uint64_t m_nTakenLogin = 0; // the session's login serial at the last OK taken
    std::set<std::uint32_t> m_quietLists; // numbers of automatic requests whose reply is awaited
    std::unique_ptr<QTimer> m_pTimer; // TIMER_AUTO_DOWNLOAD while armed
    std::map<const void*, std::shared_ptr<IUserStateCallback>> m_mapCallbacks;
};
