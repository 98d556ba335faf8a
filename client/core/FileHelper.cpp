/*
 * Path and file helpers for a POSIX client: splitting, checking, normalising and joining paths
 * under Windows-like buffer limits, where size counts characters plus a terminator. Every path
 * function but GetFileExtPart leaves out unchanged when it returns false. Existence and
 * readability checks call stat and open directly, CreateDirectoryTree builds folders one prefix at
 * a time, and DescribeWriteFailure finds the first reason a save could fail. The rest wraps the
 * data folder, the version, autostart and the executable lookup, plus two callbacks (a
 * string-table lookup and a folder-failure prompt) that any thread may set through atomics; when
 * unset they give an empty string or no prompt.
 */
#include "client/core/FileHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "client/core/btrace.h"
#include "port/Autostart.h"
#include "port/DataFolder.h"
#include "port/FolderPath.h"
#include "port/PosixFile.h"
#include "zqn_version.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr char16_t kSeparator = u'/';
constexpr char16_t kBackslash = u'\\';
constexpr char16_t kSpace = u' ';
constexpr char16_t kDot = u'.';
constexpr unsigned kFolderMode = 0777;
// A lone separator is kept only while the output is this short (the start of the path).
constexpr qsizetype kLeadingSeparatorRun = 2;
constexpr char16_t kInvalidPathChars[] = u"<>*?|\"'\t";

std::atomic<StringTableLookup> g_stringTable{nullptr};
std::atomic<CreateDirFailedPrompt> g_createDirFailedPrompt{nullptr};

using port::IsPathSeparator;

// Room for length characters plus a terminator: length 259 fits size 260, and length 260 does not.
bool Fits(qsizetype length, int size) { return length + 1 <= size; }


// The path split as _wsplitpath splits it (without drives): folder up to the last separator,
// name, and extension from the last dot of the last component.
struct PathParts {
    QString dir;
    QString name;
    QString ext;
};

// "/a/b.tar.gz" splits into "/a/", "b.tar" and ".gz"; "b" gives an empty folder and extension;
// ".conf" gives an empty name and the extension ".conf". If any part has MAX_PATH_PART characters
// or more, the whole split fails.
std::optional<PathParts> SplitPath(QStringView path)
{
    qsizetype lastSeparator = -1;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsPathSeparator(path[i])) {
            lastSeparator = i;
            break;
        }
    }
    const QStringView last = path.mid(lastSeparator + 1);
    const qsizetype dot = last.lastIndexOf(kDot);
    PathParts parts{path.left(lastSeparator + 1).toString(), (dot < 0 ? last : last.left(dot)).toString(),
                    (dot < 0 ? QStringView() : last.mid(dot)).toString()};
    const qsizetype maxPart = MAX_PATH_PART - 1;
    if (parts.dir.size() > maxPart || parts.name.size() > maxPart || parts.ext.size() > maxPart)
        return std::nullopt;
    return parts;
}

QString ToSlashes(QStringView path)
{
    QString out = path.toString();
    out.replace(kBackslash, kSeparator);
    return out;
}

bool MakeFolder(const QString& path)
{
    if (::mkdir(port::NativePath(path).constData(), kFolderMode) == 0)
        return true;
    // An existing entry counts only when it is a folder; the umask reduces mkdir's mode.
    return errno == EEXIST && QFileInfo(path).isDir();
}

void ReportCreateDirFailed(const QString& folder)
{
    TraceCall(__FILE__, __LINE__, "%s: %s", CREATE_DIR_FAILED_TEXT, folder);
    if (const CreateDirFailedPrompt prompt = g_createDirFailedPrompt.load())
        prompt(folder);
}

} // namespace

QString GetModuleDir()
{
    return port::ProgramFolder();
}

bool FileExists(QStringView path)
{
    // stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
    // existing.
    struct stat st {};
    return !path.isEmpty() && ::stat(port::NativePath(path).constData(), &st) == 0;
}

