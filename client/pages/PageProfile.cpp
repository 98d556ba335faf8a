/*
 * Creates the one web profile that all pages share. At program end, deletes the page windows still
 * left without an owner.
 */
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
    // The lambda runs once, on the first call. The profile is a child of the application object
    // and lives until that object goes.
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QCoreApplication::instance()); // off the record
        p->installUrlSchemeHandler(RES_SCHEME, new CResSchemeHandler(p));
        p->installUrlSchemeHandler(APP_SCHEME, new CAppSchemeHandler(p));
        QWebEngineSettings* settings = p->settings();
        settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        // Texts that name no font, or only a generic one or one that is not installed ("宋体").
        for (const auto family : {QWebEngineSettings::StandardFont, QWebEngineSettings::SansSerifFont, QWebEngineSettings::SerifFont})
            settings->setFontFamily(family, QString::fromLatin1(PAGE_FONT_FAMILY));
        settings->setFontFamily(QWebEngineSettings::FixedFont, QString::fromLatin1(PAGE_FIXED_FONT_FAMILY));
        QWebEngineScript proxy;
        proxy.setName(QStringLiteral("external"));
        proxy.setSourceCode(ExternalProxyScript());
        // The proxy is injected at document creation into the main world and every subframe, so
        // window.external exists before any page script runs.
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
    // Posted deletions run first, so pages with a deleteLater pending are gone before the scan and
    // are not deleted twice.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QPointer<QWidget>> pages;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parent() && (qobject_cast<QWebEngineView*>(window) || window->findChild<QWebEngineView*>()))
            pages << window;
    }
    // The QPointer turns null if deleting an earlier window already took this one, and deleting
    // null does nothing.
    for (const QPointer<QWidget>& page : pages)
        delete page.data();
}
