/*
 * Replaces files through a temporary sibling renamed over the target, and moves files without
 * replacing, reporting each failure as a Win32 code mapped from errno. An AtomicFile goes through
 * Open, any number of Writes, then Commit or Cancel. m_error keeps the first failure, so later
 * Writes return it and Commit discards the temporary. MoveFileNoReplace tries renameat2 with
 * RENAME_NOREPLACE, then a hard link, then a copy. DropSource then removes the source, or undoes
 * the new name.
 */
#include "port/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "port/HResult.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>

namespace port {

namespace {

// open() filters 0666 through the umask; 07777 keeps the permission, setuid, setgid and sticky
// bits of st_mode.
constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kModeBits = 07777;
constexpr int kTempNameAttempts = 100;
constexpr int kTempSuffixLength = 6;
// Keeps "<name>.<suffix>" inside the file systems' name limit.
constexpr qsizetype kTempStemMax = 200;
constexpr std::size_t kCopyChunk = 64 * 1024;


QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    // A name without a slash lies in the current folder, and "/x" lies in "/".
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString RandomSuffix()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < kTempSuffixLength; ++i)
        suffix += QChar::fromLatin1(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof(kAlphabet) - 1))]);
    return suffix;
}

std::uint32_t LastError() { return Win32ErrorFromErrno(errno); }

void SyncFolder(const QString& folder)
{
    // Syncing the folder records the rename on disk; a folder that cannot be opened is skipped.
    const int fd = ::open(NativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies a regular file or a symlink to a new name that must not exist yet.
std::uint32_t CopyNoReplace(const QByteArray& from, const QByteArray& to, const struct stat& st)
{
    // A symbolic link is recreated with the same target, not copied through.
    if (S_ISLNK(st.st_mode)) {
        std::array<char, PATH_MAX> target{};
        // The zero-filled buffer, read with one byte held back, stays NUL-terminated, since
        // readlink adds no terminator.
        const ssize_t n = ::readlink(from.constData(), target.data(), target.size() - 1);
        if (n < 0)
            return LastError();
        return ::symlink(target.data(), to.constData()) == 0 ? ERROR_SUCCESS : LastError();
    }
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return LastError();
    // O_EXCL refuses an existing target, which keeps the no-replace rule across devices; the copy
    // keeps the source's mode bits.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & kModeBits);
    if (out < 0) {
        const std::uint32_t error = LastError();
        ::close(in);
        return error;
    }
    std::uint32_t error = ERROR_SUCCESS;
    std::array<char, kCopyChunk> buffer{};
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = LastError();
            break;
        }
        if (n == 0)
            break;
        error = WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
        if (error != ERROR_SUCCESS)
            break;
    }
    if (error == ERROR_SUCCESS && ::fsync(out) != 0)
        error = LastError();
    if (::close(out) != 0 && error == ERROR_SUCCESS)
        error = LastError();
    ::close(in);
    // A partial copy is removed, so no half-written file stays under the new name.
    if (error != ERROR_SUCCESS)
        ::unlink(to.constData());
    return error;
}

} // namespace

std::uint32_t WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Win32ErrorFromErrno(errno);
        // A zero-byte write would loop forever, so it counts as a write fault.
        if (n == 0)
            return ERROR_WRITE_FAULT;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

std::uint32_t Win32ErrorFromErrno(int error)
{
    // Unlisted values fall to ERROR_GEN_FAILURE. EIO maps to a write fault even when a read raised
    // it.
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EIO:
        return ERROR_WRITE_FAULT;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

AtomicFile::AtomicFile(QString targetPath, std::optional<unsigned> mode) : m_targetPath(std::move(targetPath)), m_mode(mode) {}

AtomicFile::~AtomicFile()
{
    Cancel();
}

std::uint32_t AtomicFile::Open()
{
    Cancel();
    // An empty path, or one ending in a slash, names no file.
    if (m_targetPath.isEmpty() || m_targetPath.endsWith(u'/'))
        return m_error = ERROR_INVALID_NAME;
    const QString folder = FolderOf(m_targetPath);
    // The stem is cut to 200 characters. For "/data/cfg.ini" the temporary looks like
    // "/data/.cfg.ini.Ab3xQ9".
    const QString stem = m_targetPath.mid(m_targetPath.lastIndexOf(u'/') + 1).left(kTempStemMax);

    std::optional<unsigned> mode = m_mode;
    struct stat st {};
    // With no mode given, an existing target's permission bits are kept; a missing target leaves
    // mode empty, so the file gets 0666 less the umask.
    if (!mode && ::stat(NativePath(m_targetPath).constData(), &st) == 0)
        mode = st.st_mode & kModeBits;

    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const QString temp = folder + QStringLiteral("/.") + stem + u'.' + RandomSuffix();
        // Created private; widened to its mode below, so nobody reads a half-written secret.
        const int fd = ::open(NativePath(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              mode ? kPrivateFileMode : kNewFileMode);
        if (fd < 0) {
            // A name clash retries with a new suffix, up to 100 times before returning
            // ERROR_ALREADY_EXISTS.
            if (errno == EEXIST)
                continue;
            return m_error = LastError();
        }
        m_fd = fd;
        m_tempPath = temp;
        // fchmod is not filtered by the umask, so the file ends with exactly the mode asked for or
        // kept.
        if (mode && ::fchmod(fd, *mode) != 0) {
            const std::uint32_t error = LastError();
            Cancel();
            return m_error = error;
        }
        return m_error = ERROR_SUCCESS;
    }
    return m_error = ERROR_ALREADY_EXISTS;
}

std::uint32_t AtomicFile::Write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return m_error != ERROR_SUCCESS ? m_error : ERROR_INVALID_HANDLE;
    if (m_error != ERROR_SUCCESS)
        return m_error;
    return m_error = WriteAll(m_fd, data, size);
}

