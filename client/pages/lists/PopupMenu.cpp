/*
 * Runs context menus modally or through a hook held in one function-local static, and finds items
 * by the command id that AddMenuCommand stores as each action's data.
 */
#include "client/pages/lists/PopupMenu.h"

#include <QAction>
#include <QMenu>

namespace {

PopupMenuHook& Hook()
{
    static PopupMenuHook hook; // UI thread only
    return hook;
}

} // namespace

void SetPopupMenuHook(PopupMenuHook hook)
{
    Hook() = std::move(hook);
}

QAction* RunPopupMenu(QMenu& menu, const QPoint& screenPos)
{
    if (Hook())
        return Hook()(menu);
    return menu.exec(screenPos);
}

QAction* FindMenuCommand(const QMenu& menu, int id)
{
    // Depth first in menu order: a submenu's items are searched in place of its entry, separators
    // are skipped, the first match wins, and an item without data reads as id 0.
    for (QAction* action : menu.actions()) {
        if (action->menu()) {
            if (QAction* inner = FindMenuCommand(*action->menu(), id))
                return inner;
        } else if (!action->isSeparator() && action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

QAction* AddMenuCommand(QMenu& menu, const QString& text, int id)
{
    QAction* action = menu.addAction(text);
    action->setData(id);
    return action;
}
