// labels: core
// The client configuration: defaults, "zqnclient.conf", the shared folders, the profile, the
// autostart entry, the proxy password store and the player configuration plugin.

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPluginLoader>
#include <QStringList>

#include <gtest/gtest.h>

#include "client/core/ClientConfig.h"
#include "client/core/PasswordScrambler.h"
#include "port/Registry.h"
#include "port/XmlDom.h"
#include "tests/core/ConfigSandbox.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/support/TestEnv.h"

namespace {

// The Chinese-for-China locale selects a localised default folder name. The US locale is the
// default for MakeConfig.
const QLocale kChina(QLocale::Chinese, QLocale::China);
const QLocale kUnitedStates(QLocale::English, QLocale::UnitedStates);

// Wraps raw element text into a full configuration file. Callers pass XML fragments, so values are
// inserted unescaped.
QString ConfText(const QString& configChildren)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><config>%1</config></root>").arg(configChildren);
}

class ClientConfigTest : public ConfigSandbox {
protected:
    // Every configuration gets its own FakeSecretStore over the shared m_secrets. Tests can then
    // seed passwords, count writes and see what several successive configurations stored.
    std::unique_ptr<CClientConfig> MakeConfig(const QLocale& locale = kUnitedStates)
    {
        CClientConfig::Options options;
        options.locale = locale;
        options.secretStore = std::make_unique<FakeSecretStore>(m_secrets);
        return std::make_unique<CClientConfig>(std::move(options));
    }

    // Replaces the user's copy of the configuration file with the text in UTF-8.
    void WriteUserConf(const QString& text) { WriteFile(UserConfFile(), text.toUtf8()); }
    QString Shared(const char* name) const
    {
        // A missing shared value reads as an empty string, which never equals the real paths
        // compared against it.
        return port::RegistryKey(QString::fromLatin1(SHARED_PATH_KEY)).ReadString(QString::fromLatin1(name)).value_or(QString());
    }
    static void SetProfileInt(const char* entry, int value)
    {
        // Profile values go under the client's profile key with an empty section argument, the
        // same place the configuration reads them from.
        port::WriteProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, QString::fromLatin1(entry), value);
    }
    static void SetProfileString(const char* entry, const QString& value)
    {
        port::WriteProfileString(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, QString::fromLatin1(entry), value);
    }
    static std::optional<QString> Profile(const char* entry)
    {
        // Returns nullopt for an absent entry, so EXPECT_FALSE(Profile(...)) checks that an entry
        // was removed or never written.
        return port::RegistryKey(QString::fromLatin1(CLIENT_PROFILE_KEY)).ReadString(QString::fromLatin1(entry));
    }

    // A shared pointer, so the stored items outlive configurations destroyed at the end of a
    // scope. Their destructors still write to it.
    std::shared_ptr<FakeSecrets> m_secrets = std::make_shared<FakeSecrets>();
};

