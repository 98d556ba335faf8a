#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace port {

// Longest file name component the file systems take.
inline constexpr int kMaxFileNameLength = 255;

// A name built from outside text may name one entry of a folder and nothing else:
// not empty, not "." or "..", no '/' or '\', no control or format characters (bidirectional
// overrides), no leading or trailing space, at most 255 characters.
bool IsSafeFileName(QStringView name);

// True when path, made absolute and lexically normalised with the symlinks of its existing
// leading part resolved, is the folder itself or lies below it (folder resolved the same way).
bool IsPathInside(QStringView folder, QStringView path);

// folder + "/" + name when name IsSafeFileName; nullopt otherwise (also for an empty folder).
std::optional<QString> JoinSafe(QStringView folder, QStringView name);

} // namespace port
