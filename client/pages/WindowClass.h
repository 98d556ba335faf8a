#pragma once

// Window classes as a process-local registry: a top-level window names its class, and others
// find a visible window of a class (as FindWindow did).

class QWidget;

void SetWindowClass(QWidget* window, const char* className);
// A visible top-level window of that class; null when there is none.
QWidget* FindVisibleWindow(const char* className);
