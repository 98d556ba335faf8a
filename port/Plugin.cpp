/*
 * Scans the files of a folder in name order for a Qt plugin whose metadata IID equals iid, and
 * returns its root instance.
 */
#include "port/Plugin.h"

#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QObject>
#include <QPluginLoader>

namespace port {

QObject* FindPluginInstance(const QString& folder, const QString& iid)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return nullptr;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!QLibrary::isLibrary(name))
            continue;
        QPluginLoader loader(dir.filePath(name));
        // Reading the metadata does not load the library.
        if (loader.metaData().value(QStringLiteral("IID")).toString() != iid)
            continue;
        // A matching plugin that fails to load does not end the search; the next file is tried.
        if (QObject* instance = loader.instance())
            return instance;
    }
    return nullptr;
}

} // namespace port
