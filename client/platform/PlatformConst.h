#pragma once

#include <chrono>
#include <cstdint>

// Constants of the publisher platform services.

// Result codes of a publisher reply, and of the channel's local replies.
inline constexpr std::int32_t NETMSG_RC_OK = 0;
inline constexpr std::int32_t NETMSG_RC_NO_CODE = -1;
inline constexpr std::int32_t NETMSG_RC_HTTP_FAILED = -2;
inline constexpr std::int32_t NETMSG_RC_SESSION_EXPIRED = -103;
// Codes the channel sends again: both ranges include their ends.
inline constexpr std::int32_t NETMSG_RETRY_LOW = 400;
inline constexpr std::int32_t NETMSG_RETRY_HIGH = 600;
inline constexpr std::int32_t NETMSG_RETRY_LOCAL_LOW = -100;
inline constexpr std::int32_t NETMSG_RETRY_LOCAL_HIGH = -1;
// A request is posted at most 1 + NETMSG_MAX_RESENDS times.
inline constexpr std::uint32_t NETMSG_MAX_RESENDS = 3;
// How often a request is sent again after a new login.
inline constexpr std::int32_t NETMSG_MAX_RELOGIN_RESENDS = 2;
// Message numbers: the process counter starts here, the first number is one above.
inline constexpr std::uint32_t NETMSG_ID_BASE = 1000;
inline constexpr std::int32_t NETMSG_FIRST_ID = 1001;

// Commands of the channel thread.
inline constexpr std::int32_t CHNLCMD_SEND = 0x1001;
inline constexpr std::int32_t CHNLCMD_QUERY_SERVICES = 0x1002;
inline constexpr std::int32_t CHNLCMD_CLOSE = 0x1004;

// Events of INetNotify (and wParam of WM_PUBLISHER_EVENT).
inline constexpr std::int32_t PUBEVENT_REPLY = 1;
inline constexpr std::int32_t PUBEVENT_CHANNEL_CLOSED = 2;
inline constexpr std::int32_t PUBEVENT_INFO_CHANGED = 3;
// The channel's thread ended on a failure: the channel answers every request with a failure.
inline constexpr std::int32_t PUBEVENT_CHANNEL_DEAD = 4;

// Status of a publisher's service table.
inline constexpr std::int32_t PUBINFO_STATUS_OK = 0;
inline constexpr std::int32_t PUBINFO_STATUS_NO_CAPABILITY = -4;
inline constexpr std::int32_t PUBINFO_STATUS_NOT_LOADED = -10;

// Services and commands of the client's own requests.
inline constexpr char PUBL_SERVICE_LOGIN[] = "loginService";
inline constexpr char PUBL_SERVICE_DOWNLOAD[] = "downloadService";
inline constexpr char PUBL_SERVICE_REGISTER[] = "registerService";
inline constexpr char PUBL_COMMAND_LOGIN[] = "login";
inline constexpr char PUBL_COMMAND_LOGOUT[] = "logout";
inline constexpr char PUBL_COMMAND_CHECK[] = "check";
inline constexpr char PUBL_COMMAND_DOWNLOAD_LIST[] = "downloadList";

// The envelope.
inline constexpr char NETMSG_XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
inline constexpr char NETMSG_ROOT_OPEN[] = "<root>\n";
inline constexpr char NETMSG_ROOT_CLOSE[] = "</root>";
inline constexpr char NETMSG_HEAD_FORMAT[] = "<head>\n"
                                             "\t<requestURL>%s</requestURL> \n"
                                             "\t<command>%s</command>\t\n"
                                             "\t<authenticcode>%s</authenticcode>\t\n"
                                             "</head>\n";
inline constexpr char NETMSG_BODY_ERROR_TRACE[] = "CVXNetMsg::Encode, Get body error!\n %s";
inline constexpr char NETMSG_HEAD_ERROR_TRACE[] = "CVXNetMsg::Decode Get xml head error!\n %s";

