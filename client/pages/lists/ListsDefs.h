#pragma once

// Ids, texts and formats of the download list page, the task pages, the exit dialog and the
// library page.

#include <array>
#include <cstdint>
#include <string_view>

// Templates and pages.
inline constexpr int IDD_FILEDNLOAD_DLG = 113;
inline constexpr int IDD_LOCALPAPER_DLG = 112;
inline constexpr int IDD_EXIT_DLG = 235;
inline constexpr int IDR_HTML_TASKBROWER = 146;
inline constexpr int IDR_HTML_TASKINFO = 144;
inline constexpr int IDR_HTML_ADDTASK = 132;
inline constexpr int IDR_HTML_PAPERBROWER = 115;
inline constexpr int IDB_EXIT_PICTURE = 239;
inline constexpr int IDI_PAPER_TREE = 138;
inline constexpr int IDI_PAPER_TREE_SELECTED = 139;

// Controls.
inline constexpr int IDC_TASK_LIST = 1019;
inline constexpr int IDC_PAPER_TREE = 1020;
inline constexpr int IDC_EXIT_NOASK = 1030;

// Template sizes in dialog units.
inline constexpr int FILEDNLOAD_DLG_WIDTH_DLU = 400;
inline constexpr int FILEDNLOAD_DLG_HEIGHT_DLU = 222;
inline constexpr int TASKBROWER_HEIGHT_DLU = 20;
inline constexpr int LOCALPAPER_DLG_WIDTH_DLU = 293;
inline constexpr int LOCALPAPER_DLG_HEIGHT_DLU = 218;
inline constexpr int PAPER_TREE_WIDTH_DLU = 155;
inline constexpr int TASKINFO_WIDTH_DLU = 284;
inline constexpr int TASKINFO_HEIGHT_DLU = 180;
inline constexpr int ADDTASK_WIDTH_DLU = 344;
inline constexpr int ADDTASK_HEIGHT_DLU = 127;

// Commands of the download list (menu 134, accelerator 151).
inline constexpr int ID_TASK_START = 32791;
inline constexpr int ID_TASK_PAUSE = 32792;
inline constexpr int ID_TASK_START_ALL = 32793;
inline constexpr int ID_TASK_PAUSE_ALL = 32794;
inline constexpr int ID_TASK_DELETE = 32795;
inline constexpr int ID_TASK_PROPERTIES = 32796;

// IsCommandEnabled.
inline constexpr int TASK_CMD_START = 0;
inline constexpr int TASK_CMD_PAUSE = 1;
inline constexpr int TASK_CMD_DELETE = 2;
inline constexpr int TASK_CMD_PROPERTIES = 3;

// Commands of the library page (menu 136, accelerator 150).
inline constexpr int ID_PAPER_DELETE = 32797;
inline constexpr int ID_BACKNUMBER_3 = 32800;
inline constexpr int ID_BACKNUMBER_7 = 32801;
inline constexpr int ID_BACKNUMBER_30 = 32802;
inline constexpr int ID_DOWNLOAD_LATEST = 32819;
inline constexpr int SECONDS_PER_DAY = 86400;

// Strings.
inline constexpr std::uint32_t IDS_DELETE_TASK_CONFIRM = 1034; // "确定要删除当前下载任务吗？"
inline constexpr std::uint32_t IDS_BACKNUMBER_DATE_FORMAT = 1040; // "%Y-%m-%d %H:%M:%S"
inline constexpr std::uint32_t IDS_TASK_PLAYING = 1042; // "文件正在播放中，无法进行%s操作！"
inline constexpr std::uint32_t IDS_COLUMN_FIRST = 1050;

// The list's columns.
inline constexpr int COL_STATE = 0;
inline constexpr int COL_PAPER_NAME = 1;
inline constexpr int COL_DATE = 2;
inline constexpr int COL_FILE_NAME = 3;
inline constexpr int COL_SIZE = 4;
inline constexpr int COL_PROGRESS = 5;
inline constexpr int COL_SPEED = 6;
inline constexpr int COL_REMAINING = 7;
inline constexpr int COL_SOURCES = 8;
inline constexpr int COL_URL = 9;
inline constexpr int COL_LOCAL_FILE = 10;
inline constexpr int TASK_LIST_COLUMNS = 11;

