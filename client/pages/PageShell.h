#pragma once

// What the pages need of the shell (main window, screen), reached through one small interface
// so that the pages work before the shell exists and tests can stand in for it. The main window
// (CVXClientDlg) implements it and installs itself; UI thread only.

#include <QRect>
#include <QString>

class QWidget;

// Module page ids of the main window's registry.
inline constexpr int MODULE_LOCAL_PAPERS = 1;
inline constexpr int MODULE_DOWNLOADS = 2;
inline constexpr int MODULE_SETTINGS = 3;

// Commands of the main window that pages and menus send.
inline constexpr int ID_MSGTHREAD_START = 1124;
inline constexpr int ID_MSGTHREAD_STOP = 1125;
inline constexpr int ID_MSGTHREAD_WAIT = 1126;
inline constexpr int ID_ABOUT = 32781;
inline constexpr int ID_TRAY_EXIT = 32782;
inline constexpr int ID_CONFIG = 32789;
inline constexpr int ID_MENU_EXIT = 32790;
inline constexpr int ID_OPTION = 32812;
inline constexpr int ID_OPEN_ZUZARO = 32817;
inline constexpr int ID_HELP_URL = 32820;

class IPageShell {
public:
    // The screen without the task bar (where toasts and the prompt slide in).
    virtual QRect GetWorkArea() = 0;
    // The main window, or null before it exists and after it is gone.
    virtual QWidget* GetMainWindow() = 0;

    // The main window's module page registry (CVXClientDlg::AddPage, SelectPage): AddPage 0 when
    // registered, 1 when the id was registered already; SelectPage 1 for an unknown id, else 0.
    virtual int AddPage(int id, const QString& url, QWidget* page)
    {
        (void)id, (void)url, (void)page;
        return 1;
    }
    virtual int SelectPage(int id)
    {
        (void)id;
        return 1;
    }
    // The settings menu (menu 133) at (x, y), a negative coordinate taken from the cursor; 0.
    virtual int ShowSystemPopupMenu(const QString& type, int x, int y)
    {
        (void)type, (void)x, (void)y;
        return 0;
    }
    // A command to the main window (ID_MSGTHREAD_START, ID_CONFIG, ...), handled before return.
    virtual void SendCommand(int id) { (void)id; }
    // Kills TIMER_CLEANUP and sets it again with the configured CleanUpPeriod.
    virtual void ResetCleanupTimer() {}

protected:
    ~IPageShell() = default;
};

// The installed shell; without one, the primary screen's work area and no main window (and
// the registry calls above fail as without a main window).
void SetPageShell(IPageShell* shell);
IPageShell* GetPageShell();
QRect GetWorkArea();
QWidget* GetMainWindow();
