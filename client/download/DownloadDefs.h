#pragma once

#include <cstdint>

#include "port/HResult.h"
#include "port/PostedMessage.h"

// Task states of a download task.
inline constexpr std::int32_t TASK_STATE_NONE = 0;
inline constexpr std::int32_t TASK_STATE_WAITING = 1;
inline constexpr std::int32_t TASK_STATE_DOWNLOADING = 2;
inline constexpr std::int32_t TASK_STATE_PAUSED = 3;
inline constexpr std::int32_t TASK_STATE_FINISHED = 4;
inline constexpr std::int32_t TASK_STATE_FAILED = -1;

// Bits of a task's flags: the user or a page asked for the task.
inline constexpr std::uint32_t TASK_FLAG_WANTED = 0x1;

// States of an issue in the library.
inline constexpr std::int32_t ISSUE_STATE_UNREAD = 1;
inline constexpr std::int32_t ISSUE_STATE_READ = 2;

// Element names of the task item XML, the task file and the library index.
inline constexpr char16_t XML_ITEM[] = u"item";
inline constexpr char16_t XML_FILE_LIST[] = u"fileList";
inline constexpr char16_t XML_PUBLISHER_NAME[] = u"publiserName";
inline constexpr char16_t XML_PUBLISHER_ID[] = u"publisherID";
inline constexpr char16_t XML_PAPER_NAME[] = u"paperName";
inline constexpr char16_t XML_PAPER_ID[] = u"paperID";
inline constexpr char16_t XML_DATE[] = u"date";
inline constexpr char16_t XML_LOCAL_FILE[] = u"localFile";
inline constexpr char16_t XML_URL[] = u"URL";
inline constexpr char16_t XML_PREVIEW_IMG[] = u"previewImg";
inline constexpr char16_t XML_STATE[] = u"state";
inline constexpr char16_t XML_CHECK_NO[] = u"checkNO";
inline constexpr char16_t XML_FILE_SIZE[] = u"filesize";
inline constexpr char16_t XML_CURRENT_SIZE[] = u"currentSize";
inline constexpr char16_t XML_DOWNLOAD_DATE[] = u"downloadDate";

// The empty task file and the empty library index.
inline constexpr char16_t TASKINFO_EMPTY_TEXT[] = u"<root><paperList></paperList></root>";
inline constexpr char16_t XPATH_PAPER_LIST[] = u"//root/paperList";
inline constexpr char16_t XPATH_PAPER_ITEMS[] = u"//root/paperList/item";
inline constexpr char16_t XPATH_ALL_ISSUES[] = u"//root/paperList/item/fileList/item";

// Local file names of downloads.
inline constexpr char16_t DNLOAD_DEFAULT_NAME[] = u"download"; // a URL without a usable name part
inline constexpr int LOCAL_FILE_FIRST_CHARS = 260;
inline constexpr int LOCAL_FILE_NUMBERED_CHARS = 1024;
inline constexpr char16_t LOCAL_FILE_NUMBERED_FORMAT[] = u"%s[%d]%s";

// The library.
inline constexpr char LIBRARY_INDEX_FILE[] = "MyPapers.xml";
inline constexpr char16_t LIBRARY_PLAYER_PAPER_ID[] = u"ZQNPlayer";
inline constexpr int LIBRARY_PATH_CHARS = 260;
inline constexpr int LIBRARY_ABSOLUTE_CHARS = 520;
inline constexpr int LIBRARY_EXT_TOKEN_MAX = 255;
inline constexpr char16_t LIBRARY_DATE_FORMAT[] = u"%Y-%m-%d %H:%M:%S"; // string-table entry 1040
inline constexpr std::uint32_t IDS_DATE_FORMAT = 1040;
inline constexpr char LIBRARY_CONFIRM_REMOVE_TEXT[] = "确定要删除这期报刊吗？";
inline constexpr char LIBRARY_DELETE_FAILED_TEXT[] = "删除失败：报刊名称[%s]，报刊期号[%s]";
inline constexpr char LIBRARY_DELETE_COMPANION_FAILED_TEXT[] = "删除失败";
inline constexpr char LIBRARY_SYSTEM_ERROR_TEXT[] = "%s\n错误码：%d\n错误描述：%s";
// The paper browser page, written in the per-user data folder.
inline constexpr char LIBRARY_BROWSER_PAGE[] = "brower.htm";

// The cleanup of expired issues.
inline constexpr std::uint32_t WM_CLEANUP_REQUEST = port::WM_USER + 1110;
inline constexpr std::uint32_t WM_CLEANUP_DONE = port::WM_USER + 1111;
inline constexpr std::uint32_t WM_CLEANUP_RUN = port::WM_USER + 1112;
inline constexpr std::uint32_t CLEANUP_FINISHED_CODE = 0x859;
static_assert(WM_CLEANUP_RUN == 0x858 && WM_CLEANUP_DONE == 0x857 && WM_CLEANUP_REQUEST == 0x856);
inline constexpr std::int64_t CLEANUP_SECONDS_PER_DAY = 86400;
inline constexpr int CLEANUP_MIN_YEAR = 1900;
// The latest issue time the date conversion takes: 3000-12-31 23:59:59 UTC.
inline constexpr std::int64_t CLEANUP_MAX_TIME = 32535215999;
inline constexpr char CLEANUP_TRACE_OCCURED[] = "The local task of disk paper cleaning up has occured.";
inline constexpr char CLEANUP_TRACE_END_TIME[] = "The time at the end of the task was: %s";
inline constexpr char CLEANUP_TRACE_INVALID_DATE[] = "Failed to clean up the paper file, for downloadDate: [%s] is invalid.";
inline constexpr char CLEANUP_TRACE_DELETE_FAILED[] = "Failed to clean up the paper file, LastError Code is: %08x";
inline constexpr char CLEANUP_TRACE_DELETE_ISSUE[] = "Paper(ID_Date): [%s_%s], File: [%s]";

