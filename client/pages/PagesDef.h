#pragma once

// Ids, flags, timers and messages of the HTML pages, the toast and the prompt window.

#include <cstdint>

#include "port/PostedMessage.h"

// Document-host flags of a page.
inline constexpr std::uint32_t DOCHOSTUIFLAG_DIALOG = 0x1;          // no text selection
inline constexpr std::uint32_t DOCHOSTUIFLAG_NO3DBORDER = 0x4;
inline constexpr std::uint32_t DOCHOSTUIFLAG_SCROLL_NO = 0x8;       // no scroll bars
inline constexpr std::uint32_t DOCHOSTUIFLAG_THEME = 0x40000;
inline constexpr std::uint32_t DOCHOSTUIFLAG_DEFAULT = 0xC;

// Window messages the pages send and receive.
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr std::uint32_t WM_SHOW_PROMPT = port::WM_USER + 1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// A WM_SHOW_PROMPT path holds at most this many characters (a buffer of 260 with its terminator).
inline constexpr int SHOW_PROMPT_PATH_MAX = 259;

// The font of every page text: one sans-serif face with Chinese glyphs (fonts-wqy-microhei);
// fixed-width text in its fixed-width cut.
inline constexpr char PAGE_FONT_FAMILY[] = "WenQuanYi Micro Hei";
inline constexpr char PAGE_FIXED_FONT_FAMILY[] = "WenQuanYi Micro Hei Mono";

// Schemes of the pages.
inline constexpr char RES_SCHEME[] = "res";
inline constexpr char APP_SCHEME[] = "app";
inline constexpr char RES_WEB_FOLDER[] = "Web";

// Window classes (a process-local registry; see WindowClass.h).
inline constexpr char POPUP_DIALOG_CLASS[] = "VXClientPopupDialog";
inline constexpr char POPWND_CLASS[] = "POPWND_CLASS";

// The toast.
inline constexpr int IDD_POPO_DIALOG = 118;
inline constexpr int POPO_DIALOG_WIDTH_DLU = 133;
inline constexpr int POPO_DIALOG_HEIGHT_DLU = 60;
inline constexpr int POPO_HEIGHT = 120;
inline constexpr int TIMER_TOAST_SLIDE_IN = 1;
inline constexpr int TIMER_TOAST_HOLD = 2;
inline constexpr int TIMER_TOAST_SLIDE_OUT = 3;
inline constexpr int TOAST_TIMER_MS = 25;
inline constexpr int TOAST_SLIDE_STEPS = 20;
inline constexpr int TOAST_HOLD_MS = 1500;
inline constexpr char POPO_PARAM_URL[] = "url";

// Settings that could not be stored; %1: each file with the system's reason.
inline constexpr char SETTINGS_NOT_SAVED_TEXT[] = "系统参数保存失败！\n%1";

// The prompt window.
inline constexpr int POPUP_STATE_NONE = 0;
inline constexpr int POPUP_STATE_SLIDING_IN = 1;
inline constexpr int POPUP_STATE_HOLDING = 2;
inline constexpr int POPUP_STATE_SLIDING_OUT = 3;
inline constexpr int TIMER_POPUP_SLIDE_IN = 100;
inline constexpr int TIMER_POPUP_SLIDE_OUT = 101;
inline constexpr int TIMER_POPUP_HOLD = 102;
inline constexpr int POPUP_HOLD_MS = 30000;
inline constexpr int POPUP_SLIDE_MS = 5;
inline constexpr int POPUP_SLIDE_STEP = 5;
inline constexpr int POPUP_RIGHT_MARGIN = 10;
inline constexpr int POPUP_HOVER_MS = 1;
inline constexpr int IDC_POPUP_CLOSE = 6;
inline constexpr int CLOSE_BUTTON_MARGIN = 5;
inline constexpr int CLOSE_BUTTON_TOP = 4;
inline constexpr int BUTTON_STATE_NORMAL = 0;
inline constexpr int BUTTON_STATE_HOVER = 1;
inline constexpr int BUTTON_STATE_PRESSED = 2;
// The HTML control inside the prompt: (5, 24)-(width - 6, height - 8).
inline constexpr int PROMPT_CONTENT_LEFT = 5;
inline constexpr int PROMPT_CONTENT_TOP = 24;
inline constexpr int PROMPT_CONTENT_RIGHT_GAP = 6;
inline constexpr int PROMPT_CONTENT_BOTTOM_GAP = 8;
// Skin painting.
inline constexpr int SKIN_ICON_X = 9;
inline constexpr int SKIN_ICON_Y = 3;
inline constexpr int SKIN_ICON_SIZE = 16;
inline constexpr int SKIN_ICON_KEY_X = 2;
inline constexpr int SKIN_ICON_KEY_Y = 2;
inline constexpr int SKIN_CAPTION_LEFT = 30;
inline constexpr int SKIN_CAPTION_TOP = 4;
inline constexpr int SKIN_CAPTION_RIGHT = 200;
inline constexpr int SKIN_CAPTION_BOTTOM = 200;
inline constexpr int SKIN_FONT_PIXELS = 12;
inline constexpr int SKIN_FONT_PIXELS_LARGE = 14;
inline constexpr int SKIN_LARGE_FONT_DPI = 120;
// BitmapToRegion joins its rectangles into the region this many at a time.
inline constexpr int REGION_RECT_BATCH = 2000;
