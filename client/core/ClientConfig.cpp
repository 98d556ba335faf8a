#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/core/PasswordScrambler.h"
#include "client/core/PlayerConfig.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "port/Autostart.h"
#include "port/DataFolder.h"
#include "port/FolderPath.h"
#include "port/Registry.h"

CClientConfig* g_pClientConfig = nullptr;

namespace {

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString DocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The proxy password's item is bound to the proxy user name, as the old scrambled form was.
port::SecretAttributes ProxyPasswordAttributes(const QString& user)
{
    return {{Text(SECRET_ATTR_KEY), Text(SECRET_PROXY_PASSWORD)}, {Text(SECRET_ATTR_USER), user}};
}

// Readers of the <config> elements of "zqnclient.conf": the per-user copy over the installed
// file, element by element. A missing element keeps the value held.
class ConfigReader final {
public:
    // The user's copy over the installed file; a null node is skipped.
    ConfigReader(const port::XmlNode& user, const port::XmlNode& installed) : m_user(user)
    {
        for (const port::XmlNode& layer : {user, installed}) {
            if (!layer.IsNull())
                m_layers.push_back(layer);
        }
    }

    bool IsEmpty() const { return m_layers.empty(); }
    bool Has(const char* key) const { return !SelectFirstNode(Text(key), Config(key)).IsNull(); }

    void Int(const char* key, int& value) const { value = GetXPathInt(Config(key), Text(key), value); }
    void Int(const char* key, int& value, int missing) const
    {
        value = Has(key) ? GetXPathInt(Config(key), Text(key), value) : missing;
    }
    void Color(const char* key, std::uint32_t& value) const
    {
        value = static_cast<std::uint32_t>(GetXPathInt(Config(key), Text(key), static_cast<int>(value)));
    }
    // Present and not empty: taken as it stands.
    void NonEmpty(const char* key, QString& value) const
    {
        QString text;
        GetXPathText(Config(key), Text(key), text);
        if (!text.isEmpty())
            value = text;
    }
    // Present and not empty: resolved against the program's folder.
    void Path(const char* key, QString& value) const
    {
        QString text;
        GetXPathText(Config(key), Text(key), text);
        if (text.isEmpty())
            return;
        QString full;
        if (MakeFullPath(GetModuleDir(), text, full, CONFIG_FULLPATH_CHARS))
            value = full;
        else
            TraceCall(__FILE__, __LINE__, "zqnclient.conf: %s is too long, kept %s", key, value);
    }
    // Present and not empty, and short enough for a folder buffer.
    void Folder(const char* key, QString& value) const
    {
        QString text;
        GetXPathText(Config(key), Text(key), text);
        if (text.isEmpty())
            return;
        if (text.size() < CONFIG_PATH_CHARS)
            value = port::WithoutTrailingSeparator(text);
        else
            TraceCall(__FILE__, __LINE__, "zqnclient.conf: %s is too long, kept %s", key, value);
    }
    void Texts(const char* key, QString& value) const { value = GetXPathTextDef(Config(key), Text(key), value); }
    // The old scrambled hex form, bound to the proxy user name.
    std::optional<QString> LegacyPassword(const QString& user) const
    {
        if (!Has(LEGACY_PASSWORD_ENTRY))
            return std::nullopt;
        QString hex;
        GetXPathText(Config(LEGACY_PASSWORD_ENTRY), Text(LEGACY_PASSWORD_ENTRY), hex);
        QString password;
        DecodePasswordHex(user, hex, password);
        return password;
    }
    // The text of an element of the user's own copy; empty when that copy has none.
    QString UserText(const char* key) const
    {
        QString text;
        if (!m_user.IsNull())
            GetXPathText(m_user, Text(key), text);
        return text;
    }

private:
    // The first layer that holds the element, else the last one.
    port::XmlNode Config(const char* key) const
    {
        for (const port::XmlNode& layer : m_layers) {
            if (!SelectFirstNode(Text(key), layer).IsNull())
                return layer;
        }
        return m_layers.empty() ? port::XmlNode() : m_layers.back();
    }

