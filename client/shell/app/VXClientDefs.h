#pragma once

// Ids, texts, messages and timers of the client program and its main window.

#include <chrono>
#include <cstdint>

#include "client/pages/PageShell.h"
#include "port/PostedMessage.h"

// The local server: the application id and the type library of the classes.
inline constexpr char VXCLIENT_APPID[] = "{D445DA0F-CBC9-4D4B-8913-9CFD853B6C94}";
inline constexpr char VXCLIENTLIB_LIBID[] = "{16F12898-E527-41BD-BBFF-2AFD2A05B230}";
inline constexpr char VXCLIENTLIB_NAME[] = "VXClientLib";

// The object map, in this order.
struct St_ObjectMapEntry {
    const char* className;
    const char* clsid;
    const char* contract; // the class's introspection XML (a Qt resource)
};
inline constexpr St_ObjectMapEntry VXCLIENT_OBJECT_MAP[] = {
    {"LumapostActivex", "{31F71F6E-0598-442C-8C45-426B6569BAB8}", ":/dbus/com.norvale.ZQNClient.LumapostActivex.xml"},
    {"ZQNFileDnLoader", "{11DBCB15-78AC-4089-889F-7CEC201BA947}", ":/dbus/com.norvale.ZQNClient.ZQNFileDnLoader.xml"},
    {"PlayerStub", "{6CCE30B5-2EBD-4E5F-B69A-80C682534A3F}", ":/dbus/com.norvale.ZQNClient.PlayerStub.xml"},
};

// Command-line switches. The own table: "Quiet" sets bit 0 of the flag word.
inline constexpr char SWITCH_QUIET[] = "Quiet";
inline constexpr unsigned CMDLINE_FLAG_QUIET = 1;
inline constexpr char SWITCH_EMBEDDING[] = "Embedding";
inline constexpr char SWITCH_AUTOMATION[] = "Automation";
inline constexpr char SWITCH_REGSERVER[] = "Regserver";
inline constexpr char SWITCH_REGISTER[] = "Register";
inline constexpr char SWITCH_UNREGSERVER[] = "Unregserver";
inline constexpr char SWITCH_UNREGISTER[] = "Unregister";

// The per-user folder of the trace log (below $XDG_DATA_HOME).
inline constexpr char16_t APPDATA_SUBDIR[] = u"Norvale/Lumapost Client/1.0/";
inline constexpr std::uint32_t SYSLOG_ALL_LEVELS = 0xFFFFFFFF;
// The player program beside the client, and the icon of its file type.
inline constexpr char PLAYER_PROGRAM_NAME[] = "ZQNLoader";
inline constexpr char PLAYER_ICON_NAME[] = "ZQNLoader.png";
// The program icon (icon 128).
inline constexpr char APP_ICON_RESOURCE[] = ":/app/icon128.png";

// Exit codes of runs that end before the main window.
inline constexpr int EXIT_CODE_OK = 0;
inline constexpr int EXIT_CODE_FAILED = 1;

// Profile values (section empty).
inline constexpr char PROFILE_CONFIRM_CLOSE[] = "ConfirmClose";
inline constexpr char PROFILE_CLOSED_WARNING[] = "ClosedWarning";

// Strings.
inline constexpr std::uint32_t IDS_ABOUTBOX = 101;
inline constexpr std::uint32_t IDS_MAIN_CAPTION = 103;
inline constexpr std::uint32_t IDS_NO_ZUZARO = 107;
inline constexpr std::uint32_t IDS_MSG_HISTORY = 108;
inline constexpr std::uint32_t IDS_OPEN_ZUZARO = 110;
inline constexpr std::uint32_t IDS_PLAYERS_RUNNING = 1021;
inline constexpr std::uint32_t IDS_ALREADY_RUNNING = 1026;
inline constexpr std::uint32_t IDS_CLOSED_BALLOON = 1041;
inline constexpr std::uint32_t IDS_TRAY_TIP = 57344;
inline constexpr char16_t HELP_NOT_FOUND_TEXT[] = u"未找到帮助文件！";
inline constexpr char16_t HELP_NOT_FOUND_CAPTION[] = u"错误";

// The tray icon: its id, the limits of its texts (the fields hold 64 and 128 characters).
inline constexpr int TRAY_ICON_ID = 1;
inline constexpr int TRAY_TIP_MAX = 63;
inline constexpr int TRAY_BALLOON_MAX = 127;
enum NotifyTrayOperation { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };

// Menus: 129 the tray menu, 133 the settings menu.
inline constexpr int IDR_TRAY_MENU = 129;
inline constexpr int IDR_SYSTEM_MENU = 133;
inline constexpr int ID_HISTORY_EMPTY = 32815;
inline constexpr int ID_HISTORY_FIRST = 1024;
inline constexpr int ID_HISTORY_LAST = 1043;
inline constexpr int HISTORY_MENU_ITEMS = 10;
inline constexpr int IDM_ABOUTBOX = 16;
inline constexpr char16_t SYSTEM_SETTING_MENU[] = u"SystemSetting";

// The main window's class: a second start looks for it.
inline constexpr char MAIN_WINDOW_CLASS[] = "LumaposClient";

// Messages of the main window: WM_PUBLISHER_EVENT and WM_EXIT_READY in PlatformConst.h, the
// cleanup messages in DownloadDefs.h; the tray's clicks come as QSystemTrayIcon's signals.

// Timers of the main window.
inline constexpr int TIMER_CLEANUP = 3;
inline constexpr int TIMER_UPDATE_CHECK = 4;
inline constexpr std::chrono::milliseconds TIMER_UPDATE_CHECK_PERIOD{18000000};
// The window is never smaller.
inline constexpr int MAIN_MIN_TRACK_SIZE = 400;

// An exit waits at most this long for the platform's logout before the window goes.
inline constexpr std::chrono::milliseconds EXIT_READY_BOUND{30000};
// How long a second start waits for a first instance in its exit to let the lock go.
inline constexpr std::chrono::milliseconds INSTANCE_LOCK_WAIT{60000};

// The updater: machine-wide key, its value, the library and its entry point.
inline constexpr char UPDATER_KEY[] = "Orvik AutoPatch";
inline constexpr char UPDATER_PATH_VALUE[] = "Path";
inline constexpr char UPDATER_LIBRARY[] = "PatchProbe";
inline constexpr char UPDATER_ENTRY[] = "CheckUpdateW";

// The about box: its control shows "1.0-" followed by the version.
inline constexpr char16_t ABOUT_CAPTION[] = u"关于览讯通";
inline constexpr char16_t ABOUT_PRODUCT_LABEL[] = u"产品号:";
inline constexpr char16_t ABOUT_VERSION_PREFIX[] = u"1.0-";
inline constexpr int IDC_ABOUT_VERSION = 1018;
