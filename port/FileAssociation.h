#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace port {

// The ".zqn" file type in its freedesktop form: a shared-mime-info package, a desktop entry
// for the player program and the default application in mimeapps.list.
inline constexpr char ZQN_MIME_TYPE[] = "application/x-zqn";
inline constexpr char ZQN_GLOB[] = "*.zqn";
inline constexpr char ZQN_MIME_COMMENT[] = "Lumapost文件";
// The class name of the type; it names the MIME package and the desktop entry.
inline constexpr char ZQN_PROGID[] = "Lumapost.Player";
inline constexpr char ZQN_PLAYER_NAME[] = "Lumapost Player";
// What follows the quoted program path in the entry's Exec.
inline constexpr char ZQN_EXEC_ARGUMENTS[] = "%f";
inline constexpr int ZQN_UPDATE_TOOL_TIMEOUT_MS = 30000;

// $XDG_DATA_HOME/mime/packages/Lumapost.Player.xml
QString ZqnMimePackagePath();
// $XDG_DATA_HOME/applications/Lumapost.Player.desktop
QString ZqnDesktopEntryPath();
// $XDG_CONFIG_HOME/mimeapps.list
QString MimeAppsListPath();

// Writes the three files (each atomically; a part that fails is skipped and the others are
// still written), the entry's Exec being the quoted playerPath followed by " %f" and its
// Icon iconPath, then runs update-mime-database and update-desktop-database on the user's
// folders when they are installed. True when every file was written.
bool WriteZqnAssociation(const QString& playerPath, const QString& iconPath);

// "The association exists": our MIME package is there.
bool IsZqnAssociationPresent();

// mimeapps.list text with the default application of mimeType set to desktopId: the key of
// the [Default Applications] group is replaced (further copies dropped) or added, every other
// line kept as it was.
QByteArray SetDefaultApplication(const QByteArray& mimeAppsText, const QString& mimeType, const QString& desktopId);

} // namespace port
