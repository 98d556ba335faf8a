#pragma once

#include <QString>

namespace port {

// The folder helpers; '/' and '\' both count as separators, as in the path algorithms.
inline bool IsPathSeparator(QChar c) { return c == u'/' || c == u'\\'; }

// The folder with a trailing separator ('/' added when it has none); empty stays empty.
inline QString WithTrailingSeparator(QString folder)
{
    if (!folder.isEmpty() && !IsPathSeparator(folder.back()))
        folder += u'/';
    return folder;
}

// The folder without its trailing separators; the root stays "/".
inline QString WithoutTrailingSeparator(QString folder)
{
    while (folder.size() > 1 && IsPathSeparator(folder.back()))
        folder.chop(1);
    return folder;
}

} // namespace port
