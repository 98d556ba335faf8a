#pragma once

#include <QObject>
#include <QString>

#include "port/Plugin.h"

using port::PLUGIN_FOLDER_NAME;

// The root object of the client's outside component (a Qt plugin in "plugins" beside the program)
// whose IID is iid (its CLSID or ProgID); null when there is none or it does not load.
QObject* FindPluginInstance(const QString& iid);
