// A stand-in program for bus registration tests.
//   zqn_bus_probe /Regserver <xml>...    registers itself (exit 0, or 1 with the error on stderr)
//   zqn_bus_probe /Unregserver <xml>...  removes the registration
//   zqn_bus_probe /Instance <name>       a client start: takes the instance lock, prints "FIRST",
//                                        answers Restore() (prints "RESTORED") under <name>; or, when
//                                        the lock is held, calls Restore and prints "SECOND shown=<b>"
//                                        (exit 0) or "SECOND none" (exit 2)
//   zqn_bus_probe <anything else>        owns com.norvale.ZQNClient and answers Args() -> as
//                                        and Quit() on /Probe until Quit or a minute passes

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>

#include "port/BusNames.h"
#include "port/BusRegistration.h"
#include "port/SingleInstance.h"

namespace {

constexpr int kLifetimeMs = 60000;

class Probe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvale.ZQNTest.Probe")
public:
    using QObject::QObject;
public slots:
    QStringList Args() const { return QCoreApplication::arguments(); }
    void Quit() const { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }
};

int RunInstance(QCoreApplication& app, const QString& service)
{
    port::InstanceLock lock;
    if (!lock.TryLock()) {
        const std::optional<bool> shown = port::RestoreFirstInstance(service);
        std::printf(shown ? "SECOND shown=%d\n" : "SECOND none\n", shown.value_or(false) ? 1 : 0);
        return shown ? 0 : 2;
    }
    port::MainWindowRestore restore([] {
        std::printf("RESTORED\n");
        std::fflush(stdout);
        return true;
    });
    if (!restore.IsExported() || !QDBusConnection::sessionBus().registerService(service))
        return 1;
    std::printf("FIRST\n");
    std::fflush(stdout);
    QTimer::singleShot(kLifetimeMs, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString verb = args.value(1);
    if (verb == QLatin1String("/Regserver") || verb == QLatin1String("/Unregserver")) {
        QString error;
        const bool ok = verb == QLatin1String("/Regserver")
            ? port::RegisterBusServer(QCoreApplication::applicationFilePath(), args.mid(2), &error)
            : port::UnregisterBusServer(args.mid(2), &error);
        if (!ok)
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return ok ? 0 : 1;
    }
    if (verb == QLatin1String("/Instance"))
        return RunInstance(app, args.value(2));
    Probe probe;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/Probe"), &probe, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QLatin1String(port::BUS_SERVICE_NAME)))
        return 1;
    QTimer::singleShot(kLifetimeMs, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "BusProbeMain.moc"
