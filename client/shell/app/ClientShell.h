#pragma once

#include <cstdint>

#include <QString>

#include "client/download/DownloadShell.h"
#include "client/platform/PlatformShell.h"

class CClientContext;

// What the platform and the download manager ask of the shell: toasts, message boxes, the
// main window's caption and page, and the download list page. Installed right after the
// context exists (the server list names the platform before the main window is made);
// the window's parts wait for the window. UI thread only.
class CClientShell final : public IPlatformShell, public IDownloadShell {
public:
    explicit CClientShell(CClientContext& context);
    ~CClientShell() override;
    CClientShell(const CClientShell&) = delete;
    CClientShell& operator=(const CClientShell&) = delete;

    // IPlatformShell
    void ShowPopoDialog(const QString& title, const QString& text, std::intptr_t param) override;
    // SetMainTitle: the name kept in the context; the caption when the main window exists.
    void SetMainTitle(const QString& title) override;
    void ReselectCurrentPage() override;
    void NotifyUserStateChange(std::uint32_t state, const QString& description) override;

    // IDownloadShell
    void ShowPopoDialog(const QString& title, const QString& text, std::uintptr_t param) override;
    void MessageBoxOk(const QString& text) override;
    bool MessageBoxOkCancel(const QString& text) override;
    IFileDnloadPage* CreateDownloadDlg(void* parent, CFileDnMan* manager) override;

private:
    CClientContext& m_context;
};
