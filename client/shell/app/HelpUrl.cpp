/*
 * Checks a help address before opening it and warns when it may not be opened. HelpTarget accepts
 * an http or https URL with a host. It also accepts a file URL or an absolute path naming an
 * existing file that is not runnable. OpenHelpUrl opens the accepted target, or shows the warning
 * box for anything else.
 */
#include "client/shell/app/HelpUrl.h"

#include <QDesktopServices>
#include <QFileInfo>

#include "client/download/LocalPaperLibrary.h"
#include "client/pages/MessageBox.h"
#include "client/shell/app/VXClientDefs.h"

namespace {

// The URL to open, or an empty one when the value may not be opened.
QUrl HelpTarget(const QString& helpUrl)
{
    if (helpUrl.isEmpty())
        return {};
    // In strict mode malformed input is reported invalid instead of being repaired.
    const QUrl url(helpUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    QString path;
    if (scheme == QLatin1String("file"))
        path = url.toLocalFile();
    else if (helpUrl.startsWith(QLatin1Char('/')))
        path = helpUrl;
    // A directory, a missing path or a runnable file gives an empty URL, which OpenHelpUrl turns
    // into the warning.
    if (path.isEmpty() || !QFileInfo(path).isFile() || IsRunnableFile(path))
        return {};
    return QUrl::fromLocalFile(path);
}

} // namespace

void OpenHelpUrl(const QString& helpUrl, QWidget* parent, const UrlOpener& opener)
{
    const QUrl target = HelpTarget(helpUrl);
    if (target.isEmpty()) {
        PageMessageBox(parent, QString::fromUtf16(HELP_NOT_FOUND_TEXT), QString::fromUtf16(HELP_NOT_FOUND_CAPTION),
                       MB_OK | MB_ICONWARNING);
        return;
    }
    // The open's result is discarded, so a failed open shows no warning.
    opener ? opener(target) : QDesktopServices::openUrl(target);
}
