#pragma once

// The pages as the main window and the script object reach them. Each page folder fills its
// entries once at start-up (InstallModulePages, InstallListPages); the shell and the script
// object call them without including the page folders. An empty entry means the page is not
// there: callers treat it as "no page made". UI thread only.

#include <functional>

#include <QString>

class QWidget;
class CFileDnMan;
class IFileDnloadPage;
class ILocalPaperPage;

struct St_PageMakers {
    // Module pages and settings (client/pages/modules).
    // The navigation strip (CVXClientToolbar) as a child of the main window, not yet shown.
    std::function<QWidget*(QWidget* mainWnd)> makeToolbar;
    // CreateModuleDialog(id, url): the result ILumapostActivex::AddModule hands to the script.
    std::function<int(int id, const QString& url)> createModuleDialog;
    // SelectPage's last step for a web module page: load the registered address with the
    // session's authentication query (NavigateTo's repeat guard applies).
    std::function<void(QWidget* page, const QString& registeredUrl)> loadWebModule;
    // After every page switch: the navigation strip marks the module shown.
    std::function<void(QWidget* toolbar, int id)> showSelectedModule;
    // ID_CONFIG: brings an open settings page forward, else runs one modally without a parent.
    std::function<void()> showConfigDialog;
    // ID_OPTION: the option dialog, modal.
    std::function<void(QWidget* parent)> runOptionDialog;

    // Download list, task pages, exit dialog, library page (client/pages/lists).
    // The download list page (CFileDnloadDlg) under parent, for IDownloadShell::CreateDownloadDlg.
    std::function<IFileDnloadPage*(QWidget* parent, CFileDnMan* manager)> makeDownloadDlg;
    // The library page (CLocalPaperDlg) under parent; it registers itself with the library.
    std::function<ILocalPaperPage*(QWidget* parent)> makeLocalPaperDlg;
    // CLocalPaperDlg::FillTree when the library page exists.
    std::function<void()> fillLibraryTree;
    // The exit dialog (CExitDlg), modal: IDOK or IDCANCEL.
    std::function<int(QWidget* parent)> runExitDialog;
    // ShowInfoDialog: the task-properties page of the task with this URL (none: no page).
    std::function<void(const QString& url)> showInfoDialog;
};

St_PageMakers& PageMakers();
