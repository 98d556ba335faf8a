#include "client/core/SysLogFiles.h"

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/SysLogSignalSafe.h"
#include "client/core/btrace.h"
#include "port/Ansi.h"
#include "port/PosixFile.h"

namespace syslog_detail {

namespace {

constexpr std::size_t kAsctimeBuffer = 32;
constexpr QChar kPathSeparator = u'/';
constexpr QChar kExtensionDot = u'.';

// A generation file that a running log holds (it keeps an exclusive lock on its file) stays where it is,
// as on systems where an open log cannot be renamed or deleted. Only regular files are log generations.
bool IsMovableLogFile(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return !held;
}

void DeleteLogFile(const QString& path)
{
    const QByteArray native = port::NativePath(path);
    if (IsMovableLogFile(native))
        ::unlink(native.constData());
}

// Never replaces an existing file.
void MoveLogFile(const QString& from, const QString& to)
{
    const QByteArray source = port::NativePath(from);
    if (IsMovableLogFile(source))
        ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, port::NativePath(to).constData(), RENAME_NOREPLACE);
}

} // namespace

int OpenLogFile(const QString& strLogPath, QString& chosen)
{
    QString name = strLogPath.left(SYSLOG_FILE_NAME_MAX);
    const qsizetype component = name.lastIndexOf(kPathSeparator) + 1;
    const qsizetype dot = name.lastIndexOf(kExtensionDot);
    if (dot >= component)
        name.truncate(dot);
    name += QLatin1String(SYSLOG_EXTENSION);

    const auto generation = [&name](int digit) {
        QString text = name;
        text[text.size() - 1] = QChar(u'0' + digit);
        return text;
    };
    DeleteLogFile(generation(SYSLOG_GENERATIONS));
    for (int digit = SYSLOG_GENERATIONS; digit > 0; --digit)
        MoveLogFile(generation(digit - 1), generation(digit));

    // The first free name, taken exclusively: another instance starting at the same moment takes the next
    // one instead of truncating this one. When every name is taken the last is reused.
    int fd = -1;
    for (int digit = 0; digit <= SYSLOG_LAST_FREE_NAME; ++digit) {
        chosen = generation(digit);
        fd = ::open(port::NativePath(chosen).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, port::kPrivateFileMode);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0 && errno == EEXIST)
        fd = ::open(port::NativePath(chosen).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, port::kPrivateFileMode);
    if (fd < 0)
        return fd;
    try {
        ::fchmod(fd, port::kPrivateFileMode); // also when an existing file (the last free name) was reused
        ::flock(fd, LOCK_EX | LOCK_NB); // marks the file as a running log for other instances
        char started[kAsctimeBuffer] = {};
        const time_t now = std::time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        asctime_r(&local, started);
        const std::string ansiName = port::ToAnsi(chosen);
        FdWriter writer(fd);
        writer.Printf(SYSLOG_HEADER, __DATE__, __TIME__, ansiName.c_str(), started);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

} // namespace syslog_detail