    port::XmlNode m_user;
    std::vector<port::XmlNode> m_layers;
};

QString ProfileKey()
{
    return Text(CLIENT_PROFILE_KEY);
}

void ProfileInt(const char* entry, int& value)
{
    value = port::GetProfileInt(ProfileKey(), {}, Text(entry), value);
}

void ProfileString(const char* entry, QString& value)
{
    value = port::GetProfileString(ProfileKey(), {}, Text(entry), value);
}

void WriteProfileInt(port::RegistryKey& profile, const char* entry, int value)
{
    profile.WriteDword(Text(entry), static_cast<std::uint32_t>(value));
}

void WriteProfileString(port::RegistryKey& profile, const char* entry, const QString& value)
{
    profile.WriteString(Text(entry), value);
}

// Clamps value into [low, high]; says so in the trace log.
void Clamp(const char* key, int& value, int low, int high)
{
    const int clamped = std::clamp(value, low, high);
    if (clamped != value) {
        TraceCall(__FILE__, __LINE__, "Configuration: %s %d out of range, using %d", key, value, clamped);
        value = clamped;
    }
}


// The settings that both a full load and a reset from the file take from "zqnclient.conf".
void ReadUserSettings(const ConfigReader& file, CClientConfig& config)
{
    file.Folder("MyCachePath", config.MyCachePath);
    file.Folder("MyPaperPath", config.MyPaperPath);
    file.Int("MaxTaskNo", config.MaxTaskNo);
    file.Int("EnableAutoDownload", config.EnableAutoDownload);
    file.Int("DownloadPeriod", config.DownloadPeriod);
    file.Int("EnableCleanup", config.EnableCleanup);
    file.Int("CleanUpPeriod", config.CleanUpPeriod);
    file.Int("HoldingDays", config.HoldingDays);
    file.Int("UseProxy", config.UseProxy);
    file.Int("P2PEnable", config.P2PEnable);
    file.Int("MsgEnable", config.MsgEnable);
    file.NonEmpty("ProxyServerName", config.ProxyInfo.ProxyServerName);
    file.NonEmpty("ProxyUserName", config.ProxyInfo.ProxyUserName);
    file.Int("Authenticate", config.ProxyInfo.Authenticate, FILE_MISSING_AUTHENTICATE);
    file.Int("ProxyServerPort", config.ProxyInfo.ProxyServerPort);
}

// The "config" element of one "zqnclient.conf", or a null node (traced when the file exists).
port::XmlNode ReadConfigNode(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    const port::XmlDocument doc = LoadXmlFile(path);
    const port::XmlNode config = doc.IsNull() ? port::XmlNode() : SelectFirstNode(Text(CONFIG_NODE_XPATH), doc);
    if (config.IsNull())
        TraceCall(__FILE__, __LINE__, "Configuration: %s cannot be read (not XML, or no root/config)", path);
    return config;
}

QString InstalledConfigFile()
{
    const QString folder = port::ProgramFolder();
    return folder.isEmpty() ? QString() : folder + Text(CONFIG_FILE_NAME);
}

// The per-user copy (what the user set, and the window size the client wrote) over the installed file.
ConfigReader ReadConfigFiles()
{
    return ConfigReader(ReadConfigNode(port::UserDataFile(Text(CONFIG_FILE_NAME))), ReadConfigNode(InstalledConfigFile()));
}

} // namespace

QString DefaultSharedSubPath(const QString& valueName, const QLocale& locale)
{
    const bool chinese = locale.language() == QLocale::Chinese && locale.territory() == QLocale::China;
    if (valueName == Text(SHARED_SAVE_PATH))
        return Text(chinese ? SHARED_SAVE_SUBPATH_CHS : SHARED_SAVE_SUBPATH);
    return Text(chinese ? SHARED_CACHE_SUBPATH_CHS : SHARED_CACHE_SUBPATH);
}

int GetSharedPath(const QString& valueName, QString& path, const QString& defaultSubPath)
{
    port::RegistryKey key(Text(SHARED_PATH_KEY));
    const std::optional<QString> value = key.ReadString(valueName);
    // A relative value would name a folder below whatever the working directory is: invalid.
    if (value && value->startsWith(u'/') && value->size() < CONFIG_PATH_CHARS) {
        path = port::WithoutTrailingSeparator(*value);
    } else {
        QString folder;
        if (!MakeFullPath(DocumentsFolder(), defaultSubPath, folder, CONFIG_PATH_CHARS)) {
            TraceCall(__FILE__, __LINE__, "Shared path %s: default below %s is too long", valueName, DocumentsFolder());
            path.clear();
            return 1;
        }
        path = port::WithoutTrailingSeparator(folder);
        key.WriteString(valueName, path);
    }
    return FileExists(path) || CreateDirectoryTree(path) ? 0 : 1;
}

