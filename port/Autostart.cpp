/*
 * Manages a per-user XDG autostart desktop entry under the generic config location: it builds the
 * entry's path, writes the entry atomically, removes it, and reads back the program its Exec
 * names. Every read goes through ReadEnabledExec, which treats an entry that the desktop has
 * turned off as absent. IsAutostartEnabled, ReadAutostartProgram and the early return in
 * WriteAutostartEntry therefore agree on what counts as enabled.
 */
#include "port/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "port/AtomicFile.h"
#include "port/DesktopEntry.h"
#include "port/HResult.h"

namespace port {

namespace {

constexpr char16_t kExecKey[] = u"Exec";
constexpr char16_t kHiddenKey[] = u"Hidden";
constexpr char16_t kGnomeEnabledKey[] = u"X-GNOME-Autostart-enabled";

// The entry's arguments, when it is there, readable and not turned off by the desktop.
std::optional<QStringList> ReadEnabledExec()
{
    const QString path = AutostartFilePath();
    if (path.isEmpty())
        return std::nullopt;
    // The entry is off when Hidden is "true" or the desktop's enabled key is "false". A key that
    // is missing or has any other value leaves the entry on.
    if (ReadDesktopEntryKey(path, kHiddenKey) == QStringLiteral("true")
        || ReadDesktopEntryKey(path, kGnomeEnabledKey) == QStringLiteral("false"))
        return std::nullopt;
    const auto exec = ReadDesktopEntryKey(path, kExecKey);
    return exec ? ParseExecValue(*exec) : std::nullopt;
}

} // namespace

QString AutostartFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    // With a config location of "/home/u/.config", this gives "/home/u/.config/autostart/"
    // followed by the file name.
    return config + u'/' + QLatin1String(kAutostartFolder) + u'/' + QLatin1String(kAutostartFileName);
}

bool WriteAutostartEntry(QStringView programPath, QStringView arguments)
{
    const QString path = AutostartFilePath();
    if (path.isEmpty() || programPath.isEmpty())
        return false;
    // An entry that already says this stays as it is.
    const auto current = ReadEnabledExec();
    // Both sides are compared as parsed argument lists, so an existing Exec that quotes
    // differently but splits into the same arguments is left as it is.
    const auto wanted = ParseExecValue(MakeExecValue(programPath, arguments));
    if (current && current == wanted)
        return true;
    // Creates the autostart folder and any missing parents before the atomic write, which needs
    // the folder to exist.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n")
                             .arg(QLatin1String(kAutostartName), MakeExecValue(programPath, arguments));
    return WriteFileAtomic(path, text.toUtf8()) == ERROR_SUCCESS;
}

bool RemoveAutostartEntry()
{
    const QString path = AutostartFilePath();
    // Counts as success when there is nothing to remove: no config location, no file, or the
    // removal worked.
    return path.isEmpty() || !QFileInfo::exists(path) || QFile::remove(path);
}

std::optional<QString> ReadAutostartProgram()
{
    const auto arguments = ReadEnabledExec();
    if (!arguments)
        return std::nullopt;
    // The first parsed argument of Exec is taken as the program.
    return arguments->front();
}

bool IsAutostartEnabled()
{
    return ReadAutostartProgram().has_value();
}

} // namespace port