TEST_F(ClientConfigTest, WithoutAFileTheDefaultsStandAndLoadReportsIt)
{
    // The sandbox holds no program or user file, so every value comes from the built-in defaults.
    auto config = MakeConfig();
    const QString program = ProgramFolder();
    EXPECT_EQ(config->OnePaperBrowTmpl, program + "PaperBrower.xsl");
    EXPECT_EQ(config->FulPaperBrowTmpl, program + "FullPaperBrower.xsl");
    EXPECT_EQ(config->PlatformXml, program + "server.xml");
    EXPECT_EQ(config->Navigation, program + "resource/Navigation.htm");
    EXPECT_TRUE(config->ServerUrl.startsWith("http://"));
    EXPECT_TRUE(config->ServerUrl.endsWith("/requestMessage.aspx?version="));
    EXPECT_EQ(config->UpgradeParam, QStringLiteral("/p Orvik Zuzaro GBK:Lumapost /t 览讯通 /b"));
    // Pairs of actual and expected values. The row index in a failure message names the failing
    // field.
    const std::pair<int, int> ints[] = {
        {config->WndWidth, 800}, {config->WndHeight, 600}, {config->BorderHorizon, 5}, {config->BorderVertical, 5},
        {config->ShowWebToolbar, 1}, {config->MainNavigateHeight, 65}, {config->SubNavigateHeight, 27},
        {config->MaxTaskNo, 3}, {config->EnableAutoDownload, 1}, {config->DownloadPeriod, 1800},
        {config->EnableCleanup, 1}, {config->CleanUpPeriod, 7200}, {config->HoldingDays, 30}, {config->P2PEnable, 0},
        {config->UseProxy, 0}, {config->MsgEnable, 0}, {config->AutoRun, 0}, {config->m_bQuietDownloadList, 0},
        {config->ProxyInfo.ProxyServerPort, 80}, {config->ProxyInfo.Authenticate, 0},
    };
    for (std::size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(ints[i].first, ints[i].second) << "row " << i;
    EXPECT_EQ(config->MainBorder1Color, 0xEBB886u);
    EXPECT_EQ(config->MainBorder2Color, 0xFBF7EAu);
    EXPECT_EQ(config->MainBorderColor, 0xF3D6AEu);
    EXPECT_TRUE(config->CopyFileExtName.isEmpty());
    EXPECT_TRUE(config->HelpUrl.isEmpty());
    EXPECT_TRUE(config->ProxyInfo.ProxyServerName.isEmpty());
    EXPECT_TRUE(config->ProxyInfo.ProxyUserPassword.isEmpty());
    // Load reports false because no file was read, though the defaults above are all in place.
    EXPECT_FALSE(config->Load());
}

struct LocaleCase {
    QLocale locale;
    const char* papers;
    const char* cache;
};

TEST_F(ClientConfigTest, MissingSharedValuesAreCreatedFromTheLocaleDefault)
{
    // Only Chinese for China gives the localised folder name. Chinese for Taiwan gets the English
    // name, like the US locale.
    const LocaleCase cases[] = {
        {kChina, "我的报刊/MyPapers", "我的报刊/DnloadCache"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "My Newspapers/MyPapers", "My Newspapers/DnloadCache"},
        {kUnitedStates, "My Newspapers/MyPapers", "My Newspapers/DnloadCache"},
    };
    for (const LocaleCase& row : cases) {
        SCOPED_TRACE(row.locale.name().toStdString());
        // Deleting the shared key before each row makes the configuration create both values again
        // instead of reusing the previous row's.
        port::RegistryKey(QString::fromLatin1(SHARED_PATH_KEY)).DeleteKey();
        const QString papers = Documents() + u'/' + QString::fromUtf8(row.papers);
        const QString cache = Documents() + u'/' + QString::fromUtf8(row.cache);

        auto config = MakeConfig(row.locale);
        EXPECT_EQ(config->MyPaperPath, papers);
        EXPECT_EQ(config->MyCachePath, cache);
        EXPECT_EQ(Shared("SavePath"), papers);
        EXPECT_EQ(Shared("CachePath"), cache);
        // The folders are created on disk, not only recorded.
        EXPECT_TRUE(QFileInfo(papers).isDir());
        EXPECT_TRUE(QFileInfo(cache).isDir());
        QString taskFile;
        // The download task file lives in the cache folder derived from the same locale.
        EXPECT_TRUE(GetTaskInfoFilePath(taskFile, row.locale));
        EXPECT_EQ(taskFile, cache + "/TaskInfo.xml");
    }
}

TEST_F(ClientConfigTest, SharedValuesDecideTheFoldersAndTheSaveWritesThemBack)
{
    const QString papers = m_dir.filePath("shared/papers");
    const QString cache = m_dir.filePath("shared/cache");
    port::RegistryKey shared(QString::fromLatin1(SHARED_PATH_KEY));
    shared.WriteString(u"SavePath", papers);
    // The trailing slash on the stored cache path is stripped when read, as the MyCachePath check
    // below shows.
    shared.WriteString(u"CachePath", cache + u'/');
    WriteUserConf(ConfText("<MyPaperPath>" + m_dir.filePath("from-file") + "</MyPaperPath>"));

    auto config = MakeConfig();
    EXPECT_EQ(config->MyPaperPath, papers) << "an existing SavePath replaces the file's folder";
    EXPECT_EQ(config->MyCachePath, cache);
    EXPECT_TRUE(QFileInfo(papers).isDir());
    // The folder named by the file is never created, because the shared value wins.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("from-file")));

    config->MyPaperPath = m_dir.filePath("moved/papers");
    // Save writes the changed folder back to the shared key.
    config->Save();
    EXPECT_EQ(Shared("SavePath"), m_dir.filePath("moved/papers"));
    // SetSharedPath returns 1 when the folder cannot be made, here because its parent is a regular
    // file. The stored value stays as it was.
    EXPECT_EQ(SetSharedPath("SavePath", ProfileFile() + "/below-a-file"), 1) << "a folder that cannot be made";
    EXPECT_EQ(Shared("SavePath"), m_dir.filePath("moved/papers"));
}

// Each store of the save made unwritable (a folder where its file belongs, a file where its folder
// belongs): the save reports the failure with the path and the system's reason, and still writes
// the other stores.
TEST_F(ClientConfigTest, AFailedWriteOfAnyStoreFailsTheSaveWithTheSystemsReason)
{
    auto config = MakeConfig();
    // AutoRun is saved first so the autostart file exists and can be blocked like the other
    // stores.
    config->AutoRun = 1;
    ASSERT_TRUE(config->Save());
    struct Case {
        QString file;
        bool blockFolder; // a file where the folder belongs, else a folder where the file belongs
        int error;
    };
    // Three stores are blocked by a folder at their file path, giving EISDIR. The user file is
    // blocked by a regular file where its folder belongs, giving ENOTDIR.
    const Case cases[] = {
        {ProfileFile(), false, EISDIR},
        {SharedFile(), false, EISDIR},
        {AutostartFile(), false, EISDIR},
        {UserConfFile(), true, ENOTDIR},
    };
    // Removes a file or a whole folder at path and reports whether anything is left there.
    const auto clear = [](const QString& path) {
        QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        return !QFileInfo::exists(path);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // When the folder is blocked, the obstacle goes at the file's parent directory; otherwise
        // at the file path itself.
        const QString blocked = c.blockFolder ? QFileInfo(c.file).absolutePath() : c.file;
        ASSERT_TRUE(clear(blocked));
        if (c.blockFolder)
            WriteFile(blocked, "x");
        else
            ASSERT_TRUE(QDir().mkpath(blocked));
        // A changed value, so the save has something to write to every store.
        config->MaxTaskNo = 5;
        QString error;
        EXPECT_FALSE(config->Save(&error));
        EXPECT_TRUE(error.contains(c.file)) << error.toStdString();
        // The error text carries the system's message for the expected errno, converted from the
        // local encoding.
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(c.error)))) << error.toStdString();
        // When the profile is not the blocked store, it was still written: one failing store does
        // not stop the others.
        if (c.file != ProfileFile()) {
            EXPECT_EQ(port::GetProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, u"MaxTaskNo", -1), 5);
        }
        // With the obstacle removed, a new save succeeds and recreates the file, so the next row
        // starts from a working state.
        ASSERT_TRUE(clear(blocked));
        config->MaxTaskNo = 3;
        EXPECT_TRUE(config->Save());
        EXPECT_TRUE(QFileInfo(c.file).isFile());
    }
}

