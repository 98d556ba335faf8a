#pragma once

// The bridge between page script and the client: window.external is a proxy whose member
// reads, calls and writes go synchronously through prompt() with a marker and a JSON payload;
// element events of a page's click map come the same way with a snapshot of the bound values,
// are answered at once and handled after the page's call has returned.

#include <functional>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QWebEnginePage>

// The proxy, injected into every document of the page profile before its own scripts run.
QString ExternalProxyScript();
// Binds the click map (element ids matched without regard to case) in the current document;
// each click sends the element id and the values of the bound ids.
QString ElementEventScript(const QStringList& clickIds, const QStringList& boundIds);
// Writes values (id -> text, number or check state) into the elements with those ids.
QString WriteValuesScript(const QJsonObject& values);
// Calls a script function a page handed over (its token) with the arguments.
QString CallFunctionScript(int token, const QJsonArray& args);

// The page of an HTML dialog: answers bridge prompts on the UI thread, through the origin gate.
class CBridgePage : public QWebEnginePage {
    Q_OBJECT
public:
    CBridgePage(QWebEngineProfile* profile, QObject* parent);

    // The registered script object (by name) this page's documents get as window.external;
    // empty: none.
    void SetExternalName(const QString& name) { m_externalName = name; }
    // Receives element events of the page's own documents.
    void SetElementEventHandler(std::function<void(const QString& id, const QJsonObject& values)> handler)
    {
        m_onElementEvent = std::move(handler);
    }
    // Decides the navigations that are not "app:" commands (true: load); none: the engine's rule.
    using NavigationFilter = std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;
    void SetNavigationFilter(NavigationFilter filter) { m_navigationFilter = std::move(filter); }

protected:
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QString m_externalName;
    std::function<void(const QString&, const QJsonObject&)> m_onElementEvent;
    NavigationFilter m_navigationFilter;
};