int SetSharedPath(const QString& valueName, const QString& path)
{
    if (!FileExists(path) && !CreateDirectoryTree(path))
        return 1;
    port::RegistryKey key(Text(SHARED_PATH_KEY));
    if (!key.WriteString(valueName, path) || !key.Flush()) {
        TraceCall(__FILE__, __LINE__, "Configuration: %s not written to %s", valueName, key.FileName());
        return 1;
    }
    return 0;
}

bool GetTaskInfoFilePath(QString& path, const QLocale& locale)
{
    const QString name = Text(SHARED_CACHE_PATH);
    QString folder;
    GetSharedPath(name, folder, DefaultSharedSubPath(name, locale));
    if (!folder.isEmpty() && MakeFullPath(folder, Text(TASKINFO_FILE_NAME), path, CONFIG_PATH_CHARS))
        return true;
    path.clear();
    return false;
}

CClientConfig::CClientConfig() : CClientConfig(Options{})
{
}

CClientConfig::CClientConfig(Options options)
    : m_locale(std::move(options.locale)), m_secretStore(std::move(options.secretStore))
{
    if (!m_secretStore)
        m_secretStore = std::make_unique<port::SecretStore>();
    SetDefaults();
    Load();
    CreateDirectoryTree(MyPaperPath);
    CreateDirectoryTree(MyCachePath);
}

CClientConfig::~CClientConfig()
{
    Save();
}

QString DefaultMsgCentreUrl()
{
    return QStringLiteral("http://") + Text(MSGCENTRE_HOST) + Text(MSGCENTRE_PATH);
}

void CClientConfig::SetDefaults()
{
    const QString dir = GetModuleDir();
    OnePaperBrowTmpl = dir + Text(DEF_ONE_PAPER_BROW_TMPL);
    FulPaperBrowTmpl = dir + Text(DEF_FUL_PAPER_BROW_TMPL);
    PlatformXml = dir + Text(DEF_PLATFORM_XML);
    WndWidth = DEF_WND_WIDTH;
    WndHeight = DEF_WND_HEIGHT;
    Navigation = dir + Text(DEF_NAVIGATION);
    ServerUrl = DefaultMsgCentreUrl();
    BorderHorizon = DEF_BORDER_HORIZON;
    BorderVertical = DEF_BORDER_VERTICAL;
    ShowWebToolbar = DEF_SHOW_WEB_TOOLBAR;
    MainBorder1Color = DEF_MAIN_BORDER1_COLOR;
    MainBorder2Color = DEF_MAIN_BORDER2_COLOR;
    MainBorderColor = DEF_MAIN_BORDER_COLOR;
    MainNavigateHeight = DEF_MAIN_NAVIGATE_HEIGHT;
    SubNavigateHeight = DEF_SUB_NAVIGATE_HEIGHT;
    CopyFileExtName.clear();
    UpgradeParam = Text(DEF_UPGRADE_PARAM);

    QString taskFile;
    if (GetTaskInfoFilePath(taskFile, m_locale))
        GetDirPart(taskFile, MyCachePath);
    // The paper folder is the shared value itself.
    const QString save = Text(SHARED_SAVE_PATH);
    GetSharedPath(save, MyPaperPath, DefaultSharedSubPath(save, m_locale));

    MaxTaskNo = DEF_MAX_TASK_NO;
    EnableAutoDownload = DEF_ENABLE_AUTO_DOWNLOAD;
    m_bQuietDownloadList = 0;
    DownloadPeriod = DEF_DOWNLOAD_PERIOD;
    EnableCleanup = DEF_ENABLE_CLEANUP;
    CleanUpPeriod = DEF_CLEANUP_PERIOD;
    HoldingDays = DEF_HOLDING_DAYS;
    P2PEnable = 0;
    UseProxy = 0;
    ProxyInfo = St_ProxyInfo{};
    ProxyInfo.ProxyServerPort = DEF_PROXY_SERVER_PORT;
    ProxyInfo.Authenticate = DEF_AUTHENTICATE;
    MsgEnable = 0;
    AutoRun = 0;
    HelpUrl.clear();
}