TEST_F(ClientConfigTest, ARelativeSharedValueCountsAsInvalid)
{
    port::RegistryKey shared(QString::fromLatin1(SHARED_PATH_KEY));
    // Two relative paths, one plain and one starting with a dot.
    shared.WriteString(u"SavePath", u"papers");
    shared.WriteString(u"CachePath", u"./cache");
    shared.Flush();
    auto config = MakeConfig();
    // Both relative values give way to the US locale defaults, and the default is written back
    // over the shared value.
    EXPECT_EQ(config->MyPaperPath, Documents() + "/My Newspapers/MyPapers");
    EXPECT_EQ(config->MyCachePath, Documents() + "/My Newspapers/DnloadCache");
    EXPECT_EQ(Shared("SavePath"), config->MyPaperPath);
}

TEST_F(ClientConfigTest, FileValuesReplaceTheDefaults)
{
    // The test data file becomes the installed program configuration. No user copy exists.
    WriteFile(ProgramConfFile(), ReadFile(testsupport::DataFile("config/zqnclient.conf")));
    auto config = MakeConfig();
    const QString program = ProgramFolder();
    // A relative path from the file is resolved against the program folder. An absolute one, like
    // FulPaperBrowTmpl's, is kept as written.
    EXPECT_EQ(config->OnePaperBrowTmpl, program + "xsl/One.xsl");
    EXPECT_EQ(config->FulPaperBrowTmpl, QStringLiteral("/opt/tmpl/Full.xsl"));
    EXPECT_EQ(config->PlatformXml, program + "servers.xml");
    EXPECT_EQ(config->Navigation, program + "res/Nav.htm");
    EXPECT_EQ(config->ServerUrl, QStringLiteral("http://msg.test/requestMessage.aspx?version="));
    EXPECT_EQ(config->HelpUrl, QStringLiteral("http://help.test/index.htm"));
    EXPECT_EQ(config->CopyFileExtName, QStringLiteral("pdf;txt"));
    EXPECT_EQ(config->UpgradeParam, QStringLiteral("/p test"));
    EXPECT_EQ(config->ProxyInfo.ProxyServerName, QStringLiteral("proxy.test"));
    EXPECT_EQ(config->ProxyInfo.ProxyUserName, QStringLiteral("anna"));
    const std::pair<int, int> ints[] = {
        {config->MaxTaskNo, 5}, {config->EnableAutoDownload, 0}, {config->DownloadPeriod, 900},
        {config->EnableCleanup, 0}, {config->CleanUpPeriod, 3600}, {config->HoldingDays, 7}, {config->UseProxy, 1},
        {config->P2PEnable, 1}, {config->MsgEnable, 1}, {config->ProxyInfo.ProxyServerPort, 3128},
        {config->ProxyInfo.Authenticate, 0}, {config->WndWidth, 1024}, {config->WndHeight, 700},
        {config->MainNavigateHeight, 70}, {config->SubNavigateHeight, 30}, {config->BorderHorizon, 3},
        {config->BorderVertical, 4}, {config->ShowWebToolbar, 0},
    };
    for (std::size_t i = 0; i < std::size(ints); ++i)
        EXPECT_EQ(ints[i].first, ints[i].second) << "row " << i;
    // Colour values from the file replace the defaults.
    EXPECT_EQ(config->MainBorderColor, 0xFFFFFFu);
    EXPECT_EQ(config->MainBorder1Color, 0xFFu);
    EXPECT_EQ(config->MainBorder2Color, 0xFF00u);
    // Load reports true now that a file was read.
    EXPECT_TRUE(config->Load());
}

struct TextCase {
    const char* conf; // children of <config>
    int expected;
};

TEST_F(ClientConfigTest, IntegersReadTheirLeadingNumber)
{
    // "12abc" reads as 12 and "abc" as 0. An empty or missing element leaves the default of 800. A
    // leading space and a minus sign are accepted, so " -7" gives -7.
    const TextCase cases[] = {
        {"<WndWidth>12abc</WndWidth>", 12}, {"<WndWidth>abc</WndWidth>", 0}, {"<WndWidth></WndWidth>", 800},
        {"<WndWidth> -7</WndWidth>", -7},   {"", 800},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.conf);
        WriteUserConf(ConfText(QString::fromUtf8(row.conf)));
        // Built without setting a locale, unlike MakeConfig; only the secret store is given.
        CClientConfig::Options options;
        options.secretStore = std::make_unique<FakeSecretStore>(m_secrets);
        CClientConfig config(std::move(options));
        EXPECT_EQ(config.WndWidth, row.expected);
        config.WndWidth = 800; // what the destructor saves does not matter to the next row
    }
}

