#pragma once

#include <QString>

// The outside player configuration object: a plugin (PluginFinder.h) whose IID is the ProgID.
// Its method takes a name and a value, both QString.
inline constexpr char PLAYERCONFIG_PROGID[] = "KoraCtl.WMA_FileConfig";
inline constexpr char PLAYERCONFIG_METHOD[] = "SetConfigValue";
inline constexpr char PLAYERCONFIG_PAPER_PATH[] = "MyPaperPath";
inline constexpr char PLAYERCONFIG_CACHE_PATH[] = "MyCachePath";
inline constexpr char PLAYERCONFIG_MAX_DOWNLOAD[] = "MaxDownloadNum";

// Passes the three values to the plugin; does nothing, silently, when there is none or it fails.
void PassPlayerConfig(const QString& paperPath, const QString& cachePath, int maxTaskNo);