bool CClientConfig::Load()
{
    bool fileRead = false;
    const ConfigReader file = ReadConfigFiles();
    std::optional<QString> legacyPassword;
    if (file.IsEmpty())
        TraceCall(__FILE__, __LINE__, "Configuration: no readable %s, defaults stand", CONFIG_FILE_NAME);

    if (!file.IsEmpty()) {
        file.Path("OnePaperBrowTmpl", OnePaperBrowTmpl);
        file.Path("FulPaperBrowTmpl", FulPaperBrowTmpl);
        file.Path("Navigation", Navigation);
        file.Path("PlatformXml", PlatformXml);
        file.NonEmpty("CopyFileExtName", CopyFileExtName);
        if (file.Has("PasswordMask")) {
            int mask = PASSWORD_SCRAMBLE_MASK;
            file.Int("PasswordMask", mask);
            if (mask >= 0 && mask <= std::numeric_limits<std::uint16_t>::max())
                SetPasswordScrambleMask(static_cast<std::uint16_t>(mask));
            else
                TraceCall(__FILE__, __LINE__, "Configuration: PasswordMask %d is not a 16-bit value, ignored", mask);
        }
        ReadUserSettings(file, *this);
        legacyPassword = file.LegacyPassword(ProxyInfo.ProxyUserName);
        m_legacyUserHex = file.UserText(LEGACY_PASSWORD_ENTRY);
        m_legacyUserName = ProxyInfo.ProxyUserName; // the name the old form is bound to
        file.Int("WndWidth", WndWidth);
        file.Int("WndHeight", WndHeight);
        file.Int("MainNavigateHeight", MainNavigateHeight);
        file.Int("SubNavigateHeight", SubNavigateHeight);
        file.Int("BorderHorizon", BorderHorizon);
        file.Int("BorderVertical", BorderVertical);
        file.Int("ShowWebToolbar", ShowWebToolbar);
        file.Color("MainBorderColor", MainBorderColor);
        file.Color("MainBorder1Color", MainBorder1Color);
        file.Color("MainBorder2Color", MainBorder2Color);
        file.NonEmpty("ServerUrl", ServerUrl);
        file.NonEmpty("HelpUrl", HelpUrl);
        file.Texts("UpgradeParam", UpgradeParam);
        fileRead = true;
    }

    // Read whatever happened to the file, so that the save at exit never writes defaults over them.
    GetSharedPath(Text(SHARED_CACHE_PATH), MyCachePath, MyCachePath);
    GetSharedPath(Text(SHARED_SAVE_PATH), MyPaperPath, MyPaperPath);

    ProfileInt("MaxTaskNo", MaxTaskNo);
    ProfileInt("EnableAutoDownload", EnableAutoDownload);
    ProfileInt("DownloadPeriod", DownloadPeriod);
    ProfileInt("EnableCleanup", EnableCleanup);
    ProfileInt("CleanUpPeriod", CleanUpPeriod);
    ProfileInt("HoldingDays", HoldingDays);
    AutoRun = IsAutoRunEnabled() ? 1 : 0;
    ProfileInt("MsgEnable", MsgEnable);
    ProfileInt("UseProxy", UseProxy);
    ProfileString("ProxyServerName", ProxyInfo.ProxyServerName);
    ProfileString("ProxyUserName", ProxyInfo.ProxyUserName);
    ProfileInt("Authenticate", ProxyInfo.Authenticate);
    ReadPassword(legacyPassword);
    ProfileInt("ProxyServerPort", ProxyInfo.ProxyServerPort);

    ClampValues();
    ApplyPlayerConfig();
    return fileRead;
}