TEST_F(ClientConfigTest, AFileWithoutAuthenticateAsksForAProxyLogin)
{
    // A user file without Authenticate gives 1, unlike the 0 seen when there is no file at all.
    const TextCase cases[] = {
        {"", 1},
        {"<Authenticate>0</Authenticate>", 0},
        {"<Authenticate></Authenticate>", 0}, // empty: the default stands
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.conf);
        // The profile is removed on each row, so nothing saved by the previous row's destructor
        // can override the file.
        QFile::remove(ProfileFile());
        WriteUserConf(ConfText(QString::fromUtf8(row.conf)));
        EXPECT_EQ(MakeConfig()->ProxyInfo.Authenticate, row.expected);
    }
}

TEST_F(ClientConfigTest, ProfileValuesOverrideTheFileAndMissingOnesKeepIt)
{
    // The file sets four values. The profile overrides one of them, MaxTaskNo and ProxyServerName,
    // and adds three of its own.
    WriteUserConf(ConfText("<MaxTaskNo>5</MaxTaskNo><EnableCleanup>0</EnableCleanup>"
                           "<ProxyServerName>file.proxy</ProxyServerName><ProxyServerPort>8080</ProxyServerPort>"));
    SetProfileInt("MaxTaskNo", 9);
    SetProfileInt("DownloadPeriod", 600);
    SetProfileInt("UseProxy", 1);
    SetProfileInt("MsgEnable", 1);
    SetProfileString("ProxyServerName", "profile.proxy");

    auto config = MakeConfig();
    EXPECT_EQ(config->MaxTaskNo, 9);
    EXPECT_EQ(config->DownloadPeriod, 600);
    EXPECT_EQ(config->UseProxy, 1);
    EXPECT_EQ(config->MsgEnable, 1);
    EXPECT_EQ(config->ProxyInfo.ProxyServerName, QStringLiteral("profile.proxy"));
    EXPECT_EQ(config->EnableCleanup, 0) << "no profile value: the file's";
    EXPECT_EQ(config->ProxyInfo.ProxyServerPort, 8080);
    // Set by neither store, so the default remains.
    EXPECT_EQ(config->HoldingDays, 30);
}

struct ClampCase {
    const char* key;
    const char* text;
    int expected;
};

TEST_F(ClientConfigTest, LimitsAndPeriodsAreClampedToWhatTheProgramCanUse)
{
    // MaxTaskNo has a floor of 0 and passes 8 unchanged. DownloadPeriod and CleanUpPeriod have a
    // floor of 60 and a ceiling of 2147483, which is 2147483647 / 1000 rounded down. HoldingDays
    // has a floor of 0.
    const ClampCase cases[] = {
        {"MaxTaskNo", "0", 0},
        {"MaxTaskNo", "-3", 0},
        {"MaxTaskNo", "8", 8},
        {"DownloadPeriod", "0", 60},
        {"DownloadPeriod", "-1800", 60},
        {"DownloadPeriod", "2147483647", 2147483},
        {"DownloadPeriod", "61", 61},
        {"CleanUpPeriod", "59", 60},
        {"CleanUpPeriod", "99999999", 2147483},
        {"HoldingDays", "-1", 0},
        {"HoldingDays", "0", 0},
    };
    for (const ClampCase& row : cases) {
        SCOPED_TRACE(std::string(row.key) + "=" + row.text);
        // No profile is left from a previous row, so only the file's value is read.
        QFile::remove(ProfileFile());
        const QString key = QString::fromLatin1(row.key);
        WriteUserConf(ConfText("<" + key + ">" + row.text + "</" + key + ">"));
        auto config = MakeConfig();
        // Maps each element name to its field, so one row table covers all four limits.
        const std::map<QString, int> values{{"MaxTaskNo", config->MaxTaskNo},
                                            {"DownloadPeriod", config->DownloadPeriod},
                                            {"CleanUpPeriod", config->CleanUpPeriod},
                                            {"HoldingDays", config->HoldingDays}};
        EXPECT_EQ(values.at(key), row.expected);
    }
    // A profile value is clamped as well.
    QFile::remove(ProfileFile());
    // Both files are gone, so the value comes from the profile alone.
    QFile::remove(UserConfFile());
    SetProfileInt("CleanUpPeriod", -1);
    EXPECT_EQ(MakeConfig()->CleanUpPeriod, 60);
}

// Every element of a document below root, with its text, one a line in document order.
std::string Elements(const QByteArray& xml)
{
    QStringList elements;
    // The XPath union takes the children of root and the children of any config element. A config
    // element is listed by name only, without its text.
    for (const port::XmlNode& node : port::XmlDocument::ParseBytes(xml).SelectNodes(u"/root/*|//config/*"))
        elements << node.Name() + u'=' + (node.Name() == u"config" ? QString() : node.Text());
    return elements.join(u'\n').toStdString();
}

