#pragma once

// The outside player control as the player program hosts it.
//
// The control comes from a Qt plugin in the folder "plugins" beside the program whose IID is
// the control's CLSID; the plugin's root object implements IPlayerControlFactory. The widget
// that CreateControl returns is the control's window and its dispatch object:
//   properties  FileUrl (QString, written), Mode (int, written),
//               CanvasWidth, CanvasHeight (int, read: the canvas size in pixels);
//   signals     PlayerCommand(QString name, QString argument)   "Quit", "Maximize", "Minimize"
//               PlayerNotify(QString name, QString argument)    "CanvasSizeChanged", "OpenCompleted"

#include <QtPlugin>

class QWidget;

#define LUMAPOSTPLAYER_CLSID "{D5748A01-104E-11D4-9EEB-00104B04B808}"

inline constexpr char PLAYER_CONTROL_CLSID[] = LUMAPOSTPLAYER_CLSID;

// Dispatch ids of the control, kept with the names they are reached by.
inline constexpr int DISPID_FILEURL = 1;
inline constexpr char PLAYER_PROP_FILEURL[] = "FileUrl";
inline constexpr int DISPID_MODE = 2;
inline constexpr char PLAYER_PROP_MODE[] = "Mode";
inline constexpr int DISPID_CANVASWIDTH = 3;
inline constexpr char PLAYER_PROP_CANVASWIDTH[] = "CanvasWidth";
inline constexpr int DISPID_CANVASHEIGHT = 4;
inline constexpr char PLAYER_PROP_CANVASHEIGHT[] = "CanvasHeight";
inline constexpr int DISPID_PLAYERCOMMAND = 402;
inline constexpr char PLAYER_EVENT_COMMAND_SIGNATURE[] = "PlayerCommand(QString,QString)";
inline constexpr int DISPID_PLAYERNOTIFY = 403;
inline constexpr char PLAYER_EVENT_NOTIFY_SIGNATURE[] = "PlayerNotify(QString,QString)";

// Event names (compared without regard to case) and the values the program uses.
inline constexpr char PLAYER_COMMAND_QUIT[] = "Quit";
inline constexpr char PLAYER_COMMAND_MAXIMIZE[] = "Maximize";
inline constexpr char PLAYER_COMMAND_MINIMIZE[] = "Minimize";
inline constexpr char PLAYER_MAXIMIZE_ON[] = "1";
inline constexpr char PLAYER_NOTIFY_CANVAS_SIZE_CHANGED[] = "CanvasSizeChanged";
inline constexpr char PLAYER_NOTIFY_OPEN_COMPLETED[] = "OpenCompleted";
inline constexpr int PLAYER_MODE = 2;

class IPlayerControlFactory {
public:
    virtual ~IPlayerControlFactory() = default;
    // A new control as a child of parent; null when it cannot be made.
    virtual QWidget* CreateControl(QWidget* parent) = 0;
};

Q_DECLARE_INTERFACE(IPlayerControlFactory, LUMAPOSTPLAYER_CLSID)