void CClientConfig::ReadPassword(const std::optional<QString>& filePassword)
{
    const std::optional<QString> legacy = port::RegistryKey(ProfileKey()).ReadString(Text(LEGACY_PASSWORD_ENTRY));
    if (legacy) {
        // The old scrambled form in the profile: read once, then kept in the Secret Service only.
        QString password;
        DecodePasswordHex(ProxyInfo.ProxyUserName, *legacy, password);
        ProxyInfo.ProxyUserPassword = password;
        SavePassword();
        return;
    }
    // The file's old form counts once, while the service holds no password; never after the
    // user changed or cleared it.
    int fileMoved = 0;
    ProfileInt(LEGACY_PASSWORD_MOVED, fileMoved);
    if (fileMoved != 0)
        m_legacyUserHex.clear();
    const std::optional<QString> fromFile = fileMoved != 0 ? std::nullopt : filePassword;
    QString password;
    switch (m_secretStore->Lookup(ProxyPasswordAttributes(ProxyInfo.ProxyUserName), password)) {
    case port::SecretStatus::Ok:
        ProxyInfo.ProxyUserPassword = password;
        m_secretKnown = true;
        m_secretHeld = password;
        m_secretUser = ProxyInfo.ProxyUserName;
        break;
    case port::SecretStatus::NotFound:
        m_secretKnown = true;
        m_secretHeld.clear();
        m_secretUser = ProxyInfo.ProxyUserName;
        ProxyInfo.ProxyUserPassword = fromFile.value_or(QString());
        if (fromFile)
            SavePassword();
        break;
    case port::SecretStatus::Unavailable:
        m_secretKnown = false;
        m_secretUnread = true;
        if (fromFile)
            ProxyInfo.ProxyUserPassword = *fromFile;
        m_passwordUnread = ProxyInfo.ProxyUserPassword;
        TraceCall(__FILE__, __LINE__, "Configuration: no Secret Service, the proxy password is not read");
        return;
    }
    if (fromFile && SecretHoldsPassword())
        MarkFilePasswordMoved();
}

bool CClientConfig::SecretHoldsPassword() const
{
    return m_secretKnown && m_secretHeld == ProxyInfo.ProxyUserPassword && m_secretUser == ProxyInfo.ProxyUserName;
}

void CClientConfig::MarkFilePasswordMoved()
{
    m_legacyUserHex.clear();
    if (!port::WriteProfileInt(ProfileKey(), {}, Text(LEGACY_PASSWORD_MOVED), 1))
        TraceCall(__FILE__, __LINE__, "Configuration: the profile %s not saved", ProfileKey());
}

// The password goes to the Secret Service; the profile's old form goes once the service holds it.
void CClientConfig::SavePassword()
{
    const QString& password = ProxyInfo.ProxyUserPassword;
    const QString& user = ProxyInfo.ProxyUserName;
    // Unchanged since a load that could not read the service: what it holds may be newer.
    if (!m_secretKnown && m_secretUnread && password == m_passwordUnread)
        return;
    if (!m_secretKnown || password != m_secretHeld || user != m_secretUser) {
        const port::SecretStatus status = password.isEmpty()
            ? m_secretStore->Clear(ProxyPasswordAttributes(user))
            : m_secretStore->Store(ProxyPasswordAttributes(user), Text(SECRET_PROXY_LABEL), password);
        if (status != port::SecretStatus::Ok) {
            TraceCall(__FILE__, __LINE__,
                      "Configuration: no Secret Service, the proxy password is kept for this run only");
            return;
        }
        m_secretKnown = true;
        m_secretHeld = password;
        m_secretUser = user;
        // The file's old form is outdated by what the service now holds.
        if (!m_legacyUserHex.isEmpty())
            MarkFilePasswordMoved();
    }
    port::RegistryKey profile(ProfileKey());
    if (profile.HasValue(Text(LEGACY_PASSWORD_ENTRY)))
        profile.DeleteValue(Text(LEGACY_PASSWORD_ENTRY));
}

void CClientConfig::ClampValues()
{
    Clamp("MaxTaskNo", MaxTaskNo, MIN_MAX_TASK_NO, INT_MAX);
    Clamp("DownloadPeriod", DownloadPeriod, MIN_TIMER_PERIOD_SECONDS, MAX_TIMER_PERIOD_SECONDS);
    Clamp("CleanUpPeriod", CleanUpPeriod, MIN_TIMER_PERIOD_SECONDS, MAX_TIMER_PERIOD_SECONDS);
    Clamp("HoldingDays", HoldingDays, MIN_HOLDING_DAYS, INT_MAX);
}