// Download control: the class of its message object and the dispatch ids of the peer downloader's events.
inline constexpr char FILEDN_MSG_WND_CLASS[] = "FileDownloadMsgWnd";
inline constexpr std::int32_t DISPID_FILEDN_NOTIFY = 1;
inline constexpr std::int32_t DISPID_FILEDN_PROGRESS = 2;
inline constexpr int FILEDN_NOTIFY_ARGS = 3;
inline constexpr int FILEDN_PROGRESS_ARGS = 2;

// The download manager: toasts (string-table ids and their texts; paper name and issue date).
inline constexpr std::uint32_t IDS_TASK_ADDED = 1023;
inline constexpr std::uint32_t IDS_TASK_COMPLETED = 1045;
inline constexpr std::uint32_t IDS_TASK_FAILED = 111;
inline constexpr char TASK_ADDED_TEXT[] = "<center>添加下载任务成功<p>报纸:%s<br>%s</center>";
inline constexpr char TASK_COMPLETED_TEXT[] = "<center>下载任务完成<p>报纸:%s<br>%s</center>";
inline constexpr char TASK_FAILED_TEXT[] = "<center>下载任务失败<p>报纸:%s<br>%s</center>";
// The message boxes of the task properties.
inline constexpr char TASK_PROPS_DOWNLOADING_TEXT[] = "下载中，修改属性无效!";
inline constexpr char TASK_PROPS_FINISHED_TEXT[] = "已下载，修改属性无效!";
// Trace lines of the download manager.
inline constexpr char FILEDNMAN_TRACE_QUERY[] = "QueryFileDnControl Url %s";
inline constexpr char FILEDNMAN_TRACE_CREATE[] = "Create FileDnControl Url %s, result %x";
inline constexpr char FILEDNMAN_TRACE_RELEASE[] = "ReleaseFileDnControl %s";
inline constexpr char FILEDNMAN_TRACE_DELETE[] = "Delete FileDnControl %s";
inline constexpr char FILEDNMAN_TRACE_FINISH[] = "Task Finish Url is %s";
inline constexpr char FILEDNMAN_TRACE_FILING_FAILED[] = "Task of Url %s not filed into the library; its files are kept";
inline constexpr char FILEDNMAN_TRACE_LOCAL_FILE_KEPT[] = "Task properties: local file %s refused (outside the cache folder or taken)";
inline constexpr char FILEDNMAN_TRACE_URL_KEPT[] = "Task properties: the URL of %s is kept while players read it";
inline constexpr char FILEDNMAN_TRACE_SHUT_DOWN[] = "%s for Url %s refused: the download manager has shut down";
// A task that a player opened without one.
inline constexpr char16_t READER_TASK_PAPER_NAME[] = u"Unknown";
// The paper item of a task item XML.
inline constexpr char16_t XPATH_TASK_ITEM[] = u"//item";

// The streaming loader served to players (class ZQNFileDnLoader on the local server).
inline constexpr char FILEDN_LOADER_CLASS[] = "ZQNFileDnLoader";
inline constexpr char FILEDN_LOADER_PROGID[] = "ZQNClient.ZQNFileDnLoader.1";
inline constexpr char FILEDN_LOADER_VI_PROGID[] = "ZQNClient.ZQNFileDnLoader";
inline constexpr char FILEDN_LOADER_HELP[] = "ZQNFileDnLoader Class";
inline constexpr char FILEDN_LOADER_INTERFACE[] = "com.norvale.ZQNClient.IFileDnLoader";
inline constexpr char FILEDN_LOADER_EVENTS[] = "com.norvale.ZQNClient._IFileDnLoaderEvents";
inline constexpr char FILEDN_LOADER_XML[] = ":/dbus/com.norvale.ZQNClient.ZQNFileDnLoader.xml";
inline constexpr char FILEDN_LOADER_TRACE_INIT[] = "Init szURL = %s, Type = %d";
inline constexpr char FILEDN_LOADER_TRACE_INIT_OK[] = "Init OK! szURL = %s, Type = %d, cacheFile = %s";
inline constexpr char FILEDN_LOADER_TRACE_UNINIT[] = "Uninit szURL = %s";
inline constexpr char FILEDN_LOADER_TRACE_START[] = "Start……";
inline constexpr char FILEDN_LOADER_TRACE_STOP[] = "Stop……";
inline constexpr char FILEDN_LOADER_TRACE_FINAL[] = "FinalRelease";
