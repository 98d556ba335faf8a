#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "client/pages/PageShell.h"
#include "client/pages/WindowTimers.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/MsgCenterThread.h"
#include "client/shell/app/VXClientDefs.h"

class QEventLoop;
class QMenu;
class QSystemTrayIcon;
class CClientContext;
class CPromptHTMLWnd;
class CPromptReceiver;
class CAboutDlg;

namespace port {
class PostedMessage;
}

// One registered module page: its address (web modules) and its window.
struct St_HtmlDialogInfo {
    QString url;
    QWidget* wnd = nullptr;
};

// What tests replace: timer periods, waits, and the outside calls of the window.
struct St_MainWindowOptions {
    // Periods of timers 1, 2 and 4 (absent: their own); timer 3 is CleanUpPeriod seconds.
    std::map<int, std::chrono::milliseconds> timerPeriods;
    // How long one second of CleanUpPeriod lasts.
    std::chrono::milliseconds cleanupSecond{1000};
    // The wait for the message-centre thread (ID_MSGTHREAD_WAIT and WM_DESTROY).
    std::chrono::milliseconds msgThreadWait = MSGTHREAD_WAIT_TIMEOUT;
    // How long an exit waits for WM_EXIT_READY.
    std::chrono::milliseconds exitBound = EXIT_READY_BOUND;
    St_MsgCenterOptions msgCenter;
    // The update check (null: CheckForUpdate).
    std::function<void()> checkForUpdate;
    // Starts the reader program (null: QProcess::startDetached).
    std::function<bool(const QString& program)> startProgram;
    // ID_HELP_URL (the application's OnHelp).
    std::function<void()> onHelp;
    // Once the exit is decided (its questions answered): the bus classes are no longer served.
    std::function<void()> onExitDecided;
};

// The client's main window: module pages below the navigation strip, the notification-area
// icon and its menu, the four timers, the messages other threads post, the exit sequence and the
// about box. Its modal loop (DoModal) is the UI thread's pump; closing it only hides it (while
// the desktop has no notification area it runs the exit instead).
class CVXClientDlg final : public QDialog, public IPageShell {
    Q_OBJECT
public:
    explicit CVXClientDlg(CClientContext& context, St_MainWindowOptions options = {});
    ~CVXClientDlg() override;

    // Creates the window (OnInitDialog), shows it when bShow (else minimised when the desktop has
    // no notification area), and runs the loop until the exit sequence ends it; then the window
    // is destroyed (DestroyWindow, WM_DESTROY). IDCANCEL.
    int DoModal(bool bShow);

    // Shows the window normally and makes it the active window (tray, second start); true
    // when it is shown, false during an exit (the window is not shown then).
    bool Restore();

    // IPageShell
    QRect GetWorkArea() override;
    QWidget* GetMainWindow() override { return this; }
    int AddPage(int id, const QString& url, QWidget* page) override;
    int SelectPage(int id) override;
    int ShowSystemPopupMenu(const QString& type, int x, int y) override;
    void SendCommand(int id) override { OnCommand(id); }
    void ResetCleanupTimer() override;

    void RecalcLayout();
    void SetCaption(const QString& platformName);
    // The command handler of menus and pages.
    void OnCommand(int id);
    // The exit sequence; without bAsk (the session ends) neither the exit dialog nor running
    // players hold it back, a question of an exit under way closes as confirmed, and players
    // still registered lose their publishers, which log out.
    void OnExit(bool bAsk = true);
    void OnConfig();
    void OnOption();
    void OnOpenZuzaro();
    void OnAbout();
    // ShowHistoryItem of the history; the menu follows the history.
    int ShowHistoryItem(int index);
    void ReconcileLocalPapers();
    void StartMsgThread();
    void StopMsgThread();
    void WaitMsgThread();

    // For tests and the shell.
    QSystemTrayIcon* TrayIcon() const { return m_pTray; }
    CHistoryCenter& History() { return m_history; }
    bool IsTimerActive(int id) const { return m_timers.IsActive(id); }
    bool IsMsgThreadRunning() const { return m_pMsgThread && m_pMsgThread->IsRunning(); }
    bool IsExiting() const { return m_bExiting; }
    int CurrentPage() const { return m_nCurPage; }
    // Rebuilds the tray menu from the history and MsgEnable (also on aboutToShow).
    void ShowTrayMenu();

    void AddTrayIcon();

signals:
    // The modal loop has ended (tests).
    void loopEnded();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Enter and Escape do nothing.
    void accept() override {}
    void reject() override {}

public:
    // The window's start (DoModal runs it; tests may run it alone) and its end.
    void OnInitDialog();
    void DestroyWindow();

private:
    void OnDestroy();
    void OnTimer(int id);
    void OnPostedMessage(port::PostedMessage& message);
    void OnExitReady(const QString* publisherId);
    void OnCleanupRequest(port::WPARAM wParam);
    void OnTrayActivated(int reason);
    void OnClose();
    void NotifyTrayIcon(int operation, const QString& tip, const QString& balloon);
    void EndLoop();
    // Runs one question of the exit (the exit dialog, the players box); its answer.
    int AskExitQuestion(const std::function<int()>& ask);
    // The session ends during a question of the exit: the question closes.
    void CloseExitQuestion();
    std::chrono::milliseconds TimerPeriod(int id) const;
    void RemoveAllPages();

    CClientContext& m_context;
    const St_MainWindowOptions m_options;

    QPointer<QWidget> m_toolbar;
    std::vector<QWidget*> m_arrPages;
    std::map<int, St_HtmlDialogInfo> m_mapPages;
    int m_nCurPage = 0;
    bool m_bExiting = false;
    bool m_bExitStarted = false;
    bool m_bAsking = false;       // a question of the exit is open
    bool m_bEndRequested = false; // the session ends: the exit asks nothing more
    std::unique_ptr<CPromptHTMLWnd> m_promptWnd;
    CHistoryCenter m_history;
    QIcon m_hIcon;
    std::shared_ptr<CPromptReceiver> m_promptReceiver;
    std::unique_ptr<CMsgCenterThread> m_pMsgThread; // after the history it uses
    CWindowTimers m_timers;
    QSystemTrayIcon* m_pTray = nullptr;
    std::unique_ptr<QMenu> m_pTrayMenu;
    bool m_bStatusNotifier = false; // the tray is a StatusNotifierItem (its hosts only activate)
    QEventLoop* m_pLoop = nullptr;
    bool m_bLoopEnded = false;
    bool m_bCreated = false;
    bool m_bDestroyed = false;
};

// The about box whose window exists now, or null.
extern QPointer<CAboutDlg> g_pOpenAboutDlg;
