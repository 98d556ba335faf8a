// labels: dbus core
// lock: keyring
// Saved passwords in the session's keyring (scripts/test-session unlocks one).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/SecretStore.h"

namespace {

using port::SecretAttributes;
using port::SecretStatus;
using port::SecretStore;

// A schema of this process only, so that parallel test programs never see each other's items.
QString TestSchema()
{
    // The process id makes the schema name different for each running test program.
    return QStringLiteral("com.norvale.ZQNClient.Test%1").arg(QCoreApplication::applicationPid());
}

TEST(SecretStore, StoresLooksUpReplacesAndClearsOneItemPerAttributeSet)
{
    SecretStore store(TestSchema());
    const SecretAttributes proxy{{QStringLiteral("key"), QStringLiteral("ProxyPassword")}};
    const SecretAttributes other{{QStringLiteral("key"), QStringLiteral("Other")}};
    QString secret;

    // Clearing first means the test starts with no item even if an earlier run left one; on
    // failure LastError is printed.
    ASSERT_EQ(store.Clear(proxy), SecretStatus::Ok) << store.LastError().toStdString();
    EXPECT_EQ(store.Lookup(proxy, secret), SecretStatus::NotFound);

    const QString password = QStringLiteral("pä§§ 密码");
    // A password with non-ASCII characters must come back unchanged.
    ASSERT_EQ(store.Store(proxy, QStringLiteral("proxy"), password), SecretStatus::Ok) << store.LastError().toStdString();
    ASSERT_EQ(store.Store(other, QStringLiteral("other"), QStringLiteral("x")), SecretStatus::Ok);
    ASSERT_EQ(store.Lookup(proxy, secret), SecretStatus::Ok);
    EXPECT_EQ(secret, password);

    // Storing again under the same attributes replaces the secret instead of adding a second item.
    ASSERT_EQ(store.Store(proxy, QStringLiteral("proxy"), QStringLiteral("second")), SecretStatus::Ok);
    ASSERT_EQ(store.Lookup(proxy, secret), SecretStatus::Ok);
    EXPECT_EQ(secret, QStringLiteral("second"));

    ASSERT_EQ(store.Clear(proxy), SecretStatus::Ok);
    EXPECT_EQ(store.Lookup(proxy, secret), SecretStatus::NotFound);
    // A NotFound lookup also empties the output string.
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.Clear(proxy), SecretStatus::Ok) << "clearing nothing is not an error";
    ASSERT_EQ(store.Lookup(other, secret), SecretStatus::Ok) << "other attributes name another item";
    EXPECT_EQ(secret, QStringLiteral("x"));
    EXPECT_EQ(store.Clear(other), SecretStatus::Ok);
}

TEST(SecretStore, NoSessionBusIsUnavailable)
{
    // The old values are saved so they can be put back at the end of the test.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // With both variables gone, the process has no session bus address to use.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_RUNTIME_DIR");

    SecretStore store(TestSchema());
    const SecretAttributes key{{QStringLiteral("key"), QStringLiteral("ProxyPassword")}};
    // Starting from "stale" shows that an Unavailable lookup empties the output.
    QString secret = QStringLiteral("stale");
    EXPECT_EQ(store.Store(key, QStringLiteral("proxy"), QStringLiteral("p")), SecretStatus::Unavailable);
    EXPECT_EQ(store.Lookup(key, secret), SecretStatus::Unavailable);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.Clear(key), SecretStatus::Unavailable);
    EXPECT_FALSE(store.LastError().isEmpty());

    // Both variables are put back for the tests that follow.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    qputenv("XDG_RUNTIME_DIR", runtime);
}

// A bus socket that accepts connections and never answers: every call must end at the time-out.
void CallThroughSilentBus()
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("bus")).toUtf8();
    // A listening Unix socket accepts connections, but nothing ever reads from or writes to it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof - 1 bytes keeps the zero terminator that the zeroed address already
    // holds.
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    // Exit code 2 marks a setup failure, which is kept apart from code 1, where a call did not
    // report Unavailable.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0)
        std::_Exit(2);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

    // The 200 ms time-out bounds each call to the silent bus.
    SecretStore store(TestSchema(), std::chrono::milliseconds(200));
    QString secret;
    const SecretAttributes key{{QStringLiteral("key"), QStringLiteral("ProxyPassword")}};
    // Both the lookup and the store must give Unavailable for the child to exit with 0.
    const bool unavailable = store.Lookup(key, secret) == SecretStatus::Unavailable
        && store.Store(key, QStringLiteral("proxy"), QStringLiteral("p")) == SecretStatus::Unavailable;
    // _Exit ends the child at once, without destructors or exit handlers.
    std::_Exit(unavailable ? 0 : 1);
}

// Runs in a fresh process, so no bus connection of an earlier test is reused.
TEST(SecretStoreDeathTest, SilentBusEndsAtTheTimeout)
{
    // The "threadsafe" style starts the test binary anew for the child, which gives a process with
    // no existing bus connection.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CallThroughSilentBus(), testing::ExitedWithCode(0), "");
}

} // namespace
