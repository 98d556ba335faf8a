/*
 * Answers the web engine's "res" requests from files on disk. requestStarted sorts each URL into a
 * page image or one of the program's HTML pages, maps the id to a file, and replies with the
 * file's bytes. A URL of neither form is denied, and an unknown or unreadable file is reported as
 * not found. URLs are built and checked against PageModulePath, which tests can redirect through
 * SetPageModulePath.
 */
#include "client/pages/ResScheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "client/core/btrace.h"
#include "client/pages/PagesDef.h"
#include "client/res/Resource.h"

namespace {

QString g_modulePath; // UI thread only

// Gives each id a single spelling: "12" passes, while "012", "+12", "0" and "-3" are refused.
bool ParseId(const QString& text, int& id)
{
    bool ok = false;
    id = text.toInt(&ok, 10);
    return ok && id > 0 && !text.startsWith(u'+') && !text.startsWith(u'0');
}

// "res:/Web/<id>". Inside a "res" page the engine resolves it against the page's URL, which
// may leave a leading part of the program's path in front of "/Web/<id>".
bool IsWebImageUrl(const QUrl& url, int& id)
{
    if (url.scheme() != QLatin1String(RES_SCHEME) || url.hasQuery() || !url.host().isEmpty())
        return false;
    const QString folder = QStringLiteral("/%1/").arg(QLatin1String(RES_WEB_FOLDER));
    const QString path = url.path(QUrl::FullyDecoded);
    // The last "/Web/" counts, so a program path that itself contains "Web" still works.
    const qsizetype at = path.lastIndexOf(folder);
    if (at < 0 || !ParseId(path.mid(at + folder.size()), id))
        return false;
    const QString prefix = path.left(at);
    const QString module = PageModulePath();
    // The prefix must end where a folder of the program path ends. With module
    // "/opt/app/bin/client", the prefix "/opt/app/bin" passes because module.at(12) is '/',
    // whereas "/opt/ap" is refused.
    return prefix.isEmpty() || (module.startsWith(prefix) && module.at(prefix.size()) == u'/');
}

} // namespace

void RegisterPageSchemes()
{
    QWebEngineUrlScheme res(RES_SCHEME);
    res.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // The web engine treats "res" pages as secure and as local content.
    res.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(res);

    QWebEngineUrlScheme app(APP_SCHEME);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(app);
}

QString PageModulePath()
{
    return g_modulePath.isEmpty() ? QCoreApplication::applicationFilePath() : g_modulePath;
}

void SetPageModulePath(const QString& path)
{
    g_modulePath = path;
}

QUrl MakeResUrl(int htmlId)
{
    // "res://%s/%d": an empty authority, then the program's absolute path.
    const QByteArray path = QUrl::toPercentEncoding(PageModulePath() + u'/' + QString::number(htmlId), "/");
    return QUrl::fromEncoded(QByteArray(RES_SCHEME) + "://" + path, QUrl::StrictMode);
}

bool IsOwnResUrl(const QUrl& url, int* id)
{
    if (url.scheme() != QLatin1String(RES_SCHEME) || !url.toString().startsWith(QStringLiteral("res://"))
        || !url.host().isEmpty() || url.hasQuery())
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    int value = 0;
    // The directory part must equal the program path exactly. slash <= 0 refuses a path with no
    // slash, and also "/7".
    if (slash <= 0 || path.left(slash) != PageModulePath() || !ParseId(path.mid(slash + 1), value))
        return false;
    if (id)
        *id = value;
    return true;
}

void CResSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    int id = 0;
    QString file;
    QByteArray type;
    if (IsWebImageUrl(url, id)) {
        file = WebImagePath(id);
        type = "image/png";
    } else if (IsOwnResUrl(url, &id)) {
        file = HtmlResourcePath(id);
        type = "text/html";
    } else {
        TraceCall(__FILE__, __LINE__, "CResSchemeHandler - refused %s", url.toString());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QFile in(file);
    if (file.isEmpty() || !in.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer, so it goes when the job does.
    auto* buffer = new QBuffer(job);
    buffer->setData(in.readAll());
    job->reply(type, buffer);
}

void CAppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // Each "app" request fails. The engine only has to see the navigation, not load it.
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
}
