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

} // namespace

QString AutostartFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + u'/' + QLatin1String(kAutostartFolder) + u'/' + QLatin1String(kAutostartFileName);
}

bool WriteAutostartEntry(QStringView programPath, QStringView arguments)
{
    const QString path = AutostartFilePath();
    if (path.isEmpty() || programPath.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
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
    return path.isEmpty() || !QFileInfo::exists(path) || QFile::remove(path);
}

std::optional<QString> ReadAutostartProgram()
{
    const QString path = AutostartFilePath();
    if (path.isEmpty())
        return std::nullopt;
    const auto exec = ReadDesktopEntryKey(path, kExecKey);
    if (!exec)
        return std::nullopt;
    const auto arguments = ParseExecValue(*exec);
    if (!arguments)
        return std::nullopt;
    return arguments->front();
}

bool IsAutostartEnabled()
{
    return ReadAutostartProgram().has_value();
}

} // namespace port
