#include "client/core/PluginFinder.h"

#include "client/core/FileHelper.h"

QObject* FindPluginInstance(const QString& iid)
{
    return port::FindPluginInstance(GetModuleDir() + QString::fromLatin1(PLUGIN_FOLDER_NAME), iid);
}