bool CClientConfig::Save(QString* error)
{
    QStringList failed;
    const auto fail = [&failed](const QString& path) { failed << DescribeWriteFailure(path); };
    // The password first: the user's file keeps its old form until the Secret Service holds it.
    SavePassword();
    if (const QString notSaved = SaveUserFile(); !notSaved.isEmpty())
        fail(notSaved);

    const QString sharedFile = port::RegistryKey(Text(SHARED_PATH_KEY)).FileName();
    if (SetSharedPath(Text(SHARED_CACHE_PATH), MyCachePath) != 0)
        fail(FileExists(MyCachePath) ? sharedFile : MyCachePath);
    if (SetSharedPath(Text(SHARED_SAVE_PATH), MyPaperPath) != 0)
        fail(FileExists(MyPaperPath) ? sharedFile : MyPaperPath);

    // One write of the profile file for all its values.
    port::RegistryKey profile(ProfileKey());
    WriteProfileInt(profile, "MaxTaskNo", MaxTaskNo);
    WriteProfileInt(profile, "EnableAutoDownload", EnableAutoDownload);
    WriteProfileInt(profile, "DownloadPeriod", DownloadPeriod);
    WriteProfileInt(profile, "EnableCleanup", EnableCleanup);
    WriteProfileInt(profile, "CleanUpPeriod", CleanUpPeriod);
    WriteProfileInt(profile, "HoldingDays", HoldingDays);
    if (!SetAutoRun(AutoRun != 0))
        fail(port::AutostartFilePath());
    WriteProfileInt(profile, "MsgEnable", MsgEnable);
    WriteProfileInt(profile, "UseProxy", UseProxy);
    WriteProfileString(profile, "ProxyServerName", ProxyInfo.ProxyServerName);
    WriteProfileString(profile, "ProxyUserName", ProxyInfo.ProxyUserName);
    WriteProfileInt(profile, "Authenticate", ProxyInfo.Authenticate);
    WriteProfileInt(profile, "ProxyServerPort", ProxyInfo.ProxyServerPort);

    if (!profile.Flush()) {
        TraceCall(__FILE__, __LINE__, "Configuration: the profile %s not saved", profile.FileName());
        fail(profile.FileName());
    }

    ApplyPlayerConfig();
    if (error)
        *error = failed.join(u'\n');
    return failed.isEmpty();
}

QString CClientConfig::SaveUserFile()
{
    // The per-user copy keeps whatever it holds; the save replaces only what the client writes
    // and copies nothing of the installed file, whose later changes so reach every element the
    // user did not set. A user's file that does not read is left for the user to mend.
    const QString writePath = port::UserDataFile(Text(CONFIG_FILE_NAME));
    port::XmlNode config;
    if (!writePath.isEmpty() && QFileInfo::exists(writePath)) {
        config = ReadConfigNode(writePath);
        if (config.IsNull()) {
            TraceCall(__FILE__, __LINE__, "Configuration: %s cannot be read, left unchanged", writePath);
            return {};
        }
    } else {
        const port::XmlDocument start = LoadXmlString(Text(CONFIG_START_TEXT));
        config = start.IsNull() ? port::XmlNode() : SelectFirstNode(Text(CONFIG_NODE_XPATH), start);
    }
    if (!config.IsNull()) {
        SetChildInt(config, QStringLiteral("WndWidth"), WndWidth);
        SetChildInt(config, QStringLiteral("WndHeight"), WndHeight);
        if (!m_legacyUserHex.isEmpty()) {
            SetChildText(config, QStringLiteral("ProxyUserName"), m_legacyUserName);
            SetChildText(config, Text(LEGACY_PASSWORD_ENTRY), m_legacyUserHex);
        } else {
            RemoveChildByXPath(config, Text(LEGACY_PASSWORD_ENTRY)); // an old form that no longer counts
        }
    }
    if (!writePath.isEmpty() && !config.IsNull() && SaveXmlFile(config.OwnerDocument(), writePath))
        return {};
    // Without a folder for it, the file is named where it belongs.
    const QString wanted = writePath.isEmpty()
        ? port::DataHome() + u'/' + QLatin1String(port::kUserDataSubPath) + Text(CONFIG_FILE_NAME)
        : writePath;
    TraceCall(__FILE__, __LINE__, "Configuration: %s not saved", wanted);
    return wanted;
}

bool CClientConfig::ResetFromFile()
{
    const ConfigReader file = ReadConfigFiles();
    if (file.IsEmpty()) {
        TraceCall(__FILE__, __LINE__, "Configuration: no readable %s, settings unchanged", CONFIG_FILE_NAME);
        return false;
    }
    // The password stays: the Secret Service holds the user's own.
    ReadUserSettings(file, *this);
    file.Int("AutoRun", AutoRun, FILE_MISSING_AUTORUN);
    ClampValues();
    return true;
}

void CClientConfig::ApplyPlayerConfig()
{
    PassPlayerConfig(MyPaperPath, MyCachePath, MaxTaskNo);
}
