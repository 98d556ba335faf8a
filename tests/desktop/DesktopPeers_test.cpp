// labels: gui dbus
// timeout: 120
// lock: desktop_bus

// The fake tray host and notification service of tests/peers/desktop_bus.py, checked with a
// plain QSystemTrayIcon: registration, Activate, the menu's texts and clicks, showMessage.

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/EventWait.h"
#include "tests/support/Peer.h"
#include "tests/support/XSession.h"

namespace {

// Drives a plain QSystemTrayIcon against a fake tray host and notification service that runs as a
// peer process, and reads back what the fake saw through a control interface on the session bus.
// The single test first registers an icon with a three-entry menu and waits until the fake lists
// it. It then has the fake activate the item, report its menu labels and click the exit entry,
// checks the notification that showMessage produces, and hides the icon so the item goes away.
// Calls that make the fake call back into this process go through OffThreadCall, so this thread's
// loop can serve the callback while the call blocks.
auto* const kGui = testsupport::GuiTestEnvironment::Install();

// The control object lives under the watcher's bus name, so one name serves both the tray protocol
// and the test's control calls.
constexpr char kService[] = "org.kde.StatusNotifierWatcher";
constexpr char kControlPath[] = "/Control";
constexpr char kControl[] = "com.norvale.ZQNTest.Desktop";

// Makes a blocking call on the calling thread, so it is used only for methods that do not call
// back into this process. A bad reply records a non-fatal failure with the method and the error
// text. The reply's value is then a default, empty list, so WaitFor loops keep polling.
QStringList CallList(QDBusInterface& control, const char* method, const QVariantList& args = {})
{
    const QDBusReply<QStringList> reply = control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
    EXPECT_TRUE(reply.isValid()) << method << ": " << reply.error().message().toStdString();
    return reply.value();
}

// The fake's calls are blocking; it calls back into this process, so the loop must run meanwhile.
template <typename F>
auto OffThreadCall(F&& f)
{
    // result is default-constructed, so F must return a default-constructible type. The worker
    // overwrites it before it sets done.
    decltype(f()) result{};
    bool done = false;
    std::thread worker([&] { result = f(); done = true; });
    // Polls done with WaitFor instead of joining at once, so this thread's loop stays free to
    // answer the fake's callbacks into the tray icon.
    testsupport::WaitFor([&] { return done; });
    worker.join();
    return result;
}

TEST(DesktopPeers, TrayIconRegistersActivatesShowsMenuAndNotifies)
{
    testsupport::Peer desktop(QStringLiteral("desktop_bus.py"));
    ASSERT_TRUE(desktop.IsReady()) << desktop.Error().toStdString();

    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    // The order (entry, separator, exit) is what the three MenuLabels checks below expect.
    menu.addAction(QStringLiteral("显示主窗口"));
    menu.addSeparator();
    QAction* exitAction = menu.addAction(QStringLiteral("退出"));
    bool exitClicked = false;
    QObject::connect(exitAction, &QAction::triggered, [&] { exitClicked = true; });
    tray.setContextMenu(&menu);
    std::vector<QSystemTrayIcon::ActivationReason> reasons;
    // Reasons are collected, not checked in the handler, so the test can wait for the asynchronous
    // signal.
    QObject::connect(&tray, &QSystemTrayIcon::activated, [&](auto reason) { reasons.push_back(reason); });
    tray.show();

    QDBusInterface control(QString::fromLatin1(kService), QString::fromLatin1(kControlPath), QString::fromLatin1(kControl),
                           QDBusConnection::sessionBus());
    ASSERT_TRUE(control.isValid()) << control.lastError().message().toStdString();
    QStringList items;
    // Registration with the watcher happens some time after show(), so Items is polled until it is
    // non-empty.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(items = CallList(control, "Items")).isEmpty(); }))
        << "the tray icon never registered with the watcher";
    ASSERT_EQ(items.size(), 1);
    const QString item = items.front();

    // The fake calls back into us: make those calls off the loop's thread.
    auto offThread = [&](const char* method, QVariantList args) {
        return OffThreadCall([&] {
            QDBusInterface c(QString::fromLatin1(kService), QString::fromLatin1(kControlPath), QString::fromLatin1(kControl),
                             QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("control-%1").arg(method)));
            const QDBusMessage reply = c.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
            return reply;
        });
    };

    // Activate with coordinates 0,0. The reply's first argument must be an empty string, and the
    // icon must then emit activated with Trigger.
    QDBusMessage reply = offThread("Activate", {item, 0, 0});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toString(), QString());
    ASSERT_TRUE(testsupport::WaitFor([&] { return !reasons.empty(); }));
    EXPECT_EQ(reasons.front(), QSystemTrayIcon::Trigger);

    reply = offThread("MenuLabels", {item});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Each label is an id, a tab and the entry text, with "-" standing for the separator.
    const QStringList labels = reply.arguments().value(0).toStringList();
    ASSERT_EQ(labels.size(), 3) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(labels[0].endsWith(QStringLiteral("\t显示主窗口")));
    EXPECT_TRUE(labels[1].endsWith(QStringLiteral("\t-")));
    EXPECT_TRUE(labels[2].endsWith(QStringLiteral("\t退出")));

    // section(tab, 0, 0) keeps the text before the first tab; a label such as "5<tab>text" gives
    // id 5, which ClickMenu takes.
    const int exitId = labels[2].section(QLatin1Char('\t'), 0, 0).toInt();
    reply = offThread("ClickMenu", {item, exitId});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(testsupport::WaitFor([&] { return exitClicked; }));

    // The fake records each notification as JSON text with summary and body fields, parsed below.
    tray.showMessage(QStringLiteral("ZQNClient"), QStringLiteral("窗口已关闭"), QSystemTrayIcon::Information, 5000);
    QStringList notes;
    ASSERT_TRUE(testsupport::WaitFor([&] { return !(notes = CallList(control, "Notifications")).isEmpty(); }));
    ASSERT_EQ(notes.size(), 1);
    const QJsonObject note = QJsonDocument::fromJson(notes.front().toUtf8()).object();
    EXPECT_EQ(note.value(QStringLiteral("summary")).toString(), QStringLiteral("ZQNClient"));
    EXPECT_EQ(note.value(QStringLiteral("body")).toString(), QStringLiteral("窗口已关闭"));

    // An item whose owner left is dropped.
    tray.hide();
    // Items does not call back into this process, so the plain blocking CallList is enough here.
    EXPECT_TRUE(testsupport::WaitFor([&] { return CallList(control, "Items").isEmpty(); }));
}

} // namespace
