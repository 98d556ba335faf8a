/*
 * Writes and removes the per-user session-bus registration: a service file under the data home
 * whose Exec line starts the program with the embedding switch, plus copies of the interface XML
 * files in a sibling folder. RegisterBusServer checks the program path, writes the service file
 * with WriteFileAtomic, then copies each XML file in list order. UnregisterBusServer removes the
 * same paths, rebuilt from DataHome and the XML file names, so both calls only agree while the
 * data home stays the same.
 */
#include "port/BusRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "port/AtomicFile.h"
#include "port/DataFolder.h"
#include "port/BusNames.h"
#include "port/HResult.h"

namespace port {

namespace {

constexpr char kServicesFolder[] = "dbus-1/services";
constexpr char kInterfacesFolder[] = "dbus-1/interfaces";
constexpr char kServiceSuffix[] = ".service";
constexpr char kEmbeddingSwitch[] = " /Embedding";

bool MakeFolder(const QString& folder, QString* error)
{
    // mkpath can report success without leaving a folder at that path; the isDir check makes
    // success mean a folder really stands there.
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir())
        return true;
    *error = QStringLiteral("cannot make the folder %1").arg(folder);
    return false;
}

bool WriteFile(const QString& path, const QByteArray& data, QString* error)
{
    if (!MakeFolder(QFileInfo(path).absolutePath(), error))
        return false;
    // WriteFileAtomic answers a Windows-style error code; any value other than ERROR_SUCCESS goes
    // into the message as a number.
    const std::uint32_t code = WriteFileAtomic(path, data);
    if (code == ERROR_SUCCESS)
        return true;
    *error = QStringLiteral("cannot write %1 (error %2)").arg(path).arg(code);
    return false;
}

bool RemoveFile(const QString& path, QString* error)
{
    QFile file(path);
    // exists() follows links, so a dangling symlink reads as missing; the isSymLink check still
    // removes it. A path that is truly absent counts as success.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (file.remove())
        return true;
    *error = QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
    return false;
}

QString InterfaceCopyPath(const QString& xmlFile)
{
    // Only the file name is kept, so "a/x.xml" and "b/x.xml" land on the same copy, and the last
    // one written wins.
    return BusInterfacesFolder() + QLatin1Char('/') + QFileInfo(xmlFile).fileName();
}

} // namespace

QString BusServiceFilePath()
{
    return DataHome() + QLatin1Char('/') + QLatin1String(kServicesFolder) + QLatin1Char('/')
        + QLatin1String(BUS_SERVICE_NAME) + QLatin1String(kServiceSuffix);
}

QString BusInterfacesFolder()
{
    return DataHome() + QLatin1Char('/') + QLatin1String(kInterfacesFolder);
}

QString QuoteBusExecArgument(QStringView argument)
{
    QString quoted = QStringLiteral("'");
    for (const QChar c : argument) {
        // Each quote closes the quoting, adds a double-quoted quote, then reopens it: "it's"
        // becomes 'it'"'"'s'.
        if (c == QLatin1Char('\''))
            quoted += QStringLiteral("'\"'\"'");
        else
            quoted += c;
    }
    return quoted + QLatin1Char('\'');
}

QByteArray BusServiceFileText(QStringView programPath)
{
    // For "/opt/a b/prog" the text reads "[D-BUS Service]", "Name=" plus the service name, and
    // "Exec='/opt/a b/prog' /Embedding", each ending in a newline.
    return (QStringLiteral("[D-BUS Service]\nName=") + QLatin1String(BUS_SERVICE_NAME) + QStringLiteral("\nExec=")
            + QuoteBusExecArgument(programPath) + QLatin1String(kEmbeddingSwitch) + QLatin1Char('\n'))
        .toUtf8();
}

bool RegisterBusServer(const QString& programPath, const QStringList& interfaceXmlFiles, QString* error)
{
    QString ignored;
    // message refers either to the caller's string or to a local, so the helpers can always write
    // into it, even when error is null.
    QString& message = error ? *error : ignored;
    // A line break would end the Exec line and start a new line of the service file, so such a
    // path is refused before anything is written.
    if (programPath.contains(QLatin1Char('\n'))) {
        message = QStringLiteral("the program path holds a line break: %1").arg(programPath);
        return false;
    }
    if (!WriteFile(BusServiceFilePath(), BusServiceFileText(programPath), &message))
        return false;
    for (const QString& xmlFile : interfaceXmlFiles) {
        QFile source(xmlFile);
        if (!source.open(QIODevice::ReadOnly)) {
            message = QStringLiteral("cannot read %1: %2").arg(xmlFile, source.errorString());
            return false;
        }
        if (!WriteFile(InterfaceCopyPath(xmlFile), source.readAll(), &message))
            return false;
    }
    return true;
}

bool UnregisterBusServer(const QStringList& interfaceXmlFiles, QString* error)
{
    QString ignored;
    QString& message = error ? *error : ignored;
    bool ok = RemoveFile(BusServiceFilePath(), &message);
    for (const QString& xmlFile : interfaceXmlFiles)
        ok = RemoveFile(InterfaceCopyPath(xmlFile), &message) && ok;
    return ok;
}

} // namespace port