bool IsExistingFile(QStringView path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(port::NativePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFileReadable(QStringView path)
{
    if (path.isEmpty())
        return false;
    // Opening the file checks permissions as this process has them, and O_NONBLOCK keeps a FIFO
    // from blocking the open; a folder fails the fstat test.
    const int fd = ::open(port::NativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool readable = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return readable;
}

bool GetFileNamePart(QStringView path, QString& out, int size)
{
    const auto parts = SplitPath(path);
    if (!parts)
        return false;
    const QString name = parts->name + parts->ext;
    // The name must be shorter than size - 1, which allows at most 8 characters for size 10; an
    // empty name with an empty extension fails.
    if (name.isEmpty() || name.size() >= size - 1)
        return false;
    out = name;
    return true;
}

bool GetFileTitlePart(QStringView path, QString& out, int size)
{
    const auto parts = SplitPath(path);
    if (!parts || parts->name.isEmpty() || parts->name.size() >= size - 1)
        return false;
    out = parts->name;
    return true;
}

bool GetFileExtPart(QStringView path, QString& out, int size)
{
    const auto parts = SplitPath(path);
    if (!parts || size < 1) {
        out.clear();
        return false;
    }
    // An empty extension succeeds with out empty; otherwise out gets the first size - 1 characters
    // and false, so size 4 with ".gz" gives ".gz" and false.
    if (parts->ext.size() < size - 1) {
        out = parts->ext;
        return true;
    }
    out = parts->ext.left(size - 1);
    return false;
}

bool GetDirPart(QStringView path, QString& out, int size)
{
    const auto parts = SplitPath(path);
    // A path with no separator gives an empty folder and true; "/a/b/c" gives "/a/b".
    if (!parts || parts->dir.size() >= size - 1)
        return false;
    QString dir = parts->dir;
    // The root stays itself, as a drive root keeps its drive.
    if (dir.size() > 1 && IsPathSeparator(dir.back()))
        dir.chop(1);
    out = dir;
    return true;
}

bool IsValidAbsolutePath(QStringView path)
{
    // Accepts only a path that starts with a separator, has no space at either end, has no empty
    // or all-space component and contains none of kInvalidPathChars: "/" and "/a/" pass, while
    // "/a//b" and "/a/ /b" fail.
    if (path.isEmpty() || path.front() == kSpace || path.back() == kSpace || path.front() != kSeparator)
        return false;
    bool afterSeparator = true;
    for (const QChar c : path.mid(1)) {
        if (IsPathSeparator(c)) {
            if (afterSeparator)
                return false;
            afterSeparator = true;
        } else if (c != kSpace) {
            afterSeparator = false;
            if (QStringView(kInvalidPathChars).contains(c))
                return false;
        }
    }
    return true;
}

bool NormalisePath(QStringView path, QString& out, int size)
{
    // Backslashes become slashes first, so each component below ends in "/"; the text after the
    // last separator is appended unchanged at the end.
    const QString text = ToSlashes(path);
    QString result;
    std::vector<qsizetype> starts;
    // Leading separators form the root, which ".." never removes.
    qsizetype rootLength = 0;
    qsizetype pos = 0;
    // "/a/./b/../c" sets the root "/", adds "a/", skips "./", adds "b/", removes it again for
    // "../", and ends as "/a/c".
    for (qsizetype end = text.indexOf(kSeparator); end >= 0; end = text.indexOf(kSeparator, pos)) {
        const QStringView component = QStringView(text).mid(pos, end - pos + 1);
        pos = end + 1;
        // A component of MAX_PATH characters or more fails, whatever size allows.
        if (component.size() > MAX_PATH - 1)
            return false;
        if (component.size() == 1) {
            // Once the output is longer than two characters an empty component is dropped, so
            // "/a/b//c" becomes "/a/b/c"; before that, a separator right after the root extends
            // the root, as in "//host/x".
            if (result.size() > kLeadingSeparatorRun)
                continue;
            if (result.size() == rootLength) {
                result += component;
                rootLength = result.size();
            } else {
                starts.push_back(result.size());
                result += component;
            }
        } else if (component == u"./") {
            continue;
        } else if (component == u"../") {
            // With nothing left to remove, ".." stops at the root: "/../x" gives "/x" and "../x"
            // gives "x".
            if (starts.empty()) {
                result.truncate(rootLength);
            } else {
                result.truncate(starts.back());
                starts.pop_back();
            }
        } else {
            starts.push_back(result.size());
            result += component;
        }
    }
    result += QStringView(text).mid(pos);
    if (!Fits(result.size(), size))
        return false;
    out = result;
    return true;
}

bool MakeFullPath(QStringView base, QStringView path, QString& out, int size)
{
    const QString relative = ToSlashes(path);
    if (relative.size() > MAX_PATH - 1)
        return false;
    // An absolute path, or any path when there is no base, is returned alone with slashes in place
    // of backslashes, and is not normalised.
    if (IsValidAbsolutePath(relative) || base.isEmpty()) {
        if (!Fits(relative.size(), size))
            return false;
        out = relative;
        return true;
    }
    if (base.size() + 1 >= size)
        return false;
    // Base "/opt/app" with "res/x.htm" gives "/opt/app/res/x.htm".
    const QString result = port::WithTrailingSeparator(base.toString());
    if (!Fits(result.size() + relative.size(), size))
        return false;
    out = result + relative;
    return true;
}

bool MakePathBesideFile(QStringView filePath, QStringView relativePath, QString& out, int size)
{
    QString dir;
    // The file's folder loses its trailing separator, so "/opt/app/server.xml" with
    // "resource/Navigation.htm" gives "/opt/app/resource/Navigation.htm".
    if (!GetDirPart(filePath, dir, size))
        return false;
    return MakeFullPath(dir, relativePath, out, size);
}

bool MakePathBesideFileInPlace(QString& path, QStringView relativePath, int size)
{
    // The result goes into a temporary first, so path is unchanged on failure.
    QString result;
    if (!MakePathBesideFile(path, relativePath, result, size))
        return false;
    path = result;
    return true;
}

bool CreateDirectoryTree(QStringView folder)
{
    QString path;
    if (!NormalisePath(folder, path) || path.isEmpty())
        return false;
    // Starting at 1 skips the root, and a separator that follows another is skipped, so "/a/b/c"
    // creates "/a" and "/a/b" here and "/a/b/c" last; an entry that already exists at a prefix is
    // left as it is.
    for (qsizetype i = 1; i < path.size(); ++i) {
        if (path[i] != kSeparator || path[i - 1] == kSeparator)
            continue;
        const QString prefix = path.left(i);
        if (!FileExists(prefix) && !MakeFolder(prefix))
            return false;
    }
    // A file in the folder's place is not the folder.
    return QFileInfo(path).isDir() || MakeFolder(path);
}

QString DescribeWriteFailure(QStringView path)
{
    // Checks, in order, that the folder exists and is a folder, that a file can be created in it,
    // and that the target can be opened for writing; the errno of the first failure gives the
    // reason.
    const QString folder = QFileInfo(path.toString()).absolutePath();
    int error = 0;
    struct stat st {};
    if (::stat(port::NativePath(folder).constData(), &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    if (error == 0) {
        // mkstemp creates a probe with a unique name, and it is removed at once, so the test
        // overwrites nothing and leaves nothing behind.
        QByteArray probe = port::NativePath(folder) + "/.zqn-write-XXXXXX";
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            error = errno;
        } else {
            ::close(fd);
            ::unlink(probe.constData());
        }
    }
    const QByteArray file = port::NativePath(path);
    // A target that does not exist yet is not an error; the open has no O_CREAT, so this check
    // never creates the file.
    if (error == 0 && ::stat(file.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = EISDIR;
        } else if (const int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK); fd < 0) {
            error = errno;
        } else {
            ::close(fd);
        }
    }
    // A found reason gives "/x/a.conf: Permission denied"; otherwise the path comes back alone.
    return error ? path.toString() + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error)) : path.toString();
}

bool GetAppDataSubDir(QString& out, QStringView subPath)
{
    // The per-user data folder; an empty location fails the call.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString joined = base;
    // A separator is added only when subPath lacks a leading one, so "cache" and "/cache" give the
    // same folder.
    if (!subPath.isEmpty() && !IsPathSeparator(subPath.front()))
        joined += kSeparator;
    joined += subPath;
    // Every failure, including a path that is too long, goes through ReportCreateDirFailed before
    // false is returned, with out unchanged.
    if (base.isEmpty() || joined.size() > MAX_PATH - 1 || (!QFileInfo(joined).isDir() && !CreateDirectoryTree(joined))) {
        ReportCreateDirFailed(joined);
        return false;
    }
    out = joined;
    return true;
}

bool GetClientVersionInfo(QString& name, QString& version)
{
    name = QString::fromUtf8(CLIENT_PRODUCT_NAME);
    // Always returns true; the version text is built from the build's version numbers.
    version = port::Format(CLIENT_VERSION_FORMAT, ZQN_VERSION_MAJOR, ZQN_VERSION_MINOR, ZQN_VERSION_PATCH, ZQN_VERSION_TWEAK + 0);
    return true;
}

bool IsAutoRunEnabled()
{
    return port::IsAutostartEnabled();
}

int SetAutoRun(bool on)
{
    // An entry that is off already (also one the desktop turned off) stays as it is.
    const bool done = on ? port::WriteAutostartEntry(port::ProgramPath(), QString::fromLatin1(AUTORUN_ARGUMENTS))
                         : !port::IsAutostartEnabled() || port::RemoveAutostartEntry();
    // Returns 1 or 0, and a failure is traced with the path of the autostart file.
    if (!done)
        TraceCall(__FILE__, __LINE__, "SetAutoRun(%d) failed: %s", on ? 1 : 0, port::AutostartFilePath());
    return done ? 1 : 0;
}

bool GetZuzaroExePath(QString& out)
{
    // The current program name is searched for on PATH before the old one; a path of MAX_PATH
    // characters or more is passed over.
    for (const char* program : {ZUZARO_EXE_NAME, ZUZARO_OLD_EXE_NAME}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (!path.isEmpty() && Fits(path.size(), MAX_PATH)) {
            out = path;
            return true;
        }
    }
    return false;
}

void SetStringTableLookup(StringTableLookup lookup)
{
    g_stringTable.store(lookup);
}

QString LoadTableString(std::uint32_t id)
{
    const StringTableLookup lookup = g_stringTable.load();
    // Without a lookup, every id gives an empty string.
    return lookup ? lookup(id) : QString();
}

void SetCreateDirFailedPrompt(CreateDirFailedPrompt prompt)
{
    g_createDirFailedPrompt.store(prompt);
}