TEST_F(ClientConfigTest, AUsersCopyEditedByHandKeepsEverythingButTheWindowSizeThroughStartsAndExits)
{
    // An installed file whose values must never show up in the saved user copy, nor override the
    // user's own.
    WriteFile(ProgramConfFile(), ConfText("<ServerUrl>http://installed.test/</ServerUrl><PlatformXml>/opt/installed.xml"
                                          "</PlatformXml><AutoRun>1</AutoRun>").toUtf8());
    // The user's copy is the test data file, which carries a hand-written comment.
    const QByteArray mine = ReadFile(testsupport::DataFile("config/zqnclient.conf"));
    WriteUserConf(QString::fromUtf8(mine));
    // The window size is written as the last elements of config.
    const std::string expected = QString::fromStdString(Elements(mine))
                                     .remove("WndWidth=1024\n")
                                     .remove("WndHeight=700\n")
                                     .replace("\nnotes=", "\nWndWidth=1600\nWndHeight=800\nnotes=")
                                     .toStdString();

    // The first run's save, compared byte for byte with the second run's.
    QByteArray firstSave;
    // The second start reads the file the first exit wrote and must write it back unchanged.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        {
            auto config = MakeConfig();
            // The user's values are in force, not the installed file's.
            EXPECT_EQ(config->ServerUrl.toStdString(), "http://msg.test/requestMessage.aspx?version=");
            EXPECT_EQ(config->PlatformXml.toStdString(), (ProgramFolder() + "servers.xml").toStdString());
            config->WndWidth = 1600;
            config->WndHeight = 800;
        }
        // The destructor at the closing brace wrote this file.
        const QByteArray saved = ReadFile(UserConfFile());
        EXPECT_EQ(Elements(saved), expected) << "nothing of the installed file";
        EXPECT_TRUE(saved.contains("<!-- edited by hand -->"));
        if (start == 1)
            firstSave = saved;
        else
            EXPECT_EQ(saved, firstSave) << "a save of the same values changes nothing";
    }
    EXPECT_EQ(MakeConfig()->WndWidth, 1600);
}

TEST_F(ClientConfigTest, AnAdministratorsLaterChangeReachesAUserWhoAlreadySaved)
{
    // Two successive versions of the installed file, each read by a fresh configuration.
    const struct {
        QString serverUrl, helpUrl, extensions;
    } installed[] = {{"http://first.test/", "http://help.test/1", ".a"}, {"http://second.test/", "http://help.test/2", ".b"}};
    // A user without a copy of their own, and one whose copy names their own publisher list.
    for (const bool ownCopy : {false, true}) {
        SCOPED_TRACE(ownCopy ? "own copy" : "no copy");
        // Each pass starts without a user copy. The second pass then writes one that sets only
        // ServerUrl and PlatformXml.
        QFile::remove(UserConfFile());
        if (ownCopy)
            WriteUserConf(ConfText("<ServerUrl>http://mine.test/</ServerUrl><PlatformXml>/home/me/servers.xml</PlatformXml>"));
        for (const auto& now : installed) {
            // The installed file changes on every iteration, while the user file written by the
            // previous exit stays.
            WriteFile(ProgramConfFile(), ConfText("<ServerUrl>" + now.serverUrl + "</ServerUrl><HelpUrl>" + now.helpUrl
                                                  + "</HelpUrl><CopyFileExtName>" + now.extensions
                                                  + "</CopyFileExtName><WndWidth>500</WndWidth>").toUtf8());
            auto config = MakeConfig();
            // The user's own ServerUrl wins. Without one, the current installed value is read, not
            // a value saved earlier.
            EXPECT_EQ(config->ServerUrl.toStdString(), ownCopy ? "http://mine.test/" : now.serverUrl.toStdString());
            // The installed file names no PlatformXml, so without a user copy the default
            // server.xml in the program folder is used.
            EXPECT_EQ(config->PlatformXml.toStdString(),
                      ownCopy ? "/home/me/servers.xml" : (ProgramFolder() + "server.xml").toStdString());
            // HelpUrl and CopyFileExtName follow the current installed file in both passes.
            EXPECT_EQ(config->HelpUrl.toStdString(), now.helpUrl.toStdString());
            EXPECT_EQ(config->CopyFileExtName.toStdString(), now.extensions.toStdString());
            // The first configuration of each pass takes the installed 500. It then exits with
            // 900, and that saved value beats the installed one on the next iteration.
            EXPECT_EQ(config->WndWidth, &now == installed ? 500 : 900) << "what the client wrote stays the user's";
            config->WndWidth = 900;
        }
        EXPECT_FALSE(ReadFile(UserConfFile()).contains("HelpUrl")) << "nothing of the installed file is copied";
    }
}

TEST_F(ClientConfigTest, DeletingTheFileKeepsTheProfileAndTheAutostartEntry)
{
    // The file's MaxTaskNo of 2 is replaced before exit, so the exit save holds 7.
    WriteUserConf(ConfText("<MaxTaskNo>2</MaxTaskNo>"));
    {
        auto config = MakeConfig();
        config->MaxTaskNo = 7;
        config->HoldingDays = 12;
        config->AutoRun = 1;
        config->ProxyInfo.ProxyServerName = "kept.proxy";
    }
    // Saving with AutoRun 1 created the autostart entry.
    ASSERT_TRUE(QFileInfo::exists(AutostartFile()));
    // Only the user file is removed; the profile and the autostart entry remain.
    ASSERT_TRUE(QFile::remove(UserConfFile()));
    {
        auto config = MakeConfig();
        // Load fails without the file, yet the values below still come from the profile and the
        // autostart entry.
        EXPECT_FALSE(config->Load());
        EXPECT_EQ(config->MaxTaskNo, 7);
        EXPECT_EQ(config->HoldingDays, 12);
        EXPECT_EQ(config->AutoRun, 1);
        EXPECT_EQ(config->ProxyInfo.ProxyServerName, QStringLiteral("kept.proxy"));
    }
    // Profile values are read back as text.
    EXPECT_EQ(Profile("MaxTaskNo"), QStringLiteral("7"));
    EXPECT_EQ(Profile("ProxyServerName"), QStringLiteral("kept.proxy"));
    EXPECT_TRUE(QFileInfo::exists(AutostartFile()));
}

