/*
 * Talks to the fake desktop's control object over blocking D-Bus calls, each through a fresh
 * interface proxy. MenuEntry uses List to find a menu id that ClickMenu can then press.
 */
#include "tests/support/FakeDesktop.h"

#include <QDBusInterface>
#include <QDBusReply>

namespace testsupport {

namespace {

const QString kControlPath = QStringLiteral("/Control");
const QString kControlInterface = QStringLiteral("com.norvale.ZQNTest.Desktop");

} // namespace

FakeDesktop::FakeDesktop(QDBusConnection connection, QString service)
    : m_connection(std::move(connection)), m_service(std::move(service))
{
}

QStringList FakeDesktop::List(const char* method, const QVariantList& args) const
{
    QDBusInterface control(m_service, kControlPath, kControlInterface, m_connection);
    const QDBusReply<QStringList> reply = control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
    return reply.isValid() ? reply.value() : QStringList();
}

int FakeDesktop::MenuEntry(const QString& item, const QString& label) const
{
    for (const QString& line : List("MenuLabels", {item})) {
        // Each MenuLabels line is "id<TAB>label"; section(tab, 1) takes everything after the first
        // tab, so a label that contains tabs still matches whole.
        if (line.section(u'\t', 1) == label)
            return line.section(u'\t', 0, 0).toInt();
    }
    return -1;
}

QString FakeDesktop::ClickMenu(const QString& item, int id) const
{
    QDBusInterface control(m_service, kControlPath, kControlInterface, m_connection);
    const QDBusReply<QString> reply = control.call(QStringLiteral("ClickMenu"), item, id);
    // A failed call returns the D-Bus error message, so any non-empty result means the click did
    // not go through.
    return reply.isValid() ? reply.value() : reply.error().message();
}

} // namespace testsupport
