/*
 * Scans the plugin folder beside the program and returns the root object of the first library
 * whose metadata IID matches.
 */
#include "client/core/PluginFinder.h"

#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

#include "client/core/FileHelper.h"

QObject* FindPluginInstance(const QString& iid)
{
    const QDir folder(GetModuleDir() + QString::fromLatin1(PLUGIN_FOLDER_NAME));
    if (!folder.exists())
        return nullptr;
    // Sorted by name, so with two matching plugins the first in name order that loads wins; a
    // match that fails to load is skipped.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        if (!QLibrary::isLibrary(name))
            continue;
        QPluginLoader loader(folder.filePath(name));
        // Reading the metadata does not load the library.
        if (loader.metaData().value(QStringLiteral("IID")).toString() != iid)
            continue;
        if (QObject* instance = loader.instance())
            return instance;
    }
    return nullptr;
}
