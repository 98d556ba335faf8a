/*
 * Keeps the installed page shell in a global and answers work-area and main-window queries through
 * it, with fallbacks when none is installed.
 */
#include "client/pages/PageShell.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

IPageShell* g_shell = nullptr; // UI thread only

} // namespace

void SetPageShell(IPageShell* shell)
{
    g_shell = shell;
}

IPageShell* GetPageShell()
{
    return g_shell;
}

QRect GetWorkArea()
{
    if (g_shell)
        return g_shell->GetWorkArea();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, the work area is an empty rectangle.
    return screen ? screen->availableGeometry() : QRect();
}

QWidget* GetMainWindow()
{
    return g_shell ? g_shell->GetMainWindow() : nullptr;
}
