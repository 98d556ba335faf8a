#pragma once

#include <chrono>
#include <cstdint>

#include "client/core/FileHelper.h"
#include "client/pages/PagesDef.h"
#include "port/PostedMessage.h"

// The message centre and its history.

// Folder of the history below the per-user data folder, and its files.
inline constexpr char MSGHISTORY_FOLDER[] = "MsgHistory/";
inline constexpr char MSGHISTORY_TEMP_FILE[] = "downloadtempfile.xml";
inline constexpr char MSGHISTORY_FILE_EXT[] = ".xml";
inline constexpr char MSGHISTORY_FILE_FILTER[] = "*.xml";
// Characters a guid may not hold to name a file, besides those IsSafeFileName refuses.
inline constexpr char16_t MSGHISTORY_GUID_FORBIDDEN[] = u"\\/:*?\"<>|";

// The history keeps this many messages, newest first.
inline constexpr int HISTORY_LIMIT = 15;

// The message document.
inline constexpr char16_t MSGDOC_CHANNEL_XPATH[] = u"//rss/channel";
inline constexpr char16_t MSGDOC_IMAGE_XPATH[] = u"//rss/channel/image";

// The thread: a pass at once, then one every 30 minutes until stopped.
inline constexpr std::chrono::milliseconds MSGCENTER_PASS_PERIOD{1800000};
// How long the main window waits for the thread to end once it was told to stop.
inline constexpr std::chrono::milliseconds MSGTHREAD_WAIT_TIMEOUT{5000};

// WM_SHOW_PROMPT (client/pages/PagesDef.h) is posted to the prompt window: wParam 0, the payload a
// QString with the file or URL to show.
// The prompt's buffer: 260 characters with the terminator, so a path of 259 at most is handed over.
inline constexpr int PROMPT_PATH_CHARS = MAX_PATH;
