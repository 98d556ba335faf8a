/*
 * Registers the file type for the current user in freedesktop form. WriteZqnAssociation writes a
 * MIME package, a desktop entry and the mimeapps.list default, each through WriteFile, which
 * creates the parent folder first. SetDefaultApplication edits the list text line by line. Each
 * cache tool runs only after its own file was written, and IsZqnAssociationPresent checks the MIME
 * package alone.
 */
#include "port/FileAssociation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>

#include "port/AtomicFile.h"
#include "port/DataFolder.h"
#include "port/DesktopEntry.h"
#include "port/HResult.h"

namespace port {

namespace {

constexpr char kMimeFolder[] = "mime";
constexpr char kMimePackagesFolder[] = "mime/packages";
constexpr char kApplicationsFolder[] = "applications";
constexpr char kMimeAppsList[] = "mimeapps.list";
constexpr char kDefaultGroup[] = "[Default Applications]";
constexpr char kUpdateMimeDatabase[] = "update-mime-database";
constexpr char kUpdateDesktopDatabase[] = "update-desktop-database";

QString DesktopId()
{
    return QLatin1String(ZQN_PROGID) + QLatin1String(".desktop");
}

QString XmlEscape(const QString& text)
{
    return text.toHtmlEscaped();
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    // An empty path, which the path functions return when their base folder is unknown, fails here
    // before anything is created.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return WriteFileAtomic(path, data) == ERROR_SUCCESS;
}

QByteArray MimePackageText()
{
    // Every substituted value is XML-escaped, so '&' or '<' in a constant cannot break the
    // document.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>%2</comment>\n"
                          "    <glob pattern=\"%3\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
        .arg(XmlEscape(QLatin1String(ZQN_MIME_TYPE)), XmlEscape(QString::fromUtf8(ZQN_MIME_COMMENT)),
             XmlEscape(QLatin1String(ZQN_GLOB)))
        .toUtf8();
}

QByteArray DesktopEntryText(const QString& playerPath, const QString& iconPath)
{
    // Name and MimeType go in as they stand. Exec comes from MakeExecValue, which quotes the
    // player path when needed and appends the arguments.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=%1\n"
                                  "Exec=%2\n"
                                  "MimeType=%3;\n"
                                  "NoDisplay=true\n")
                       .arg(QLatin1String(ZQN_PLAYER_NAME),
                            MakeExecValue(playerPath, QString::fromLatin1(ZQN_EXEC_ARGUMENTS)),
                            QLatin1String(ZQN_MIME_TYPE));
    // The Icon line is written only for a non-empty path.
    if (!iconPath.isEmpty())
        text += QStringLiteral("Icon=") + EscapeDesktopString(iconPath) + u'\n';
    return text.toUtf8();
}

// Runs a cache tool on a folder when it is installed; its failure changes nothing we wrote.
void RunUpdateTool(const char* tool, const QString& folder)
{
    const QString program = QStandardPaths::findExecutable(QLatin1String(tool));
    if (program.isEmpty())
        return;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {folder});
    // Each wait has the same time-out. A tool that does not start is abandoned; one that does not
    // finish is killed and given one more wait.
    if (!process.waitForStarted(ZQN_UPDATE_TOOL_TIMEOUT_MS))
        return;
    if (!process.waitForFinished(ZQN_UPDATE_TOOL_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(ZQN_UPDATE_TOOL_TIMEOUT_MS);
    }
}

bool IsGroupHeader(const QByteArray& line)
{
    // Leading spaces are ignored, so "  [Group]" counts as a header.
    return line.trimmed().startsWith('[');
}

} // namespace

QString ZqnMimePackagePath()
{
    const QString data = DataHome();
    if (data.isEmpty())
        return {};
    return data + u'/' + QLatin1String(kMimePackagesFolder) + u'/' + QLatin1String(ZQN_PROGID) + QLatin1String(".xml");
}

