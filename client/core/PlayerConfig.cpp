#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QMetaObject>
#include <QObject>
#include <QPluginLoader>

#include "client/core/FileHelper.h"
#include "client/core/PlayerConfig.h"
#include "port/Format.h"

namespace {

// The root object of the plugin whose IID names the ProgID; null when there is none.
QObject* FindPlugin(const QString& progId)
{
    const QDir folder(GetModuleDir() + QString::fromLatin1(PLUGIN_FOLDER_NAME));
    if (!folder.exists())
        return nullptr;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        if (!QLibrary::isLibrary(name))
            continue;
        QPluginLoader loader(folder.filePath(name));
        // Reading the metadata does not load the library.
        if (loader.metaData().value(QStringLiteral("IID")).toString() != progId)
            continue;
        if (QObject* instance = loader.instance())
            return instance;
    }
    return nullptr;
}

} // namespace

void PassPlayerConfig(const QString& paperPath, const QString& cachePath, int maxTaskNo)
{
    QObject* object = FindPlugin(QString::fromLatin1(PLAYERCONFIG_PROGID));
    if (!object)
        return;
    const QString pairs[][2] = {
        {QString::fromLatin1(PLAYERCONFIG_PAPER_PATH), paperPath},
        {QString::fromLatin1(PLAYERCONFIG_CACHE_PATH), cachePath},
        {QString::fromLatin1(PLAYERCONFIG_MAX_DOWNLOAD), port::Format("%d", maxTaskNo)},
    };
    for (const auto& pair : pairs)
        QMetaObject::invokeMethod(object, PLAYERCONFIG_METHOD, Qt::DirectConnection, Q_ARG(QString, pair[0]),
                                  Q_ARG(QString, pair[1]));
}
