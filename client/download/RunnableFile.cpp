// The files the library never hands to the desktop: what the desktop would run rather than open.

#include <sys/stat.h>

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>

#include "client/download/LocalPaperLibrary.h"

namespace {

// Programs, scripts and desktop entries; their subtypes count too.
constexpr const char* kRunnableTypes[] = {
    "application/x-executable",   "application/x-pie-executable", "application/x-sharedlib",
    "application/x-shellscript",  "application/x-desktop",        "application/x-ms-dos-executable",
    "application/x-msdownload",   "application/x-msi",            "application/x-bat",
    "application/x-java-archive", "application/x-perl",           "text/x-python",
    "text/x-python3",             "application/x-ruby",           "application/javascript",
    "text/javascript",            "application/x-php",            "text/x-tcl",
    "application/x-csh",          "text/x-lua",                   "application/x-appimage",
    "application/vnd.flatpak.ref", "application/x-deb",           "application/x-rpm",
};

// inherits matches a listed type and anything derived from it. So a format declared as a subclass
// of application/x-shellscript is refused without being listed itself.
bool IsRunnableType(const QMimeType& type)
{
    for (const char* name : kRunnableTypes)
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}

} // namespace

// The checks run from cheapest to dearest: permission bits, then sniffed content, then every type
// the name could mean, then the default match. Any hit means runnable.
bool IsRunnableFile(const QString& path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return true; // cannot be judged: not handed over
    // One execute bit of any class is enough. For example, mode 0644 passes on, while 0744 or 0645
    // is refused.
    if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    const QMimeDatabase database;
    // Matching by content catches a script or program whose name looks harmless, such as a shell
    // script saved as notes.txt.
    if (IsRunnableType(database.mimeTypeForFile(path, QMimeDatabase::MatchContent)))
        return true;
    // Every candidate type for the name is tried, because the content match above may settle on a
    // harmless type for a file whose extension the desktop would run.
    for (const QMimeType& type : database.mimeTypesForFileName(path))
        if (IsRunnableType(type))
            return true;
    return IsRunnableType(database.mimeTypeForFile(path, QMimeDatabase::MatchDefault));
}
