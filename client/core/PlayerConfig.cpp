#include <QMetaObject>
#include <QObject>

#include "client/core/FileHelper.h"
#include "client/core/PlayerConfig.h"
#include "port/Format.h"
#include "port/Plugin.h"

void PassPlayerConfig(const QString& paperPath, const QString& cachePath, int maxTaskNo)
{
    QObject* object = port::FindPluginInstance(GetModuleDir() + QLatin1String(port::PLUGIN_FOLDER_NAME),
                                               QString::fromLatin1(PLAYERCONFIG_PROGID));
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