// The channel's local error reply.
inline constexpr char CHNL_ERROR_REPLY_START[] = "<?xml version=\"1.0\"?><root>";
inline constexpr char CHNL_ERROR_RESULT_FORMAT[] =
    "\r\n<code>%d</code>\r\n<description><![CDATA[ %s ]]></description>\r\n";
inline constexpr char CHNL_NO_SERVICE_URL_TEXT[] = "服务地址无效!";
// The description of a request answered by a channel whose thread has ended.
inline constexpr char CHNL_DEAD_TEXT[] = "The publisher's channel has stopped on a failure";
// The description of a login not sent because its publisher moved to another capability address.
inline constexpr char CHNL_MOVED_TEXT[] = "The publisher's capability address changed before the login was sent";
// Once a close is asked for, what is still in progress or queued before it gets this long.
inline constexpr std::chrono::milliseconds CHNL_CLOSE_REQUEST_TIMEOUT{5000};
// Once that time has ended a request, the next one (the logout queued before the close) gets this long.
inline constexpr std::chrono::milliseconds CHNL_CLOSE_LOGOUT_TIMEOUT{3000};

// Texts of the trace masking.
inline constexpr char TRACE_MASK_TEXT[] = "******";

// Publisher files.
inline constexpr char PUBL_FOLDER[] = "Publ/";
inline constexpr char PUBL_FILE_EXTENSION[] = ".ini";
inline constexpr char PUBL_OLD_FILE[] = "Publisher.ini";
inline constexpr char PUBL_KEY_NAME[] = "PublisherName";
inline constexpr char PUBL_KEY_ID[] = "PublisherID";
inline constexpr char PUBL_KEY_UPDATE_TIME[] = "UpdateTime";
inline constexpr char PUBL_KEY_CAPABILITY[] = "QueryCapabilityService";
inline constexpr char PUBL_DEFAULT_UPDATE_TIME[] = "0-0-0 0:0:0";
inline constexpr char PUBL_UPDATE_TIME_FORMAT[] = "%d-%d-%d %d:%d:%d";
// Values are read into buffers of 260 characters.
inline constexpr int PUBL_VALUE_MAX_CHARS = 259;
// The section names of the old file are read into a buffer of 1024 characters.
inline constexpr int PUBL_OLD_SECTIONS_BUFFER = 1024;
inline constexpr char PUBL_LOCK_FILE[] = ".lock";
// How long a read or write of a publisher file waits for that lock before it fails.
inline constexpr std::chrono::milliseconds PUBL_LOCK_TIMEOUT{2000};

// Saved logins: sections of the client's profile.
inline constexpr char LOGININFO_SECTION[] = "LoginInfo";
inline constexpr char LOGININFO_SAVE_USER_INFO[] = "SaveUserInfo";
inline constexpr char LOGININFO_USER_NAME[] = "UserName";
inline constexpr char LOGININFO_PASSWORD[] = "Password";
inline constexpr char LOGININFO_SAVE_PASSWORD[] = "SavePassword";
inline constexpr char LOGININFO_AUTO_LOGIN[] = "AutoLogin";
inline constexpr std::uint32_t LOGININFO_FLAG_SAVE_USER_INFO = 0x1;
inline constexpr std::uint32_t LOGININFO_FLAG_SAVE_PASSWORD = 0x2;
inline constexpr std::uint32_t LOGININFO_FLAG_AUTO_LOGIN = 0x4;
// The saved password in the Secret Service (SECRET_ATTR_USER in ClientConfig.h).
inline constexpr char SECRET_LOGIN_KEY[] = "LoginPassword";
inline constexpr char SECRET_ATTR_PUBLISHER[] = "publisher";
inline constexpr char SECRET_LOGIN_LABEL[] = "Lumapost Client login of %s";

// Login states of a publisher's session (_User_LoginState).
enum _User_LoginState : std::uint32_t {
    User_LoginOK = 0,
    User_Logout = 1,
    User_Loginning = 2,
    User_LoginFail = 3,
};

// Results of a reply handed to a player (_Response_ResultCode).
enum _Response_ResultCode : std::int32_t {
    Response_OK = 200,
    Response_Error = 500,
};

