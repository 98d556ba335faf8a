/*
 * Builds the tray and system menus from static item tables and edits the tray menu at run time.
 * LoadMenuResource empties a QMenu and replays a table through BuildMenu, which stores each
 * command id as action data for MenuCommandId to read back. DeleteMenuItemByText removes one item
 * by its table string. FillHistoryMenu finds the history submenu the same way and, under the
 * history's lock, replaces its placeholder with one action per history item; each action carries
 * an id and a guid.
 */
#include "client/shell/app/TrayMenus.h"

#include <algorithm>
#include <mutex>

#include <QMenu>

#include "client/core/FileHelper.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/app/VXClientDefs.h"

namespace {

// These markers sit in the id field; BuildMenu acts on them instead of adding an action.
constexpr int kSeparator = -1;
constexpr int kSubmenu = -2;
constexpr int kSubmenuEnd = -3;

// One item of a menu resource: a command with its text, a text from the string table
// (stringId), a separator, or the start and end of a submenu.
struct St_MenuItem {
    int id;
    // Used only when stringId is 0.
    const char16_t* text;
    unsigned stringId;
};

constexpr St_MenuItem kTrayMenu[] = {
    {ID_ABOUT, u"关于(&A)", 0},
    {kSeparator, nullptr, 0},
    {ID_OPEN_ZUZARO, nullptr, IDS_OPEN_ZUZARO},
    {kSubmenu, nullptr, IDS_MSG_HISTORY},
    {ID_HISTORY_EMPTY, u"历史记录为空", 0},
    {kSubmenuEnd, nullptr, 0},
    {ID_OPTION, u"选项(&C)...", 0},
    {kSeparator, nullptr, 0},
    {ID_TRAY_EXIT, u"退出(&X)", 0},
};

constexpr St_MenuItem kSystemMenu[] = {
    {ID_CONFIG, u"配置(&O)", 0},
    {kSeparator, nullptr, 0},
    {ID_HELP_URL, u"帮助(&H)", 0},
    {ID_ABOUT, u"关于(&A)", 0},
    {kSeparator, nullptr, 0},
    {ID_MENU_EXIT, u"退出(&X)", 0},
};

constexpr char kGuidProperty[] = "historyGuid";

QString ItemText(const St_MenuItem& item)
{
    return item.stringId ? LoadTableString(item.stringId) : QString::fromUtf16(item.text);
}

// Nesting goes one level deep: kSubmenuEnd returns to root, not to an enclosing submenu.
template <std::size_t N>
void BuildMenu(const St_MenuItem (&items)[N], QMenu* root)
{
    QMenu* menu = root;
    for (const St_MenuItem& item : items) {
        switch (item.id) {
        case kSeparator:
            menu->addSeparator();
            break;
        case kSubmenu:
            // Items after kSubmenu go into the new submenu until kSubmenuEnd.
            menu = menu->addMenu(ItemText(item));
            break;
        case kSubmenuEnd:
            menu = root;
            break;
        default:
            menu->addAction(ItemText(item))->setData(item.id);
            break;
        }
    }
}

// A history title shown as it is: "&" is no mnemonic.
QString MenuText(QString title)
{
    // "A&B" becomes "A&&B", which shows as A&B with no underlined letter.
    return title.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

bool LoadMenuResource(int menuId, QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        // A submenu made by addMenu is a child widget of menu that clear() leaves in place, so it
        // is deleted here to stop submenus piling up on each reload.
        if (action->menu())
            action->menu()->deleteLater();
    }
    menu->clear();
    if (menuId == IDR_TRAY_MENU)
        BuildMenu(kTrayMenu, menu);
    else if (menuId == IDR_SYSTEM_MENU)
        BuildMenu(kSystemMenu, menu);
    else
        return false;
    return true;
}

int MenuCommandId(const QAction* action)
{
    // Separators and submenu items carry no data and read as 0, just like a null action.
    return action ? action->data().toInt() : 0;
}

QString MenuHistoryGuid(const QAction* action)
{
    return action ? action->property(kGuidProperty).toString() : QString();
}

bool DeleteMenuItemByText(unsigned stringId, QMenu* menu)
{
    const QString text = LoadTableString(stringId);
    const QList<QAction*> actions = menu->actions();
    // Searching from the end means that, of several items with the same text, the last one goes.
    for (auto it = actions.crbegin(); it != actions.crend(); ++it) {
        QAction* action = *it;
        if (action->isSeparator() || action->text() != text)
            continue;
        menu->removeAction(action);
        if (QMenu* submenu = action->menu())
            submenu->deleteLater();
        // Deleted here only when menu owns it; a submenu's own action belongs to the submenu and
        // goes with its deleteLater.
        if (action->parent() == menu)
            delete action;
        return true;
    }
    return false;
}

void FillHistoryMenu(QMenu* trayMenu, CHistoryCenter& history)
{
    const QString text = LoadTableString(IDS_MSG_HISTORY);
    QMenu* submenu = nullptr;
    const QList<QAction*> actions = trayMenu->actions();
    // The search runs from the end and stops at the first submenu with the history title.
    for (auto it = actions.crbegin(); it != actions.crend() && !submenu; ++it) {
        if ((*it)->menu() && (*it)->text() == text)
            submenu = (*it)->menu();
    }
    if (!submenu)
        return;
    const std::lock_guard lock(history.GetLock());
    const int count = history.GetCount();
    // With no items the placeholder stays, so an empty history still shows its text.
    if (count < 1)
        return;
    // Precondition: the submenu holds only its placeholder, as LoadMenuResource leaves it; the
    // first action is removed whatever it is.
    if (!submenu->actions().isEmpty()) {
        QAction* placeholder = submenu->actions().front();
        submenu->removeAction(placeholder);
        delete placeholder;
    }
    // Walking indexes downward and inserting each at the front leaves them in index order. For 3
    // items, 2 goes in, then 1 before it, then 0, giving 0, 1, 2. At most HISTORY_MENU_ITEMS are
    // shown.
    for (int i = std::min(count, HISTORY_MENU_ITEMS) - 1; i >= 0; --i) {
        const HistoryItem* item = history.GetAt(i);
        if (!item)
            continue;
        auto* action = new QAction(MenuText(item->title), submenu);
        // An action's id minus ID_HISTORY_FIRST gives back its history index; the guid names the
        // item independently of that index.
        action->setData(ID_HISTORY_FIRST + i);
        action->setProperty(kGuidProperty, item->guid);
        const QList<QAction*> now = submenu->actions();
        submenu->insertAction(now.isEmpty() ? nullptr : now.front(), action);
    }
}
