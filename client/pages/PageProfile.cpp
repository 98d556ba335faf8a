#include "client/pages/PageProfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineView>
#include <QWidget>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "client/pages/PageBridge.h"
#include "client/pages/PagesDef.h"
#include "client/pages/ResScheme.h"

QWebEngineProfile* SharedPageProfile()
{
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QCoreApplication::instance()); // off the record
        p->installUrlSchemeHandler(RES_SCHEME, new CResSchemeHandler(p));
        p->installUrlSchemeHandler(APP_SCHEME, new CAppSchemeHandler(p));
        p->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        QWebEngineScript proxy;
        proxy.setName(QStringLiteral("external"));
        proxy.setSourceCode(ExternalProxyScript());
        proxy.setInjectionPoint(QWebEngineScript::DocumentCreation);
        proxy.setWorldId(QWebEngineScript::MainWorld);
        proxy.setRunsOnSubFrames(true);
        p->scripts()->insert(proxy);
        return p;
    }();
    return profile;
}

void DeleteRemainingPages()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QPointer<QWidget>> pages;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parent() && (qobject_cast<QWebEngineView*>(window) || window->findChild<QWebEngineView*>()))
            pages << window;
    }
    for (const QPointer<QWidget>& page : pages)
        delete page.data();
}