// HRESULTs of the player interface.
inline constexpr std::int32_t E_PUBL_LOGIN_PENDING = static_cast<std::int32_t>(0x80045801);
inline constexpr std::int32_t E_PUBL_LOGGED_IN = static_cast<std::int32_t>(0x80045802);
inline constexpr std::int32_t E_PLAYER_REGISTER = static_cast<std::int32_t>(0x80045803);
inline constexpr std::int32_t E_PLAYER_NO_PUBLISHER = static_cast<std::int32_t>(0x80045805);
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE): the player's process has gone.
inline constexpr std::int32_t E_RPC_SERVER_UNAVAILABLE = static_cast<std::int32_t>(0x800706BA);

// Messages to the main window.
inline constexpr std::uint32_t WM_PUBLISHER_EVENT = 0x0400 + 1100;
inline constexpr std::uint32_t WM_EXIT_READY = 0x0400 + 1104;

// Timers of the main window: player probes and session checks.
inline constexpr int TIMER_CHECK_PLAYERS = 1;
inline constexpr int TIMER_CHECK_SESSIONS = 2;
inline constexpr std::chrono::milliseconds TIMER_CHECK_PLAYERS_PERIOD{30000};
inline constexpr std::chrono::milliseconds TIMER_CHECK_SESSIONS_PERIOD{1800000};

// Bodies of the login service's requests.
inline constexpr char LOGIN_BODY_FORMAT[] = "<body>\n"
                                            "\t<username>%s</username>\n"
                                            "\t<password>%s</password>\n"
                                            "\t<IP></IP>\n"
                                            "</body>";
inline constexpr char LOGOUT_BODY[] = "<body></body>";
inline constexpr char CHECK_BODY[] = "<body/>";
inline constexpr char EMPTY_REPLY_BODY[] = "<body/>";
inline constexpr char LOGIN_USERID_FORMAT[] = "<UserID>%s</UserID>\n";
inline constexpr char LOGIN_SESSIONID_FORMAT[] = "<sessionID>%s</sessionID>\n";
inline constexpr char LOGIN_AUTHCODE_FORMAT[] = "<authenticcode>%s</authenticcode>\n";

// Strings of the string table used here (ids as the table has them).
inline constexpr int IDS_LOGIN_STATE_LOGOUT = 1001;
inline constexpr char IDS_LOGIN_STATE_LOGOUT_TEXT[] = "未登录";
inline constexpr int IDS_LOGIN_STATE_LOGGING = 1002;
inline constexpr char IDS_LOGIN_STATE_LOGGING_TEXT[] = "正在登录...";
inline constexpr int IDS_LOGIN_OK_TITLE = 1039;
inline constexpr char IDS_LOGIN_OK_TITLE_TEXT[] = "登录成功";
inline constexpr int IDS_LOGIN_OK_TEXT = 1043;
inline constexpr char IDS_LOGIN_OK_TEXT_TEXT[] = "<center>%s 您好</center>";
inline constexpr int IDS_LOGIN_FAIL = 1044;
inline constexpr char IDS_LOGIN_FAIL_TEXT[] = "登录失败";
inline constexpr int IDS_NOTHING_TO_DOWNLOAD = 112;
inline constexpr char IDS_NOTHING_TO_DOWNLOAD_TEXT[] = "<center>要下载的报刊不存在<p>报纸:%s<br>%s</center>";

// The platform's download-list request and the server list.
inline constexpr char BACKNUMBER_BODY_FORMAT[] =
    "<body><fromDate>%s</fromDate><toDate>%s</toDate><paperID>%s</paperID></body>";
inline constexpr char SERVERLIST_XPATH[] = "//serverList/server";
inline constexpr char AUTHCODE_PARAM[] = "authenticcode=";

// Publishers: one peer creates at most this many; comparisons run at most this many at once.
inline constexpr int PUBL_MAX_PER_PEER = 32;
inline constexpr int AUTHEX_MAX_THREADS = 4;
inline constexpr std::chrono::milliseconds AUTHEX_JOIN_TIMEOUT{10000};
