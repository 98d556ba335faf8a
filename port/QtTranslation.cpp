#include "port/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace port {

namespace {

// Qt's own texts: its widgets and dialogs, and the web engine's menus and messages.
constexpr const char* kQtChinese[] = {"qtbase_zh_CN", "qtwebengine_zh_CN"};

} // namespace

bool InstallChineseQtTranslation(QCoreApplication& application)
{
    bool base = false;
    for (const char* name : kQtChinese) {
        auto* translator = new QTranslator(&application);
        if (!translator->load(QLatin1String(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))
            || !QCoreApplication::installTranslator(translator)) {
            delete translator;
            continue;
        }
        base = base || name == kQtChinese[0];
    }
    return base;
}

} // namespace port
