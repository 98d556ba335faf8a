#pragma once

// The sliding windows (toasts, the prompt window) as the desktop treats them: tool windows above
// the others that never take the focus and stay out of the task bar and the pager.

class QWidget;

// Sets the window's flags and, on X11, asks the window manager at every show to leave the window
// out of the task bar and the pager. Before the window is first shown; UI thread.
void SetPopupWindowHints(QWidget* window);
