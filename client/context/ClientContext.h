#pragma once

#include <atomic>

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
    CDnManTaskAdder m_taskAdder{m_fileDnMan};       // the platform's tasks until the script object exists
    CPlatformManager m_platformManager{m_publMan, nullptr, &m_taskAdder}; // the shell is set when it exists
    // m_pActivex (the script object) stands here.
    CVXClientDlg* m_pMainDlg = nullptr;
    QString m_strPlatformName;

private:
    CClientContext();
    ~CClientContext();
};

// The context, null before the first GetInstance and after DestroyInstance.
extern std::atomic<CClientContext*> g_pClientContext;
