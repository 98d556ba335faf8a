/*
 * Finds the player configuration plugin and calls its method directly on the calling thread, once
 * per name and value pair.
 */
#include <QMetaObject>
#include <QObject>

#include "client/core/PlayerConfig.h"
#include "client/core/PluginFinder.h"
#include "port/Format.h"

void PassPlayerConfig(const QString& paperPath, const QString& cachePath, int maxTaskNo)
{
    QObject* object = FindPluginInstance(QString::fromLatin1(PLAYERCONFIG_PROGID));
    if (!object)
        return;
    // The download limit goes as decimal text because the method takes only strings.
    const QString pairs[][2] = {
        {QString::fromLatin1(PLAYERCONFIG_PAPER_PATH), paperPath},
        {QString::fromLatin1(PLAYERCONFIG_CACHE_PATH), cachePath},
        {QString::fromLatin1(PLAYERCONFIG_MAX_DOWNLOAD), port::Format("%d", maxTaskNo)},
    };
    // The result of each call is ignored, so one failing pair does not stop the rest.
    for (const auto& pair : pairs)
        QMetaObject::invokeMethod(object, PLAYERCONFIG_METHOD, Qt::DirectConnection, Q_ARG(QString, pair[0]),
                                  Q_ARG(QString, pair[1]));
}