TEST_F(ClientConfigTest, AnAutostartEntryTheDesktopTurnedOffReadsAsOffAndTheSaveLeavesIt)
{
    {
        auto config = MakeConfig();
        config->AutoRun = 1;
    }
    // The entry as the configuration wrote it with AutoRun on.
    const QByteArray enabled = ReadFile(AutostartFile());
    ASSERT_FALSE(enabled.isEmpty());
    // Two desktop entry keys that disable an autostart entry, each appended to the enabled entry
    // in turn.
    for (const QByteArray& off : {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        WriteFile(AutostartFile(), enabled + off);
        {
            auto config = MakeConfig();
            EXPECT_EQ(config->AutoRun, 0) << off.constData();
        }
        EXPECT_EQ(ReadFile(AutostartFile()), enabled + off) << "the exit save does not turn it back on";
    }
}

TEST_F(ClientConfigTest, AnUnreadableUserFileIsLeftAsItIsAndTheProfileStillCounts)
{
    // An unterminated document, then a well-formed one with no config element. Both fail to load.
    const QByteArray broken = "<?xml version=\"1.0\"?>\n<root><config><MaxTaskNo>4</MaxTaskNo>";
    const QByteArray noConfig = "<root><settings><MaxTaskNo>4</MaxTaskNo></settings></root>";
    for (const QByteArray& text : {broken, noConfig}) {
        SCOPED_TRACE(text.toStdString());
        WriteFile(UserConfFile(), text);
        // The profile value applies even when the file cannot be read.
        SetProfileInt("MaxTaskNo", 6);
        {
            auto config = MakeConfig();
            EXPECT_FALSE(config->Load());
            EXPECT_EQ(config->MaxTaskNo, 6);
            // ResetFromFile fails as well and keeps the profile's value.
            EXPECT_FALSE(config->ResetFromFile());
            EXPECT_EQ(config->MaxTaskNo, 6);
        }
        // Neither the load nor the exit save rewrote the unreadable file.
        EXPECT_EQ(ReadFile(UserConfFile()), text);
    }
}

TEST_F(ClientConfigTest, ResetFromFileTakesTheUserSettingsAndAutoRunFromTheFileOnly)
{
    // File values that differ from both the profile and the missing autostart entry.
    WriteUserConf(ConfText("<MaxTaskNo>4</MaxTaskNo><AutoRun>1</AutoRun><WndWidth>1000</WndWidth>"
                           "<ProxyServerName>file.proxy</ProxyServerName>"));
    SetProfileInt("MaxTaskNo", 9);
    SetProfileString("ProxyServerName", "profile.proxy");
    auto config = MakeConfig();
    ASSERT_EQ(config->MaxTaskNo, 9);
    ASSERT_EQ(config->AutoRun, 0) << "Load takes AutoRun from the autostart entry";
    // A window size changed in memory, to show that ResetFromFile leaves it alone.
    config->WndWidth = 1200;

    // The reset takes MaxTaskNo, AutoRun and the proxy server from the file, over both the profile
    // and the autostart entry.
    EXPECT_TRUE(config->ResetFromFile());
    EXPECT_EQ(config->MaxTaskNo, 4);
    EXPECT_EQ(config->AutoRun, 1);
    EXPECT_EQ(config->ProxyInfo.ProxyServerName, QStringLiteral("file.proxy"));
    EXPECT_EQ(config->WndWidth, 1200) << "not a user setting";
    EXPECT_EQ(Profile("MaxTaskNo"), QStringLiteral("9")) << "the profile waits for the caller's save";
    // The reset itself creates no autostart entry.
    EXPECT_FALSE(QFileInfo::exists(AutostartFile()));
    // Put back to 0 so the exit save does not create an autostart entry.
    config->AutoRun = 0;
}

TEST_F(ClientConfigTest, TheProxyPasswordLivesInTheSecretStoreNeverInTheProfile)
{
    // The user name from the file decides which stored item the password belongs to.
    WriteUserConf(ConfText("<ProxyUserName>anna</ProxyUserName>"));
    {
        auto config = MakeConfig();
        config->ProxyInfo.ProxyUserPassword = "s3cret";
    }
    // m_secrets keys each item as "ProxyPassword/" followed by the proxy user name.
    EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("s3cret"));
    EXPECT_FALSE(Profile("ProxyUserPassword"));
    EXPECT_FALSE(ReadFile(ProfileFile()).contains("s3cret"));

    // The write count after the first save. A load and exit with the same password must leave it
    // unchanged.
    const int writes = m_secrets->writes;
    {
        auto config = MakeConfig();
        EXPECT_EQ(config->ProxyInfo.ProxyUserPassword, QStringLiteral("s3cret"));
    }
    EXPECT_EQ(m_secrets->writes, writes) << "an unchanged password is not written again";
    {
        auto config = MakeConfig();
        // Clearing the password removes the stored item on exit rather than storing an empty
        // string.
        config->ProxyInfo.ProxyUserPassword.clear();
    }
    EXPECT_EQ(m_secrets->items.count("ProxyPassword/anna"), 0u);
}

