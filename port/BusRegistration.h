#pragma once

// "Regserver"/"Unregserver" on the session bus: the bus's service file that starts the program
// with "/Embedding" when a caller asks for the client's name, and the introspection XML of its
// interfaces (the type library's counterpart).

#include <QString>
#include <QStringList>
#include <QStringView>

namespace port {

// $XDG_DATA_HOME/dbus-1/services/com.norvale.ZQNClient.service
QString BusServiceFilePath();
// $XDG_DATA_HOME/dbus-1/interfaces
QString BusInterfacesFolder();

// One argument quoted by the bus's shell-like Exec rules: in single quotes, a quote inside as '"'"'
// (the service file's reader rejects backslashes).
QString QuoteBusExecArgument(QStringView argument);

// The service file's text for a program path.
QByteArray BusServiceFileText(QStringView programPath);

// Writes the service file and copies each XML file into the interfaces folder under its own
// name. False with *error set on the first failure (files written until then stay).
bool RegisterBusServer(const QString& programPath, const QStringList& interfaceXmlFiles, QString* error);

// Removes the service file and the interfaces folder's copies of the given XML files (by name);
// files already missing are no failure.
bool UnregisterBusServer(const QStringList& interfaceXmlFiles, QString* error);

} // namespace port
