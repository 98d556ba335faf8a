#pragma once

// Ids, texts and layout of the player program's resources.

// Icon 128: the program's icon (a Qt resource, and the same picture beside the program for
// the file association).
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr char PLAYER_ICON_RESOURCE[] = ":/player/ZQNLoader.png";
inline constexpr char PLAYER_ICON_FILE_NAME[] = "ZQNLoader.png";

// Dialog 102: the host dialog, never shown.
inline constexpr int IDD_ZQNPLAYER_DIALOG = 102;
inline constexpr int IDD_ZQNPLAYER_WIDTH_DLU = 385;
inline constexpr int IDD_ZQNPLAYER_HEIGHT_DLU = 275;
inline constexpr char IDD_ZQNPLAYER_FONT[] = "宋体";
inline constexpr int IDD_ZQNPLAYER_FONT_POINTS = 9;
// Control 1000: the player control.
inline constexpr int IDC_LUMAPOSTPLAYER1 = 1000;
inline constexpr int IDC_LUMAPOSTPLAYER1_X_DLU = 7;
inline constexpr int IDC_LUMAPOSTPLAYER1_Y_DLU = 7;
inline constexpr int IDC_LUMAPOSTPLAYER1_WIDTH_DLU = 371;
inline constexpr int IDC_LUMAPOSTPLAYER1_HEIGHT_DLU = 261;

// Dialog 130: the open-file dialog.
inline constexpr int IDD_OPENFILE = 130;
inline constexpr char IDD_OPENFILE_CAPTION[] = "汇览多媒体播放器 -- 选择文件";
inline constexpr char IDD_OPENFILE_FONT[] = "MS Shell Dlg";
inline constexpr int IDD_OPENFILE_FONT_POINTS = 8;
inline constexpr int IDD_OPENFILE_WIDTH_DLU = 228;
inline constexpr int IDD_OPENFILE_HEIGHT_DLU = 74;
inline constexpr char IDS_OPENFILE_PROMPT[] = "键入汇览多媒体文件的路径或者URL地址";
inline constexpr int IDC_STATIC_OPEN = 1002;
inline constexpr char IDS_OPENFILE_LABEL[] = "打开：";
inline constexpr int IDC_EDIT_INPUT = 1003;
inline constexpr int IDOK = 1;
inline constexpr char IDS_OK[] = "确定";
inline constexpr int IDCANCEL = 2;
inline constexpr char IDS_CANCEL[] = "取消";
inline constexpr int IDC_BROWSE = 3;
inline constexpr char IDS_BROWSE[] = "浏览";
// Layout (dialog units): x, y, width, height.
inline constexpr int IDD_OPENFILE_ICON_DLU[4] = {7, 7, 21, 20};
inline constexpr int IDD_OPENFILE_PROMPT_DLU[4] = {42, 9, 179, 16};
inline constexpr int IDC_STATIC_OPEN_DLU[4] = {7, 30, 32, 8};
inline constexpr int IDC_EDIT_INPUT_DLU[4] = {42, 28, 174, 14};
inline constexpr int IDOK_DLU[4] = {58, 52, 50, 14};
inline constexpr int IDCANCEL_DLU[4] = {112, 52, 50, 14};
inline constexpr int IDC_BROWSE_DLU[4] = {166, 52, 50, 14};
// The system's file-open dialog of "浏览".
inline constexpr char OPENFILE_DEFAULT_SUFFIX[] = "zqn";
inline constexpr char OPENFILE_FILTER_ZQN[] = "Lumapost文件(.zqn) (*.zqn)";
inline constexpr char OPENFILE_FILTER_ALL[] = "*.* (*)";

// The player window: the control's window made top-level.
inline constexpr char PLAYER_WINDOW_TITLE[] = "Lumapost Player";

// Shown when no player control can be created; the program then ends.
inline constexpr char PLAYER_MESSAGE_CAPTION[] = "ZQNLoader";
inline constexpr char IDS_NO_PLAYER_CONTROL[] = "无法创建播放器控件 {D5748A01-104E-11D4-9EEB-00104B04B808}。";
