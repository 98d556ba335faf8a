#pragma once

// Ids, states, limits and texts of the navigation strip, the web module page, the settings page
// and the option dialog.

#include <climits>
#include <cstdint>

// The pages' HTML ids are in client/res/Resource.h.

// The option dialog (template 236): its picture and check boxes.
inline constexpr int IDD_SET_OPTION = 236;
inline constexpr int IDB_SET_OPTION = 238;
inline constexpr int IDC_CHK_AUTORUN = 1029;
inline constexpr int IDC_CHK_NO_CONFIRM_CLOSE = 1030;
inline constexpr char SET_OPTION_TEXT[] = "览讯通能帮助您获取报纸信息。";
inline constexpr char SET_OPTION_AUTORUN_TEXT[] = "启动计算机时启动览讯通";
inline constexpr char SET_OPTION_NO_CONFIRM_TEXT[] = "关闭览讯通时不弹出提示对话框";
// The profile value (unnamed section) the exit command reads: 1 exits without asking.
inline constexpr char PROFILE_CONFIRM_CLOSE[] = "ConfirmClose";
inline constexpr int DEF_CONFIRM_CLOSE = 1;

// Module ids are the 16-bit keys of the main window's registry.
inline constexpr int MODULE_ID_MAX = 65535;

// The web module page.
inline constexpr int WEBPAGE_STATE_FAILED = 0;
inline constexpr int WEBPAGE_STATE_LOADING = 2;
inline constexpr int WEBPAGE_STATE_URL = 3;
inline constexpr int WEBPAGE_STATE_ERROR = 4;
// A module selected again within this many ticks of its last navigation is not reloaded.
inline constexpr std::uint32_t WEBPAGE_RENAVIGATE_MS = 900000;
// Navigation flags: the browser can go back / forward.
inline constexpr std::uint32_t WEBPAGE_CAN_GO_BACK = 0x1;
inline constexpr std::uint32_t WEBPAGE_CAN_GO_FORWARD = 0x2;
// Command ids of the browser's command-state reports.
inline constexpr int CSC_NAVIGATEFORWARD = 1;
inline constexpr int CSC_NAVIGATEBACK = 2;
// The first status of an HTTP error reply.
inline constexpr int HTTP_STATUS_FIRST_ERROR = 400;

// Element ids of the strips.
inline constexpr char WEBBAR_GO_BACK[] = "GoBack";
inline constexpr char WEBBAR_FORWARD[] = "Forward";
inline constexpr char WEBBAR_STOP[] = "Stop";
inline constexpr char WEBBAR_REFRESH[] = "Refresh";

// Element ids of the settings page.
inline constexpr char CFG_USING_PROXY[] = "chk_UsingProxy";
inline constexpr char CFG_PROXY_PORT[] = "edit_ProxyServerPort";
inline constexpr char CFG_PROXY_NAME[] = "edit_ProxyServerName";
inline constexpr char CFG_PROXY_USER[] = "edit_ProxyUser";
inline constexpr char CFG_PROXY_PASSWORD[] = "edit_ProxyPassword";
inline constexpr char CFG_CACHE_PATH[] = "edit_CachePath";
inline constexpr char CFG_PAPER_PATH[] = "edit_MyPaperPath";
inline constexpr char CFG_CHECK_UPDATE[] = "chk_CheckPaperUpdate";
inline constexpr char CFG_MAX_TASKS[] = "edit_MaxTaskNum";
inline constexpr char CFG_DOWNLOAD_PERIOD[] = "edit_AutodownloadPeriod";
inline constexpr char CFG_KEPT_DAYS[] = "edit_KeptIssueDays";
inline constexpr char CFG_AUTO_CLEANUP[] = "chk_AutoCleanup";
inline constexpr char CFG_CLEANUP_PERIOD[] = "edit_ClearupPeriod";
inline constexpr char CFG_PROXY_LOGIN[] = "chk_ProxyLogin";
inline constexpr char CFG_AUTORUN[] = "chk_AutoRun";
inline constexpr char CFG_MSG_PROMPT[] = "chk_MsgPrompt";
inline constexpr char CFG_BUTTON_APPLY[] = "ButtonApply";
inline constexpr char CFG_BUTTON_RESET[] = "ButtonReset";
inline constexpr char CFG_BROWSE_PAPER[] = "btn_MyPaperPath";
inline constexpr char CFG_BROWSE_CACHE[] = "btn_CachePath";

// Limits of the settings page's numbers (the configuration's own limits in the page's units).
inline constexpr int SECONDS_PER_MINUTE = 60;
inline constexpr int SECONDS_PER_HOUR = 3600;
inline constexpr int CFG_MINUTES_MAX = 35791; // 0 keeps the period
inline constexpr int CFG_HOURS_MAX = 596;     // 0 keeps the period
inline constexpr int CFG_PORT_MIN = 1;
inline constexpr int CFG_PORT_MAX = 65535;
inline constexpr int CFG_COUNT_MAX = INT_MAX; // task limit and kept days

// Texts of the settings page that are not in the string table.
inline constexpr char CFG_RESET_QUESTION[] = "要对修改的参数进行重置吗？";
inline constexpr char CFG_NOT_AN_INTEGER[] = "请输入一个整数。";
inline constexpr char CFG_INTEGER_RANGE[] = "请输入一个介于 %d 和 %d 之间的整数。";