TEST_F(ClientConfigTest, OldHexPasswordsAreReadOnceAndMovedToTheSecretStore)
{
    // From the profile: moved, and the profile value removed.
    SetProfileString("ProxyUserName", "anna");
    // EncodePasswordHex produces the old hex form the profile used to hold.
    SetProfileString("ProxyUserPassword", EncodePasswordHex(u"anna", u"from-profile"));
    {
        auto config = MakeConfig();
        EXPECT_EQ(config->ProxyInfo.ProxyUserPassword, QStringLiteral("from-profile"));
        EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("from-profile"));
        EXPECT_FALSE(Profile("ProxyUserPassword"));
    }

    // From the file (the user's old copy or the installed one): a default that the stored password
    // overrides; moved once while the store has none, and never again once the user cleared it.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed file" : "user's file");
        // Each pass starts with an empty store, no configuration files and ProxyUserPasswordMoved
        // at 0, so the file's password may be moved again.
        m_secrets->items.clear();
        QFile::remove(UserConfFile());
        QFile::remove(ProgramConfFile());
        SetProfileInt("ProxyUserPasswordMoved", 0);
        const QString conf = ConfText("<ProxyUserName>anna</ProxyUserName><ProxyUserPassword>"
                                      + EncodePasswordHex(u"anna", u"from-file") + "</ProxyUserPassword>");
        WriteFile(installed ? ProgramConfFile() : UserConfFile(), conf.toUtf8());
        // A password is already stored, so the file's hex form is only a default and is not
        // written over it.
        m_secrets->items["ProxyPassword/anna"] = "newer";
        EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("newer"));
        EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("newer"));

        // Second case: the flag is reset and the store is empty, so the file's password is taken
        // and stored.
        SetProfileInt("ProxyUserPasswordMoved", 0);
        m_secrets->items.clear();
        WriteFile(installed ? ProgramConfFile() : UserConfFile(), conf.toUtf8());
        {
            auto config = MakeConfig();
            EXPECT_EQ(config->ProxyInfo.ProxyUserPassword, QStringLiteral("from-file"));
            EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("from-file"));
            // Clearing it here makes the exit save remove the stored item.
            config->ProxyInfo.ProxyUserPassword.clear();
        }
        EXPECT_EQ(m_secrets->items.count("ProxyPassword/anna"), 0u);
        // The hex password is written into the file again. It stays cleared because the move has
        // already happened once.
        WriteFile(installed ? ProgramConfFile() : UserConfFile(), conf.toUtf8());
        auto config = MakeConfig();
        EXPECT_TRUE(config->ProxyInfo.ProxyUserPassword.isEmpty()) << "a cleared password does not come back";
        // A reset from the file keeps it cleared too.
        EXPECT_TRUE(config->ResetFromFile());
        EXPECT_TRUE(config->ProxyInfo.ProxyUserPassword.isEmpty());
        // Destroying the configuration runs the exit save, which must not store the file's
        // password.
        config.reset();
        EXPECT_EQ(m_secrets->items.count("ProxyPassword/anna"), 0u);
    }
}

TEST_F(ClientConfigTest, TheStoredPasswordBelongsToItsProxyUserName)
{
    // The store key follows the user name in effect when the configuration saves.
    SetProfileString("ProxyUserName", "anna");
    {
        auto config = MakeConfig();
        config->ProxyInfo.ProxyUserPassword = "annas";
    }
    SetProfileString("ProxyUserName", "bert");
    {
        auto config = MakeConfig();
        EXPECT_TRUE(config->ProxyInfo.ProxyUserPassword.isEmpty()) << "another user's password is not reused";
        config->ProxyInfo.ProxyUserPassword = "berts";
    }
    EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("annas"));
    EXPECT_EQ(m_secrets->items["ProxyPassword/bert"], QStringLiteral("berts"));
    SetProfileString("ProxyUserName", "anna");
    EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("annas"));
}

TEST_F(ClientConfigTest, TheFileMayNameTheMaskOfOldHexPasswords)
{
    // Encodes with another mask and then restores the built-in one, so only the file's
    // PasswordMask can decode the result.
    SetPasswordScrambleMask(0x1234);
    const QString hex = EncodePasswordHex(u"anna", u"masked");
    SetPasswordScrambleMask(PASSWORD_SCRAMBLE_MASK);
    // 4660 is 0x1234 in decimal.
    WriteUserConf(ConfText("<PasswordMask>4660</PasswordMask><ProxyUserName>anna</ProxyUserName><ProxyUserPassword>"
                           + hex + "</ProxyUserPassword>"));
    EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("masked"));
    // Reading the file changes the process-wide mask, so it is restored below for the tests that
    // follow.
    EXPECT_EQ(GetPasswordScrambleMask(), 0x1234);
    SetPasswordScrambleMask(PASSWORD_SCRAMBLE_MASK);
}

TEST_F(ClientConfigTest, WithoutASecretServiceThePasswordLastsForThisRunOnly)
{
    // m_secrets reports no service, so nothing can be looked up or stored.
    m_secrets->available = false;
    const QString hex = EncodePasswordHex(u"anna", u"old");
    SetProfileString("ProxyUserName", "anna");
    SetProfileString("ProxyUserPassword", hex);
    {
        auto config = MakeConfig();
        // The hex password still decodes, for this run only.
        EXPECT_EQ(config->ProxyInfo.ProxyUserPassword, QStringLiteral("old"));
        config->ProxyInfo.ProxyUserPassword = "typed-this-run";
    }
    EXPECT_EQ(Profile("ProxyUserPassword"), hex) << "the old form stays until the service holds the password";
    EXPECT_FALSE(ReadFile(ProfileFile()).contains("typed-this-run"));
    EXPECT_TRUE(m_secrets->items.empty());

    // Once the service is available, a new configuration moves the old password and removes the
    // profile entry.
    m_secrets->available = true;
    MakeConfig();
    EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("old"));
    EXPECT_FALSE(Profile("ProxyUserPassword"));
}

