#pragma once

#include <chrono>

// Names of the client's local server on the session bus (the counterpart of its COM server).
namespace port {

inline constexpr char BUS_SERVICE_NAME[] = "com.norvale.ZQNClient";
// Interfaces of instances are "com.norvale.ZQNClient.<COM interface name>".
inline constexpr char BUS_INTERFACE_PREFIX[] = "com.norvale.ZQNClient.";
inline constexpr char BUS_CLASS_FACTORY_INTERFACE[] = "com.norvale.ZQNClient.ClassFactory";
inline constexpr char BUS_CREATE_INSTANCE[] = "CreateInstance";
inline constexpr char BUS_IUNKNOWN_INTERFACE[] = "com.norvale.ZQNClient.IUnknown";
inline constexpr char BUS_RELEASE[] = "Release";

// The first instance's window: a second start calls Restore() -> (b shown) to bring it forward.
inline constexpr char BUS_MAIN_WINDOW_PATH[] = "/MainWindow";
inline constexpr char BUS_MAIN_WINDOW_INTERFACE[] = "com.norvale.ZQNClient.MainWindow";
inline constexpr char BUS_RESTORE[] = "Restore";

inline constexpr char BUS_DBUS_SERVICE[] = "org.freedesktop.DBus";
inline constexpr char BUS_DBUS_PATH[] = "/org/freedesktop/DBus";
inline constexpr char BUS_DBUS_INTERFACE[] = "org.freedesktop.DBus";
inline constexpr char BUS_INTROSPECTABLE_INTERFACE[] = "org.freedesktop.DBus.Introspectable";
inline constexpr char BUS_PROPERTIES_INTERFACE[] = "org.freedesktop.DBus.Properties";
inline constexpr char BUS_PEER_INTERFACE[] = "org.freedesktop.DBus.Peer";

inline constexpr char BUS_ERROR_ACCESS_DENIED[] = "org.freedesktop.DBus.Error.AccessDenied";

// Contracts of the layer's own interfaces (Qt resources of this library).
inline constexpr char BUS_CLASS_FACTORY_XML[] = ":/dbus/com.norvale.ZQNClient.ClassFactory.xml";
inline constexpr char BUS_IUNKNOWN_XML[] = ":/dbus/com.norvale.ZQNClient.IUnknown.xml";

// Bound of the server's own calls to the bus (name request, "does the owner still exist?").
inline constexpr std::chrono::milliseconds BUS_QUERY_TIMEOUT{5000};

} // namespace port
