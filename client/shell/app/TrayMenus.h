#pragma once

// The menus of the main window as resources: 129 (the tray menu) and 133 (the settings
// menu), and the tray menu's operations on them.

#include <QString>

class QAction;
class QMenu;
class QWidget;
class CHistoryCenter;

// Fills menu (emptied first) with the first submenu of a menu resource, each item's command id
// as its action's data (separators and submenus carry none). False for an unknown id.
bool LoadMenuResource(int menuId, QMenu* menu);

// The id an action of a loaded menu carries; 0 for none.
int MenuCommandId(const QAction* action);
// The guid a history item's action carries.
QString MenuHistoryGuid(const QAction* action);

// Removes the last item (searching from the end) whose text is the string stringId; a
// submenu goes with its item. False when none matches.
bool DeleteMenuItemByText(unsigned stringId, QMenu* menu);

// Puts the first history items (at most 10, newest first) into the history submenu (the item
// whose text is string 108) with ids 1024 up, in place of its placeholder; each action also
// carries its item's guid. Leaves the placeholder when the history is empty.
void FillHistoryMenu(QMenu* trayMenu, CHistoryCenter& history);
