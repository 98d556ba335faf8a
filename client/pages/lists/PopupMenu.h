#pragma once

// The context menus of the list pages, run at a screen position; tests answer them through a
// hook instead of showing them (the hook sees the menu with its enabled items).

#include <functional>

#include <QString>

class QAction;
class QMenu;
class QPoint;

// Shows the menu modally; the chosen action or null.
QAction* RunPopupMenu(QMenu& menu, const QPoint& screenPos);

using PopupMenuHook = std::function<QAction*(QMenu& menu)>;
// Replaces the menu (tests); an empty hook shows real menus again. UI thread only.
void SetPopupMenuHook(PopupMenuHook hook);

// The action of a menu (its submenus included) that carries this command id; null when none.
QAction* FindMenuCommand(const QMenu& menu, int id);
// Adds an item that carries its command id as data.
QAction* AddMenuCommand(QMenu& menu, const QString& text, int id);
