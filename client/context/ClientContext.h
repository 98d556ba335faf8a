#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "client/context/DnManLinks.h"
#include "client/download/FlDnMan.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/platform/AuthexClient.h"
#include "client/platform/PlatformManager.h"
#include "client/platform/PublMan.h"

class CVXConfigDialog;
class CVXClientDlg;

// The one client context: every part reaches the long-lived objects of the process through it.
// Created on first use by GetInstance (the configuration first), destroyed by the exit step with
// DestroyInstance; after that GetInstance answers null. Its members belong to the UI thread;
// other threads only call GetInstance and read g_pClientConfig.
//
// The layer above client/core, client/download and client/platform: it owns their objects, none
// of them includes it. Members are destroyed in reverse order, so whatever runs threads or timers
// (the platform manager, the comparisons, the publishers' channels) goes before what it uses.
class CClientContext final {
public:
    static CClientContext* GetInstance();
    // The exit step: the configuration is destroyed (and saves) before any member.
    static void DestroyInstance();
    // The class of the script object (LumapostActivex), registered by the start-up before the
    // context exists (its library sits above this one); the constructor makes the context's
    // instance with it, last. No class leaves m_pActivex null.
    using ActivexClass = std::function<std::shared_ptr<ILumapostActivex>(CClientContext& context)>;
    static void SetActivexClass(ActivexClass activexClass);

    CClientContext(const CClientContext&) = delete;
    CClientContext& operator=(const CClientContext&) = delete;

    // Reads the server list through the platform manager; its home platform is then never
    // compared with a player's registration. 0.
    int LoadServerList();

    // Registered players, each keyed by its own pointer; not owned.
    PlayerMap m_mapPlayers;
    CPublMan m_publMan;
    CAuthexClient m_authexClient{m_publMan.EventReceiver()}; // the comparisons on player registration
    CFileDnMan m_fileDnMan{&m_localLibrary}; // files into the library (declared after it, used later)
    CLocalPaperLibrary m_localLibrary;
    QPointer<CVXConfigDialog> m_pConfigDlg; // the settings page; a window that deletes itself
    CDnManTaskInfoSink m_taskInfoSink{m_fileDnMan}; // task fields for the players
    // The shell is set when it exists, the script object when the context is made.
    CPlatformManager m_platformManager{m_publMan, nullptr, nullptr};
    // The client's own script object: window.external of the pages, and the platform's AddTask.
    std::shared_ptr<ILumapostActivex> m_pActivex;
    CVXClientDlg* m_pMainDlg = nullptr;
    QString m_strPlatformName;

private:
    CClientContext();
    ~CClientContext();
};

// The context, null before the first GetInstance and after DestroyInstance.
extern std::atomic<CClientContext*> g_pClientContext;
