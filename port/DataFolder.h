#pragma once

#include <QString>
#include <QStringView>

namespace port {

// The per-user data folder below $XDG_DATA_HOME (the trace log's folder, and where files the
// program would write beside itself on Windows live).
inline constexpr char kUserDataSubPath[] = "Norvale/Lumapost Client/1.0/";

// $XDG_DATA_HOME (without a trailing '/'); empty when there is none.
QString DataHome();
// "$XDG_DATA_HOME/Norvale/Lumapost Client/1.0/" with a trailing '/', created when missing;
// empty when it cannot be created.
QString UserDataFolder();
// The running program file's full path (also after the file was replaced while running), and
// its folder with a trailing '/'.
QString ProgramPath();
QString ProgramFolder();
// Tests (and tools) may name another program folder; empty restores the real one.
void SetProgramFolderOverride(const QString& folder);

// Path of a data file: in the per-user folder when it exists there, else beside the program
// when it exists there, else empty. name is relative ("zqnclient.conf", "Publ/x.ini"); an
// absolute name or one with a ".." component gives empty.
QString FindDataFile(QStringView name);
// Where the program writes that data file: in the per-user folder (created); empty when refused.
QString UserDataFile(QStringView name);

} // namespace port
