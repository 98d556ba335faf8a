#pragma once

#include <QObject>
#include <QString>

// Outside in-process components are Qt plugins in the folder "plugins" beside the program;
// the IID of a plugin's metadata names the component (its CLSID or ProgID).
inline constexpr char PLUGIN_FOLDER_NAME[] = "plugins";

// The root object of the first plugin whose IID is iid; null when there is none or it does not
// load. Qt keeps one root object per library for the process.
QObject* FindPluginInstance(const QString& iid);
