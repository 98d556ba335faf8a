#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace port {

// The per-user Run value: an XDG autostart entry.
inline constexpr char kAutostartFileName[] = "ZQNClient.desktop";
inline constexpr char kAutostartFolder[] = "autostart";
inline constexpr char kAutostartName[] = "ZQNClient";

// $XDG_CONFIG_HOME/autostart/ZQNClient.desktop
QString AutostartFilePath();

// Writes the entry atomically: Exec is the quoted program path followed by " " and arguments.
// An enabled entry that already says this is left untouched.
bool WriteAutostartEntry(QStringView programPath, QStringView arguments);
// True when the entry is gone afterwards.
bool RemoveAutostartEntry();
// The program named by the entry's Exec; nullopt when the file is missing, its Exec unreadable,
// or the desktop turned it off ("Hidden=true", "X-GNOME-Autostart-enabled=false").
std::optional<QString> ReadAutostartProgram();
// The entry exists, is not turned off and its Exec can be read.
bool IsAutostartEnabled();

} // namespace port
