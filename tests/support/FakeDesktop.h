#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace testsupport {

// The control object of the fake desktop services (tests/peers/desktop_bus.py): the items of its
// notification host and their menus.
class FakeDesktop final {
public:
    explicit FakeDesktop(QDBusConnection connection = QDBusConnection::sessionBus(),
                         QString service = QStringLiteral("org.kde.StatusNotifierWatcher"));

    // A control method that answers a list (Items, MenuLabels, Notifications); empty on an error.
    QStringList List(const char* method, const QVariantList& args = {}) const;
    // The id of the entry of item's menu labelled label; -1 while the menu has none.
    int MenuEntry(const QString& item, const QString& label) const;
    // Clicks an entry of item's menu: empty, or what went wrong.
    QString ClickMenu(const QString& item, int id) const;

private:
    QDBusConnection m_connection;
    QString m_service;
};

} // namespace testsupport
