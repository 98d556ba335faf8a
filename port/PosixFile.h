#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringView>

namespace port {

// Mode of files that hold settings, secrets or the trace log.
inline constexpr unsigned kPrivateFileMode = 0600;

// A path in the form the system calls take (the file name encoding of the locale).
inline QByteArray NativePath(QStringView path) { return QFile::encodeName(path.toString()); }

} // namespace port