std::uint32_t AtomicFile::Commit()
{
    if (m_fd < 0)
        return m_error != ERROR_SUCCESS ? m_error : ERROR_INVALID_HANDLE;
    std::uint32_t error = m_error;
    // The data is synced before the rename; a failure skips the rename but still closes the
    // descriptor.
    if (error == ERROR_SUCCESS && ::fsync(m_fd) != 0)
        error = LastError();
    if (::close(m_fd) != 0 && error == ERROR_SUCCESS)
        error = LastError();
    m_fd = -1;
    if (error == ERROR_SUCCESS && ::rename(NativePath(m_tempPath).constData(), NativePath(m_targetPath).constData()) != 0)
        error = LastError();
    if (error != ERROR_SUCCESS) {
        Cancel();
        return m_error = error;
    }
    // Clearing the name stops a later Cancel, such as the destructor's, from unlinking the
    // temporary name.
    m_tempPath.clear();
    SyncFolder(FolderOf(m_targetPath));
    return m_error = ERROR_SUCCESS;
}

void AtomicFile::Cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(NativePath(m_tempPath).constData());
        m_tempPath.clear();
    }
    // Cancel also clears the stored error, which lets Open start over.
    m_error = ERROR_SUCCESS;
}

std::uint32_t WriteFileAtomic(const QString& path, const QByteArray& data, std::optional<unsigned> mode)
{
    AtomicFile file(path, mode);
    std::uint32_t error = file.Open();
    if (error == ERROR_SUCCESS)
        error = file.Write(data);
    if (error == ERROR_SUCCESS)
        error = file.Commit();
    return error;
}

namespace {

// The second half of a move that made the target first (a link or a copy): the source goes,
// or, when it cannot, the target goes again so the file is never left under two names.
std::uint32_t DropSource(const QByteArray& source, const QByteArray& target)
{
    if (::unlink(source.constData()) == 0)
        return ERROR_SUCCESS;
    const std::uint32_t error = LastError();
    ::unlink(target.constData());
    return error;
}

} // namespace

std::uint32_t MoveFileNoReplace(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return ERROR_INVALID_PARAMETER;
    const QByteArray source = NativePath(from);
    const QByteArray target = NativePath(to);
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0)
        return LastError();
    // An existing target makes renameat2 fail with EEXIST, which falls through to the final return
    // as ERROR_ALREADY_EXISTS.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return ERROR_SUCCESS;
    if (errno == EINVAL || errno == ENOSYS) {
        // The file system cannot rename without replacing.
        if (S_ISDIR(st.st_mode)) {
            // A folder cannot be hard-linked, so it is checked for an existing target and then
            // renamed plainly.
            struct stat existing {};
            if (::lstat(target.constData(), &existing) == 0)
                return ERROR_ALREADY_EXISTS;
            return ::rename(source.constData(), target.constData()) == 0 ? ERROR_SUCCESS : LastError();
        }
        // link() refuses an existing target.
        if (::link(source.constData(), target.constData()) == 0)
            return DropSource(source, target);
        // Only a cross-device failure goes on to the copy below; any other link error is returned.
        if (errno != EXDEV)
            return LastError();
    } else if (errno != EXDEV) {
        return LastError();
    }
    // A folder on another file system is refused, not copied.
    if (S_ISDIR(st.st_mode))
        return ERROR_NOT_SAME_DEVICE;
    // The copy also uses O_EXCL, so an existing target still gives ERROR_ALREADY_EXISTS.
    const std::uint32_t error = CopyNoReplace(source, target, st);
    if (error != ERROR_SUCCESS)
        return error;
    return DropSource(source, target);
}

} // namespace port
