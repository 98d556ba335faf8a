/*
 * Converts between the library's stored "localFile" texts and real paths under the configured
 * paper folder, and derives the names and values the library writes. Relative texts are joined to
 * the folder and checked to stay inside it, and full paths below the folder are cut back to a
 * relative text. It also turns a paper name into one safe folder name, splits the
 * companion-extension setting and formats a download time. Each function that takes no folder
 * reads the paper folder from the global configuration on every call.
 */
#include "client/download/LibraryPath.h"

#include <ctime>

#include <QFile>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/download/DownloadDefs.h"

namespace {

constexpr char16_t kReplacement = u'_';
// Characters a folder name may not hold on the systems the library is shared with.
constexpr char16_t kInvalidNameChars[] = u"/\\:*?\"<>|";
constexpr int kMaxFolderNameBytes = 255;

// Backslashes become "/" and trailing separators go, but a lone "/" root is kept, so "/" stays "/"
// and "C:\p\" becomes "C:/p".
QString WithoutTrailingSeparator(QStringView folder)
{
    QString text = folder.toString();
    text.replace(u'\\', u'/');
    while (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// One cut: a run of separators is not removed one character at a time.
QString WithoutLeadingSeparators(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == u'/')
        ++start;
    return text.mid(start).toString();
}

} // namespace

QString LibraryPaperFolder()
{
    // Without a configuration the folder is empty, and the joins below then fail or give empty
    // paths.
    return g_pClientConfig ? g_pClientConfig->MyPaperPath : QString();
}

QString MakeLibraryPath(QStringView name)
{
    return MakeLibraryPath(LibraryPaperFolder(), name);
}

QString MakeLibraryPath(QStringView paperFolder, QStringView name)
{
    QString out;
    // A join that MakeFullPath rejects, such as one too long for the buffer, gives an empty path
    // rather than a partial one.
    return MakeFullPath(paperFolder, name, out, LIBRARY_PATH_CHARS) ? out : QString();
}

QString MakeLibraryRelative(QStringView fullPath)
{
    return MakeLibraryRelative(LibraryPaperFolder(), fullPath);
}

QString MakeLibraryRelative(QStringView paperFolder, QStringView fullPath)
{
    const QString folder = WithoutTrailingSeparator(paperFolder);
    // The character after the folder must be "/", so folder "/home/u/pap" leaves
    // "/home/u/papers/x.pdf" unchanged, while folder "/home/u/papers/" turns
    // "/home/u/papers/A/x.pdf" into "A/x.pdf".
    if (folder.isEmpty() || folder == u"/" || !fullPath.startsWith(folder) || fullPath.size() <= folder.size()
        || fullPath[folder.size()] != u'/')
        return fullPath.toString();
    return WithoutLeadingSeparators(fullPath.mid(folder.size()));
}

QString MakeLibraryAbsolute(QStringView path)
{
    return MakeLibraryAbsolute(LibraryPaperFolder(), path);
}

QString MakeLibraryAbsolute(QStringView paperFolder, QStringView path)
{
    if (path.startsWith(u'/'))
        return path.toString();
    const QString folder = WithoutTrailingSeparator(paperFolder);
    if (folder.isEmpty())
        return {};
    QString relative = path.toString();
    relative.replace(u'\\', u'/');
    relative = WithoutLeadingSeparators(relative);
    QString joined;
    QString normalised;
    // The joined path is normalised before the containment check, so ".." parts are resolved
    // first: "../x" under "/p" becomes "/x", which does not start with "/p/" and is refused below.
    if (!MakeFullPath(folder, relative, joined, LIBRARY_ABSOLUTE_CHARS)
        || !NormalisePath(joined, normalised, LIBRARY_ABSOLUTE_CHARS))
        return {};
    while (normalised.size() > 1 && normalised.endsWith(u'/'))
        normalised.chop(1);
    const QString base = folder == u"/" ? folder : folder + u'/';
    // Only the folder itself or a path beneath "folder/" is kept; anything else gives an empty
    // path.
    if (normalised != folder && !normalised.startsWith(base) && normalised + u'/' != base)
        return {};
    return normalised;
}

QString MakePaperFolderName(const QString& paperName)
{
    QString name;
    name.reserve(paperName.size());
    for (const QChar c : paperName) {
        const bool invalid = c.category() == QChar::Other_Control || QStringView(kInvalidNameChars).contains(c);
        name += invalid ? QChar(kReplacement) : c;
    }
    // "." becomes "_" and ".." becomes "__", and an empty name becomes one "_".
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QString(std::max<qsizetype>(name.size(), 1), QChar(kReplacement));
    // The file systems count bytes: one cut, at the last character boundary that fits.
    QByteArray bytes = QFile::encodeName(name);
    if (bytes.size() <= kMaxFolderNameBytes)
        return name;
    qsizetype cut = kMaxFolderNameBytes;
    // Reads the encoded bytes as UTF-8, where continuation bytes are 10xxxxxx. If a three-byte
    // character covers bytes 253 to 255, the cut steps back from 255 to 253 and keeps 253 bytes,
    // so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut; // inside a multi-byte character
    bytes.truncate(cut);
    return QFile::decodeName(bytes);
}

QStringList SplitCopyFileExtNames(QStringView setting)
{
    QStringList tokens;
    qsizetype pos = 0;
    while (pos < setting.size()) {
        qsizetype end = setting.indexOf(u';', pos);
        if (end < 0)
            end = setting.size();
        tokens << setting.mid(pos, end - pos).left(LIBRARY_EXT_TOKEN_MAX).toString();
        pos = end;
        // Separators are skipped only after a run, so "pdf; txt;;doc" gives "pdf", "txt" and
        // "doc", while ";pdf" gives an empty first token and " pdf" keeps its leading space. An
        // empty setting gives an empty list.
        while (pos < setting.size() && (setting[pos] == u';' || setting[pos] == u' '))
            ++pos;
    }
    return tokens;
}

QStringList LibraryCompanionExtensions()
{
    return g_pClientConfig ? SplitCopyFileExtNames(g_pClientConfig->CopyFileExtName) : QStringList();
}

QString FormatLibraryTime(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    char buffer[64] = {};
    // A time that localtime_r cannot convert gives an empty text.
    if (!localtime_r(&time, &local))
        return {};
    const QByteArray format = QString::fromUtf16(LIBRARY_DATE_FORMAT).toUtf8();
    // strftime returns 0 when the result does not fit the 64-byte buffer, and the text is then
    // empty.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format.constData(), &local);
    return QString::fromUtf8(buffer, static_cast<qsizetype>(length));
}
