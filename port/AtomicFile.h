#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "port/PosixFile.h"

namespace port {

// Replaces a file so that a crash never leaves a truncated one in its place: a temporary file
// in the same folder is written, flushed to disk and renamed over the target.
// Until Commit() nothing is visible; a destroyed, uncommitted AtomicFile removes its temporary.
// Beyond QSaveFile it creates the temporary private before widening it to the wanted mode (a
// secret is never readable half-written), fsyncs the folder after the rename, gives Win32
// error codes, and lets writers that take a path (libxml2, INI) fill the temporary.
class AtomicFile final {
public:
    // mode: permissions of the new file; without one the target's current mode is kept,
    // or 0666 less the umask for a new file.
    explicit AtomicFile(QString targetPath, std::optional<unsigned> mode = std::nullopt);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file. Returns a Win32 error code (ERROR_SUCCESS when open).
    std::uint32_t Open();
    std::uint32_t Write(const char* data, std::size_t size);
    std::uint32_t Write(const QByteArray& data) { return Write(data.constData(), static_cast<std::size_t>(data.size())); }
    // Path of the temporary file, for writers that take a path (valid while open).
    const QString& TempPath() const { return m_tempPath; }
    // Flushes, renames over the target and syncs the folder. On failure the target is untouched
    // and the temporary is removed.
    std::uint32_t Commit();
    // Drops the temporary file.
    void Cancel();

private:
    QString m_targetPath;
    std::optional<unsigned> m_mode;
    QString m_tempPath;
    int m_fd = -1;
    std::uint32_t m_error = 0;
};

// Writes data to path through an AtomicFile; returns a Win32 error code.
std::uint32_t WriteFileAtomic(const QString& path, const QByteArray& data, std::optional<unsigned> mode = std::nullopt);

// Moves a file or folder, never replacing an existing target (ERROR_ALREADY_EXISTS then), as
// Windows MoveFile does. Across file systems a file is copied, then the source deleted;
// a folder gives ERROR_NOT_SAME_DEVICE. Returns ERROR_SUCCESS or a Win32 error code.
std::uint32_t MoveFileNoReplace(const QString& from, const QString& to);

// The Win32 error code closest to an errno value.
std::uint32_t Win32ErrorFromErrno(int error);

// Writes every byte to an open descriptor (retrying short writes and EINTR); ERROR_SUCCESS or the
// Win32 code of the failure. Async-signal-safe: the fault report of the trace log uses it.
std::uint32_t WriteAll(int fd, const char* data, std::size_t size);

} // namespace port
