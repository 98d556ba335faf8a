#pragma once

// Resource ids of the client: pages, page images, skin pictures and the string table.

#include <cstdint>

#include <QString>

// HTML pages (compiled in as ":/html/<id>.htm").
inline constexpr int IDR_HTML_LOADING = 111;
inline constexpr int IDR_HTML_POPO = 119;
inline constexpr int IDR_HTML_CLIENT_TOOLBAR = 109;
inline constexpr int IDR_HTML_CONFIG = 123;
inline constexpr int IDR_HTML_WEB_TOOLBAR = 125;
inline constexpr int IDR_HTML_WEB_ERROR = 137;

// The prompt window's skin (":/skin/<id>.<ext>").
inline constexpr int IDR_JPG_SKIN = 251;    // type "JPG", 232 x 161
inline constexpr int IDB_SKIN_SHAPE = 257;  // monochrome shape of the window
inline constexpr int IDB_CAPTION_ICON = 246;
inline constexpr int IDB_CLOSE_NORMAL = 214;
inline constexpr int IDB_CLOSE_ACTIVE = 208;

// Strings.
inline constexpr std::uint32_t IDS_POPO_TITLE = 103;
inline constexpr std::uint32_t IDS_SKIN_FONT_FACE = 105;
inline constexpr std::uint32_t IDS_SKIN_CAPTION = 106;
// The settings page.
inline constexpr std::uint32_t IDS_CONFIG_APPLIED = 109;
inline constexpr std::uint32_t IDS_CREATE_FOLDER_ASK = 1035;
inline constexpr std::uint32_t IDS_CREATE_FOLDER_FAILED = 1036;
inline constexpr std::uint32_t IDS_BROWSE_PAPER_PATH = 1037;
inline constexpr std::uint32_t IDS_BROWSE_CACHE_PATH = 1038;

// Where a resource lives in the compiled-in files; empty when the id has none of that kind.
QString HtmlResourcePath(int id);
QString WebImagePath(int id);
QString SkinResourcePath(int id);
