#pragma once

// What the pages need of the shell (main window, screen), reached through one small interface
// so that the pages work before the shell exists and tests can stand in for it.

#include <QRect>

class QWidget;

class IPageShell {
public:
    // The screen without the task bar (where toasts and the prompt slide in).
    virtual QRect GetWorkArea() = 0;
    // The main window, or null before it exists and after it is gone.
    virtual QWidget* GetMainWindow() = 0;

protected:
    ~IPageShell() = default;
};

// The installed shell; without one, the primary screen's work area and no main window.
void SetPageShell(IPageShell* shell);
QRect GetWorkArea();
QWidget* GetMainWindow();
