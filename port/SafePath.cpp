#include "port/SafePath.h"

#include "port/FolderPath.h"
#include "port/PosixFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace port {

namespace {

// Symlinks followed while resolving one path, as the kernel's own limit.
constexpr int kMaxSymlinks = 40;

QString ReadLink(const QString& path)
{
    const QByteArray native = NativePath(path);
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink(native.constData(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    return QFile::decodeName(QByteArray(buffer.data(), n));
}

QString Parent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Resolves an absolute path component by component as the kernel would: symlinks of the parts
// that exist are followed (dangling ones too, by their target), ".." goes to the real parent;
// the parts that do not exist are taken lexically. False on a symlink loop.
bool Resolve(const QString& absolute, QString& out, int& links)
{
    QString current = QStringLiteral("/");
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part == u".")
            continue;
        if (part == u"..") {
            current = Parent(current);
            continue;
        }
        const QString next = current == u"/" ? current + part : current + u'/' + part;
        struct stat st {};
        if (::lstat(NativePath(next).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        if (++links > kMaxSymlinks)
            return false;
        const QString target = ReadLink(next);
        if (target.isEmpty())
            return false;
        const QString targetAbsolute = target.startsWith(u'/') ? target : current + u'/' + target;
        if (!Resolve(targetAbsolute, current, links))
            return false;
    }
    out = current;
    return true;
}

bool ResolvePath(QStringView path, QString& out)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::isAbsolutePath(path.toString()) ? path.toString() : QDir::currentPath() + u'/' + path.toString();
    int links = 0;
    return Resolve(absolute, out, links);
}

} // namespace

bool IsSafeFileName(QStringView name)
{
    if (name.isEmpty() || name.size() > kMaxFileNameLength || name == u"." || name == u"..")
        return false;
    if (!name.isValidUtf16())
        return false;
    // Leading or trailing spaces (and names of spaces only) hide what a name is.
    if (name.front() == u' ' || name.back() == u' ')
        return false;
    for (const QChar c : name) {
        // Format characters include the bidirectional overrides that disguise an extension.
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    // The file systems count bytes.
    return NativePath(name).size() <= kMaxFileNameLength;
}

bool IsPathInside(QStringView folder, QStringView path)
{
    QString resolvedFolder;
    QString resolvedPath;
    if (!ResolvePath(folder, resolvedFolder) || !ResolvePath(path, resolvedPath))
        return false;
    if (resolvedPath == resolvedFolder || resolvedFolder == u"/")
        return true;
    return resolvedPath.startsWith(resolvedFolder + u'/');
}

std::optional<QString> JoinSafe(QStringView folder, QStringView name)
{
    if (folder.isEmpty() || !IsSafeFileName(name))
        return std::nullopt;
    return WithTrailingSeparator(folder.toString()) + name.toString();
}

} // namespace port