// A column's width in pixels of the 12-pixel font it was made for (6 pixels a half-width
// character, 12 a full-width one), and the texts it must hold: the list widens a column as those
// texts and the header widen in its own font, and at least to the widest of those texts. The
// figures' texts are the widest their cell formats make ("%d KB" and "%d KB/s" of a 32-bit count
// of bytes, "%d 分钟" of one at 513 bytes a second).
struct St_TaskListColumn {
    std::uint32_t stringId;
    int width;
    std::array<std::u16string_view, 2> samples;
};
inline constexpr St_TaskListColumn TASK_LIST_COLUMN_TABLE[TASK_LIST_COLUMNS] = {
    {1050, 45, {u"下载中"}},
    {1051, 80, {u"每日新闻"}},
    {1052, 80, {u"2026-12-17"}},
    {1057, 120, {u"2026-12-17.zqn"}},
    {1053, 60, {u"4194303 KB", u"未知大小"}},
    {1054, 40, {u"100%"}},
    {1055, 60, {u"4194303 KB/s"}},
    {1056, 60, {u"139538 分钟", u"??:??:??"}},
    {1060, 48, {u"3"}},
    {1059, 500, {u"http://www.example.com/papers/"}},
    {1058, 300, {u"/home/user/MyPapers/"}},
};
inline constexpr int TASK_LIST_HALF_WIDTH_PIXELS = 6;
inline constexpr int TASK_LIST_FULL_WIDTH_PIXELS = 12;

// Cell texts.
inline constexpr char16_t TASK_STATE_TEXT_DOWNLOADING[] = u"下载中";
inline constexpr char16_t TASK_STATE_TEXT_PAUSED[] = u"暂停";
inline constexpr char16_t TASK_STATE_TEXT_FAILED[] = u"失败";
inline constexpr char16_t TASK_STATE_TEXT_WAITING[] = u"等待";
inline constexpr char16_t TASK_SIZE_UNKNOWN[] = u"未知大小";
inline constexpr char16_t TASK_REMAINING_UNKNOWN[] = u"??:??:??";
inline constexpr char16_t TASK_OP_PAUSE[] = u"暂停";
inline constexpr char16_t TASK_OP_DELETE[] = u"删除";
// At most this many bytes a second the remaining time is not guessed.
inline constexpr std::uint32_t TASK_SLOW_SPEED = 512;
inline constexpr std::uint32_t TASK_MINUTES_FROM = 60;

// Menus.
inline constexpr char16_t TASK_MENU_TITLE[] = u"下载任务菜单";
inline constexpr char16_t PAPER_MENU_TITLE[] = u"报刊管理";
inline constexpr char16_t PAPER_BACKNUMBER_MENU[] = u"下载过刊";

// The library tree.
inline constexpr char16_t PAPER_TREE_ROOT_TEXT[] = u"我的报刊";
inline constexpr int PAPER_ITEM_ROOT = 1;
inline constexpr int PAPER_ITEM_PAPER = 2;
inline constexpr char16_t PAPER_DELETE_CONFIRM[] = u"确定要删除报刊 [%s] 吗？";

// Task pages.
inline constexpr char16_t TASK_URL_EMPTY[] = u"链接地址（URL）不能为空！";
inline constexpr char16_t TASK_NAME_EMPTY[] = u"报刊名称不能为空！";
inline constexpr char16_t TASK_URL_INVALID[] = u"链接地址（URL）无效！";
inline constexpr char16_t TASK_NET_FAILED[] = u"网络连接失败！";
inline constexpr char16_t TASK_FILE_MISSING[] = u"文件不存在！";
inline constexpr char16_t TASKINFO_CAPTION[] = u"任务属性";
inline constexpr char16_t ADDTASK_CAPTION[] = u"新建任务";

// The exit dialog.
inline constexpr char16_t EXIT_CAPTION[] = u"览讯通";
inline constexpr char16_t EXIT_QUESTION[] = u"您确认要退出览讯通吗？";
inline constexpr char16_t EXIT_NOASK_TEXT[] = u"下次不再提示此信息";
inline constexpr char16_t EXIT_OK_TEXT[] = u"确定";
inline constexpr char16_t EXIT_CANCEL_TEXT[] = u"取消";
inline constexpr char PROFILE_CONFIRM_CLOSE[] = "ConfirmClose";

// The add-task probe: accepted statuses and time-outs (it blocks the UI thread).
inline constexpr long PROBE_STATUS_MIN = 200;
inline constexpr long PROBE_STATUS_MAX = 300;
inline constexpr long PROBE_CONNECT_TIMEOUT_S = 10;
inline constexpr long PROBE_TOTAL_TIMEOUT_S = 30;
inline constexpr long PROBE_MAX_REDIRECTS = 10;