TEST_F(ClientConfigTest, AnOldPasswordOfTheUserFileStaysThereUntilTheSecretStoreHoldsIt)
{
    const QString hex = EncodePasswordHex(u"anna", u"old");
    WriteUserConf(ConfText("<ProxyUserName>anna</ProxyUserName><ProxyUserPassword>" + hex + "</ProxyUserPassword>"));
    // A service that does not answer, then one that answers but refuses to store: the exit save
    // keeps the old form.
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "stores refused" : "no answer");
        // In both failure modes, the exit save must leave the hex form in the user file.
        m_secrets->available = answers;
        m_secrets->refuseStores = true;
        // The password is still read from the file's hex form.
        EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("old"));
        EXPECT_TRUE(ReadFile(UserConfFile()).contains(hex.toUtf8()));
        EXPECT_TRUE(m_secrets->items.empty());
    }

    // Storing now succeeds, so the hex form is moved and then dropped from the user file.
    m_secrets->available = true;
    m_secrets->refuseStores = false;
    EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("old"));
    EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QStringLiteral("old"));
    EXPECT_FALSE(ReadFile(UserConfFile()).contains(hex.toUtf8())) << "gone once the store holds it";
    // The next start reads the password from the store.
    EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("old"));
}

TEST_F(ClientConfigTest, AServiceThatDidNotAnswerAtLoadKeepsItsPasswordUnlessTheUserChangedIt)
{
    // Each row gives a file password or none, a password typed during the run or none, and what
    // the store should hold after exit.
    const struct {
        const char* filePassword; // nullptr: none in the file
        const char* typed;        // nullptr: left as loaded
        const char* stored;       // nullptr: removed
    } cases[] = {
        {nullptr, nullptr, "kept"},
        {"from-file", nullptr, "kept"},
        {nullptr, "typed", "typed"},
        {"from-file", "", nullptr},
    };
    // The service is unavailable while loading and available at exit. An untouched password keeps
    // the stored one, whether the file has one or not. A typed password replaces it, and clearing
    // it to empty removes it.
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.filePassword ? row.filePassword : "-") + "/" + (row.typed ? row.typed : "-"));
        // The file password, when given, is in hex form beside the user name.
        const QString password = row.filePassword
            ? "<ProxyUserPassword>" + EncodePasswordHex(u"anna", QString::fromUtf8(row.filePassword)) + "</ProxyUserPassword>"
            : QString();
        WriteUserConf(ConfText("<ProxyUserName>anna</ProxyUserName>" + password));
        // Seeds the store with a password the load cannot see.
        m_secrets->items = {{"ProxyPassword/anna", "kept"}};
        m_secrets->available = false; // e.g. a keyring still locked at autostart
        {
            auto config = MakeConfig();
            if (row.typed)
                config->ProxyInfo.ProxyUserPassword = QString::fromUtf8(row.typed);
            m_secrets->available = true; // unlocked by the time the client exits
        }
        if (row.stored) {
            EXPECT_EQ(m_secrets->items["ProxyPassword/anna"], QString::fromUtf8(row.stored));
        } else {
            EXPECT_EQ(m_secrets->items.count("ProxyPassword/anna"), 0u);
        }
    }
}

TEST_F(ClientConfigTest, ThePlayerConfigurationPluginReceivesTheThreePairsAfterLoadAndSave)
{
    // The plugin is copied into the program's plugins folder, beside a file that is not a plugin.
    const QString plugin = ProgramFolder() + "plugins/" + QFileInfo(QStringLiteral(ZQN_TEST_PLAYERCONFIG_PLUGIN)).fileName();
    ASSERT_TRUE(QDir().mkpath(ProgramFolder() + "plugins"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_TEST_PLAYERCONFIG_PLUGIN), plugin));
    WriteFile(ProgramFolder() + "plugins/readme.txt", "not a plugin");
    QPluginLoader loader(plugin);
    // Loading the same plugin file gives the test the recorder object that the configuration's
    // loader also reaches.
    QObject* recorder = loader.instance();
    ASSERT_NE(recorder, nullptr) << loader.errorString().toStdString();
    // Invoked directly on the recorder. The second check sees only the save's calls, so each read
    // takes away the calls recorded so far.
    const auto takeCalls = [recorder] {
        QStringList calls;
        QMetaObject::invokeMethod(recorder, "TakeCalls", Qt::DirectConnection, Q_RETURN_ARG(QStringList, calls));
        return calls;
    };

    // MaxTaskNo 4 from the profile is passed on as MaxDownloadNum.
    SetProfileInt("MaxTaskNo", 4);
    auto config = MakeConfig();
    const QStringList expected{"MyPaperPath=" + config->MyPaperPath, "MyCachePath=" + config->MyCachePath,
                               "MaxDownloadNum=4"};
    // Constructing the configuration sent both folders and the task limit, in that order.
    EXPECT_EQ(takeCalls(), expected);

    config->MaxTaskNo = 6;
    config->Save();
    // A save sends all three again, now with the new limit.
    EXPECT_EQ(takeCalls(), QStringList({expected[0], expected[1], "MaxDownloadNum=6"}));
}

} // namespace
