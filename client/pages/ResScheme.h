#pragma once

// The "res" scheme of the pages compiled into the program: "res://<program path>/<id>" serves
// an HTML page, "res:/Web/<id>" a page image. "app" is registered too, so that "app:" links
// reach the pages' navigation checks.

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

// Before the application object exists.
void RegisterPageSchemes();

// The program path the "res" URLs name (the running program unless tests set another).
QString PageModulePath();
void SetPageModulePath(const QString& path);

// "res://<program path>/<id>".
QUrl MakeResUrl(int htmlId);
// The URL names one of our pages: "res" scheme and our program's path; id set to the page id.
bool IsOwnResUrl(const QUrl& url, int* id = nullptr);

// "app:" commands never load anything; the handler makes the engine treat them as its own
// navigations, so that they reach the pages' navigation checks instead of the desktop.
class CAppSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

class CResSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};
