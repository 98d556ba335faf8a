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
// Once a close is asked for, what is still in progress or queued before it gets this long.
inline constexpr std::chrono::milliseconds CHNL_CLOSE_REQUEST_TIMEOUT{5000};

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