QString ZqnDesktopEntryPath()
{
    const QString data = DataHome();
    if (data.isEmpty())
        return {};
    return data + u'/' + QLatin1String(kApplicationsFolder) + u'/' + DesktopId();
}

QString MimeAppsListPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return config + u'/' + QLatin1String(kMimeAppsList);
}

QByteArray SetDefaultApplication(const QByteArray& mimeAppsText, const QString& mimeType, const QString& desktopId)
{
    const QByteArray key = mimeType.toUtf8();
    const QByteArray entry = key + '=' + desktopId.toUtf8() + ';';
    QList<QByteArray> lines = mimeAppsText.split('\n');
    // split leaves an empty last item after a final newline. Dropping it keeps the join below from
    // adding one more blank line on each run.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();

    QList<QByteArray> out;
    bool inDefault = false;
    bool written = false;
    qsizetype groupEnd = -1; // where to add the key: after the last line of our group
    for (const QByteArray& line : lines) {
        if (IsGroupHeader(line)) {
            inDefault = line.trimmed() == kDefaultGroup;
            out.append(line);
            if (inDefault)
                groupEnd = out.size();
            continue;
        }
        if (inDefault) {
            const qsizetype eq = line.indexOf('=');
            // Only the first matching key is rewritten in place, and later copies are dropped:
            // "a=x;" then "a=y;" become one "a=<id>;" where the first stood.
            if (eq > 0 && line.left(eq).trimmed() == key) {
                if (!written)
                    out.append(entry);
                written = true;
                groupEnd = out.size();
                continue;
            }
            // Blank lines do not move groupEnd, so an added key lands before the blank lines
            // ending the group. For "[Default Applications]", "b=c;", "", "[Other]" it is inserted
            // at index 2, right after "b=c;".
            if (!line.trimmed().isEmpty())
                groupEnd = out.size() + 1;
        }
        out.append(line);
    }
    if (!written) {
        if (groupEnd >= 0) {
            out.insert(groupEnd, entry);
        } else {
            // With no such group, one is appended at the end, set off by a blank line unless the
            // text is empty or already ends blank.
            if (!out.isEmpty() && !out.back().trimmed().isEmpty())
                out.append(QByteArray());
            out.append(kDefaultGroup);
            out.append(entry);
        }
    }
    // The result always ends with one newline, even for empty input.
    return out.join('\n') + '\n';
}

bool WriteZqnAssociation(const QString& playerPath, const QString& iconPath)
{
    const QString data = DataHome();
    // A missing data folder already fails the result; the writes are still tried and fail on their
    // empty paths.
    bool ok = !data.isEmpty();

    const bool mimeWritten = WriteFile(ZqnMimePackagePath(), MimePackageText());
    const bool entryWritten = WriteFile(ZqnDesktopEntryPath(), DesktopEntryText(playerPath, iconPath));

    bool listWritten = false;
    const QString listPath = MimeAppsListPath();
    if (!listPath.isEmpty()) {
        // A list that cannot be read is left alone rather than replaced without the user's entries.
        QByteArray old;
        QFile file(listPath);
        bool readable = true;
        if (file.exists()) {
            readable = file.open(QIODevice::ReadOnly);
            if (readable)
                old = file.readAll();
        }
        if (readable)
            listWritten = WriteFile(listPath, SetDefaultApplication(old, QLatin1String(ZQN_MIME_TYPE), DesktopId()));
    }

    if (mimeWritten)
        RunUpdateTool(kUpdateMimeDatabase, data + u'/' + QLatin1String(kMimeFolder));
    if (entryWritten)
        RunUpdateTool(kUpdateDesktopDatabase, data + u'/' + QLatin1String(kApplicationsFolder));
    return ok && mimeWritten && entryWritten && listWritten;
}

bool IsZqnAssociationPresent()
{
    const QString path = ZqnMimePackagePath();
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace port
