#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include <QLocale>
#include <QString>

#include "port/SecretStore.h"

// The configuration file, read per user first, then beside the program; saved per user.
inline constexpr char CONFIG_FILE_NAME[] = "zqnclient.conf";
inline constexpr char CONFIG_NODE_XPATH[] = "//root/config";
inline constexpr char CONFIG_START_TEXT[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><config /></root>";

// The shared values (HKCU\Software\Norvale\Lumapost Shared\Path) and the application profile.
inline constexpr char SHARED_PATH_KEY[] = "Lumapost Shared/Path";
inline constexpr char SHARED_SAVE_PATH[] = "SavePath";
inline constexpr char SHARED_CACHE_PATH[] = "CachePath";
inline constexpr char CLIENT_PROFILE_KEY[] = "Lumapost Client/1.0";

// Sub-paths of the Documents folder for the shared folders, by the user's locale.
inline constexpr char SHARED_SAVE_SUBPATH_CHS[] = "我的报刊/MyPapers";
inline constexpr char SHARED_CACHE_SUBPATH_CHS[] = "我的报刊/DnloadCache";
inline constexpr char SHARED_SAVE_SUBPATH[] = "My Newspapers/MyPapers";
inline constexpr char SHARED_CACHE_SUBPATH[] = "My Newspapers/DnloadCache";

inline constexpr char TASKINFO_FILE_NAME[] = "TaskInfo.xml";

// Buffer limits of the paths, in characters with the terminator.
inline constexpr int CONFIG_FULLPATH_CHARS = 520;
inline constexpr int CONFIG_PATH_CHARS = 260;

// Default values.
inline constexpr char DEF_ONE_PAPER_BROW_TMPL[] = "PaperBrower.xsl";
inline constexpr char DEF_FUL_PAPER_BROW_TMPL[] = "FullPaperBrower.xsl";
inline constexpr char DEF_PLATFORM_XML[] = "server.xml";
inline constexpr char DEF_NAVIGATION[] = "resource/Navigation.htm";
inline constexpr char MSGCENTRE_HOST[] = "msg.lumapost.norvale.example"; // set per deployment
inline constexpr char MSGCENTRE_PATH[] = "/requestMessage.aspx?version=";
// The built-in message-centre address, the default of ServerUrl.
QString DefaultMsgCentreUrl();
inline constexpr char DEF_UPGRADE_PARAM[] = "/p Orvik Zuzaro GBK:Lumapost /t 览讯通 /b";
inline constexpr int DEF_WND_WIDTH = 800;
inline constexpr int DEF_WND_HEIGHT = 600;
inline constexpr int DEF_BORDER_HORIZON = 5;
inline constexpr int DEF_BORDER_VERTICAL = 5;
inline constexpr int DEF_SHOW_WEB_TOOLBAR = 1;
inline constexpr std::uint32_t DEF_MAIN_BORDER1_COLOR = 0xEBB886;
inline constexpr std::uint32_t DEF_MAIN_BORDER2_COLOR = 0xFBF7EA;
inline constexpr std::uint32_t DEF_MAIN_BORDER_COLOR = 0xF3D6AE;
inline constexpr int DEF_MAIN_NAVIGATE_HEIGHT = 65;
inline constexpr int DEF_SUB_NAVIGATE_HEIGHT = 27;
inline constexpr int DEF_MAX_TASK_NO = 3;
inline constexpr int DEF_ENABLE_AUTO_DOWNLOAD = 1;
inline constexpr int DEF_DOWNLOAD_PERIOD = 1800;
inline constexpr int DEF_ENABLE_CLEANUP = 1;
inline constexpr int DEF_CLEANUP_PERIOD = 7200;
inline constexpr int DEF_HOLDING_DAYS = 30;
inline constexpr int DEF_PROXY_SERVER_PORT = 80;
inline constexpr int DEF_AUTHENTICATE = 0;
inline constexpr int FILE_MISSING_AUTHENTICATE = 1; // a file without the key asks for a login
inline constexpr int FILE_MISSING_AUTORUN = 0;

// Limits of values that the program uses as counts or timer periods.
inline constexpr int MIN_MAX_TASK_NO = 0;
inline constexpr int MIN_TIMER_PERIOD_SECONDS = 60;
inline constexpr int MAX_TIMER_PERIOD_SECONDS = INT_MAX / 1000; // what a QTimer takes, in ms
inline constexpr int MIN_HOLDING_DAYS = 0;

// The proxy password in the Secret Service.
inline constexpr char SECRET_ATTR_KEY[] = "key";
inline constexpr char SECRET_PROXY_PASSWORD[] = "ProxyPassword";
inline constexpr char SECRET_ATTR_USER[] = "user";
inline constexpr char SECRET_PROXY_LABEL[] = "Lumapost Client proxy password";
// The old scrambled password (profile value or "zqnclient.conf" element), and the profile mark
// that the file's one was moved to the Secret Service.
inline constexpr char LEGACY_PASSWORD_ENTRY[] = "ProxyUserPassword";
inline constexpr char LEGACY_PASSWORD_MOVED[] = "ProxyUserPasswordMoved";

// The configured proxy of the built-in downloader.
struct St_ProxyInfo {
    QString ProxyServerName;
    int ProxyServerPort = 0;
    QString ProxyUserName;
    QString ProxyUserPassword; // the password itself; saved in the Secret Service
    int Authenticate = 0;      // the proxy needs a login
};

// Every setting of the client. Created and destroyed on the UI thread (the destructor saves).
class CClientConfig final {
public:
    // What tests replace: the user's locale (for the default folders) and the password store.
    struct Options {
        QLocale locale = QLocale::system();
        std::unique_ptr<port::ISecretStore> secretStore; // null: the session's Secret Service
    };

    CClientConfig();
    explicit CClientConfig(Options options);
    ~CClientConfig();
    CClientConfig(const CClientConfig&) = delete;
    CClientConfig& operator=(const CClientConfig&) = delete;

    void SetDefaults();
    // False when "zqnclient.conf" is missing or unreadable; the shared values, the profile
    // and the autostart entry are read all the same.
    bool Load();
    // False when a store could not be written (the others are written all the same); error gets
    // each such file with the system's reason, one a line.
    bool Save(QString* error = nullptr);
    // The user settings from the file only; false (nothing changed) when it cannot be loaded.
    bool ResetFromFile();
    // Hands the folders and the task limit to the player configuration plugin, when there is one.
    void ApplyPlayerConfig();

    QString OnePaperBrowTmpl;
    QString FulPaperBrowTmpl;
    QString PlatformXml;
    int WndWidth = 0;
    int WndHeight = 0;
    QString Navigation;
    QString ServerUrl;
    int BorderHorizon = 0;
    int BorderVertical = 0;
    int ShowWebToolbar = 0;
    std::uint32_t MainBorder1Color = 0; // COLORREF 0x00BBGGRR
    std::uint32_t MainBorder2Color = 0;
    std::uint32_t MainBorderColor = 0;
    int MainNavigateHeight = 0;
    int SubNavigateHeight = 0;
    QString CopyFileExtName;
    QString UpgradeParam;
    QString MyPaperPath;
    QString MyCachePath;
    int MaxTaskNo = 0;
    int EnableAutoDownload = 0;
    int m_bQuietDownloadList = 0;
    int DownloadPeriod = 0;
    int EnableCleanup = 0;
    int CleanUpPeriod = 0;
    int HoldingDays = 0;
    int P2PEnable = 0;
    int UseProxy = 0;
    St_ProxyInfo ProxyInfo;
    int MsgEnable = 0; // 1 turns the message centre off
    int AutoRun = 0;
    QString HelpUrl;

private:
    void ReadPassword(const std::optional<QString>& filePassword);
    void SavePassword();
    // The Secret Service holds the password and user that stand now.
    bool SecretHoldsPassword() const;
    // The file's old password no longer counts: marked in the profile, dropped from the user's file.
    void MarkFilePasswordMoved();
    QString SaveUserFile();  // the path it could not write, or empty
    void ClampValues();

    QLocale m_locale;
    std::unique_ptr<port::ISecretStore> m_secretStore;
    // What the Secret Service is known to hold, so that unchanged passwords are not written again.
    bool m_secretKnown = false;
    QString m_secretHeld;
    QString m_secretUser; // the proxy user name m_secretHeld belongs to
    // The service did not answer at load: the password held then was never compared with it.
    bool m_secretUnread = false;
    QString m_passwordUnread;
    // The old scrambled password of the user's own file, with the proxy user name it is bound
    // to: every save writes both until the Secret Service holds the password, then drops it.
    QString m_legacyUserHex;
    QString m_legacyUserName;
};

// The one configuration of the client, set by the client context.
extern CClientConfig* g_pClientConfig;

// The locale's default sub-path below Documents for "SavePath" or "CachePath".
QString DefaultSharedSubPath(const QString& valueName, const QLocale& locale);
// Reads a shared Path value; a missing, non-string, empty or relative value becomes Documents joined with
// defaultSubPath (an absolute one unchanged) and is written back. Returns 0 when the folder
// exists or was created, 1 otherwise.
int GetSharedPath(const QString& valueName, QString& path, const QString& defaultSubPath);
// Writes a shared Path value when the folder exists or can be created (0); 1 and nothing written otherwise.
int SetSharedPath(const QString& valueName, const QString& path);
// The task file in the shared cache folder; false (empty path) when the joined path is too long.
bool GetTaskInfoFilePath(QString& path, const QLocale& locale = QLocale::system());
