// labels: dbus
// timeout: 120

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include "port/BusNames.h"
#include "port/BusRegistration.h"
#include "tests/support/TestEnv.h"
#include "tests/support/XdgSandbox.h"

namespace {

// Upper bound for each child process. A run that exceeds it is killed and reported as "did not
// end" with exit code -1.
constexpr int kProcessBoundMs = 60000;

// The interface description files in the source tree. They are the input to registration and also
// the expected content of the installed copies.
QStringList InterfaceXmlFiles()
{
    const QString folder = testsupport::SourceDir() + QStringLiteral("/port/dbus/");
    return {folder + QStringLiteral("com.norvale.ZQNClient.ClassFactory.xml"),
            folder + QStringLiteral("com.norvale.ZQNClient.IUnknown.xml")};
}

QString ReadText(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty string, which fails any comparison against real content.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Outcome of one child process. exitCode stays -1 for a timeout or a crash, so callers need not
// tell those cases apart.
struct St_Run {
    int exitCode = -1;
    QString out;
    QString err;
};

St_Run RunProgram(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    St_Run result;
    if (!process.waitForFinished(kProcessBoundMs)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not end");
        return result;
    }
    // A crashed child counts as -1, whatever exitCode would report.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The Exec value, split by a POSIX shell (whose single-quote rules the bus shares).
QStringList SplitExec(const QString& exec)
{
    // The Exec text follows printf unquoted, so the shell itself splits and unquotes it and prints
    // each word on its own line. Empty words are dropped by SkipEmptyParts.
    const St_Run run = RunProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + exec});
    return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(BusRegistration, ServiceFileNamesTheClientAndQuotesTheProgram)
{
    // These paths hold a space, a double quote, '%', a single quote, $HOME, backticks and a
    // backslash. Each must come back from the shell as one word, unexpanded.
    for (const QString& path : {QStringLiteral("/opt/zqn/ZQNClient"), QStringLiteral("/tmp/a b\"c 50%/ZQNClient"),
                               QStringLiteral("/tmp/it's $HOME `x` \\n/ZQNClient")}) {
        const QString text = QString::fromUtf8(port::BusServiceFileText(path));
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The service file has exactly three non-empty lines: the group header, the bus name and
        // Exec.
        ASSERT_EQ(lines.size(), 3) << text.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("[D-BUS Service]"));
        EXPECT_EQ(lines[1], QStringLiteral("Name=com.norvale.ZQNClient"));
        ASSERT_TRUE(lines[2].startsWith(QStringLiteral("Exec=")));
        // mid(5) drops the "Exec=" prefix before the shell splits the value.
        EXPECT_EQ(SplitExec(lines[2].mid(5)), (QStringList{path, QStringLiteral("/Embedding")})) << text.toStdString();
    }
}

TEST(BusRegistration, WritesAndRemovesExactlyItsFiles)
{
    // The sandbox redirects the XDG folders, so registration writes into a throwaway data folder.
    testsupport::XdgSandbox xdg;
    QString error;
    ASSERT_TRUE(port::RegisterBusServer(QStringLiteral("/opt/zqn/ZQNClient"), InterfaceXmlFiles(), &error))
        << error.toStdString();
    // The service file must equal BusServiceFileText for the same path, and each installed
    // interface file must be a byte copy of its source.
    EXPECT_EQ(ReadText(port::BusServiceFilePath()).toUtf8(), port::BusServiceFileText(u"/opt/zqn/ZQNClient"));
    for (const QString& xml : InterfaceXmlFiles())
        EXPECT_EQ(ReadText(port::BusInterfacesFolder() + QLatin1Char('/') + QFileInfo(xml).fileName()), ReadText(xml));

    // Files of others in the same folders stay.
    const QString otherService = QFileInfo(port::BusServiceFilePath()).absolutePath() + QStringLiteral("/org.other.service");
    const QString otherXml = port::BusInterfacesFolder() + QStringLiteral("/org.other.xml");
    for (const QString& path : {otherService, otherXml}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(port::UnregisterBusServer(InterfaceXmlFiles(), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(port::BusServiceFilePath()));
    // Only the foreign interface file is left; both registered copies are gone.
    EXPECT_EQ(QDir(port::BusInterfacesFolder()).entryList(QDir::Files), QStringList{QStringLiteral("org.other.xml")});
    EXPECT_TRUE(QFileInfo::exists(otherService));
    // A second removal finds nothing to do.
    EXPECT_TRUE(port::UnregisterBusServer(InterfaceXmlFiles(), &error)) << error.toStdString();
}

TEST(BusRegistration, FileInAFoldersPlaceFails)
{
    for (const char* blocked : {"dbus-1/services", "dbus-1/interfaces"}) {
        testsupport::XdgSandbox xdg;
        // A plain file stands where the services or the interfaces folder should be. Registration
        // must fail, name that path in its error and leave the file in place.
        const QString path = xdg.Path(QStringLiteral("data/")) + QString::fromLatin1(blocked);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        QString error;
        EXPECT_FALSE(port::RegisterBusServer(QStringLiteral("/opt/zqn/ZQNClient"), InterfaceXmlFiles(), &error)) << blocked;
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(QFileInfo(path).isFile());
    }
}

// The bus itself starts the registered program, with "/Embedding", from a folder whose name needs quoting.
TEST(BusRegistration, BusStartsTheRegisteredProgram)
{
    testsupport::XdgSandbox xdg;
    // The folder name holds a space, a double quote, '%' and a single quote, so the Exec line must
    // quote all of them for the bus to start the copy.
    const QString folder = xdg.Path(QStringLiteral("a b\"c 50% it's"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/zqn_bus_probe");
    // The probe program is copied into that folder. It registers its own path, so the service file
    // names the copy.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_BUS_PROBE), program));

    const St_Run reg = RunProgram(program, QStringList{QStringLiteral("/Regserver")} + InterfaceXmlFiles());
    ASSERT_EQ(reg.exitCode, 0) << reg.err.toStdString();

    // A bus of its own, told to re-read its service folders; then a call on the name starts the program.
    const QString script = QStringLiteral(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.ReloadConfig >/dev/null && "
        "gdbus call --session --timeout 30 --dest com.norvale.ZQNClient --object-path /Probe "
        "--method com.norvale.ZQNTest.Probe.Args && "
        "gdbus call --session --dest com.norvale.ZQNClient --object-path /Probe --method com.norvale.ZQNTest.Probe.Quit");
    // The second gdbus call makes the bus start the probe, which answers Args with its own
    // argument list. The Quit call then ends it, so the private session can close.
    const St_Run call = RunProgram(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_EQ(call.exitCode, 0) << call.err.toStdString();
    // gdbus prints a GVariant text: (["<program>", '/Embedding'],), double quotes as the path holds a '.
    QString printed = call.out;
    // gdbus writes the double quote inside the path as \". Undoing that lets the plain program
    // path be searched for.
    printed.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    EXPECT_TRUE(printed.contains(program + QStringLiteral("\", '/Embedding']"))) << call.out.toStdString();

    // Unregistration run through the program removes the service file and leaves the interfaces
    // folder empty.
    const St_Run unreg = RunProgram(program, QStringList{QStringLiteral("/Unregserver")} + InterfaceXmlFiles());
    ASSERT_EQ(unreg.exitCode, 0) << unreg.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(port::BusServiceFilePath()));
    EXPECT_TRUE(QDir(port::BusInterfacesFolder()).isEmpty());
}

} // namespace
