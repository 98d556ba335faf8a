/*
 * Locates the program's data: the per-user folder under the generic data location, the running
 * program's path read through /proc/self/exe, and a program folder that a mutex-guarded override
 * can replace. FindDataFile prefers the per-user copy and falls back to the one beside the
 * program. UserDataFile always points into the per-user folder and creates the folders it needs.
 * Both refuse names that are empty, absolute or hold a part that IsSafeFileName rejects.
 */
#include "port/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "port/FolderPath.h"
#include "port/SafePath.h"

#include <mutex>

namespace port {

namespace {

constexpr char kSelfExe[] = "/proc/self/exe";
// What the kernel appends to the link once the running program file was replaced or removed.
constexpr char kDeletedSuffix[] = " (deleted)";

std::mutex g_overrideMutex;
QString g_programFolderOverride;

// A relative name whose every component is a safe file name.
bool IsRelativeDataName(QStringView name)
{
    // Each part between '/' must pass IsSafeFileName, so "Publ/x.ini" is checked as "Publ" and
    // "x.ini".
    if (name.isEmpty() || name.startsWith(u'/'))
        return false;
    for (const auto part : name.split(u'/')) {
        if (!IsSafeFileName(part))
            return false;
    }
    return true;
}

} // namespace

QString DataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString UserDataFolder()
{
    const QString base = DataHome();
    if (base.isEmpty())
        return {};
    const QString folder = WithTrailingSeparator(base) + QLatin1String(kUserDataSubPath);
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

QString ProgramPath()
{
    QString path = QFileInfo(QString::fromLatin1(kSelfExe)).symLinkTarget();
    // Replaced while running (an update): the path names the new file, without the suffix.
    if (path.endsWith(QLatin1String(kDeletedSuffix)) && !QFileInfo::exists(path))
        path.chop(static_cast<qsizetype>(sizeof kDeletedSuffix - 1));
    return path;
}

QString ProgramFolder()
{
    {
        // The lock covers only the read of the override; the link is read outside it.
        const std::lock_guard lock(g_overrideMutex);
        if (!g_programFolderOverride.isEmpty())
            return g_programFolderOverride;
    }
    const QString program = ProgramPath();
    return program.isEmpty() ? QString() : WithTrailingSeparator(QFileInfo(program).absolutePath());
}

void SetProgramFolderOverride(const QString& folder)
{
    const std::lock_guard lock(g_overrideMutex);
    g_programFolderOverride = folder.isEmpty() ? QString() : WithTrailingSeparator(folder);
}

QString FindDataFile(QStringView name)
{
    if (!IsRelativeDataName(name))
        return {};
    const QString base = DataHome();
    if (!base.isEmpty()) {
        const QString user = WithTrailingSeparator(base) + QLatin1String(kUserDataSubPath) + name.toString();
        if (QFileInfo::exists(user))
            return user;
    }
    const QString folder = ProgramFolder();
    if (!folder.isEmpty()) {
        const QString beside = folder + name.toString();
        if (QFileInfo::exists(beside))
            return beside;
    }
    return {};
}

QString UserDataFile(QStringView name)
{
    if (!IsRelativeDataName(name))
        return {};
    const QString folder = UserDataFolder();
    if (folder.isEmpty())
        return {};
    const QString path = folder + name.toString();
    // Names with subfolders such as "Publ/x.ini" get their parent folder created here.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return {};
    return path;
}

} // namespace port
