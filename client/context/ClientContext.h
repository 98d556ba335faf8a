#pragma once

#include <atomic>
#include <unordered_map>

#include <QString>

#include "client/download/FlDnMan.h"
#include "client/download/LocalPaperLibrary.h"

class IPlayerInner;
class CVXConfigDialog;
class CVXClientDlg;

// The one client context: every part reaches the long-lived objects of the process through it.
// Created on first use by GetInstance (the configuration first), destroyed by the exit step with
// DestroyInstance; after that GetInstance answers null. Its members belong to the UI thread;
// other threads only call GetInstance and read g_pClientConfig.
//
// The layer above client/core, client/download and the later folders: it owns their objects,
// none of them includes it. Members of later folders (the publisher map, the download manager,
// the platform manager, the script object) join in the order below as their folders land.
class CClientContext final {
public:
    static CClientContext* GetInstance();
    // The exit step: the configuration is destroyed (and saves) before any member.
    static void DestroyInstance();

    CClientContext(const CClientContext&) = delete;
    CClientContext& operator=(const CClientContext&) = delete;

    // Registered players, each keyed by its own pointer; not owned.
    std::unordered_map<void*, IPlayerInner*> m_mapPlayers;
    // m_publMan (the publisher map) stands here.
    CFileDnMan m_fileDnMan{&m_localLibrary}; // files into the library (declared after it, used later)
    CLocalPaperLibrary m_localLibrary;
    CVXConfigDialog* m_pConfigDlg = nullptr; // the settings page; a window, not owned
    // m_platformManager and m_pActivex (the script object) stand here.
    CVXClientDlg* m_pMainDlg = nullptr;
    QString m_strPlatformName;

private:
    CClientContext();
    ~CClientContext();
};

// The context, null before the first GetInstance and after DestroyInstance.
extern std::atomic<CClientContext*> g_pClientContext;
