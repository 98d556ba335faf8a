#pragma once

#include <QString>

class QObject;

namespace port {

// Folder of the outside in-process components, beside the program.
inline constexpr char PLUGIN_FOLDER_NAME[] = "plugins";

// The root object of the first Qt plugin in folder whose IID is iid (a CLSID or ProgID);
// null when there is none or it cannot be loaded. The plugin stays loaded for the process.
QObject* FindPluginInstance(const QString& folder, const QString& iid);

} // namespace port
