// labels: core
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/Registry.h"

#include <sys/stat.h>

namespace {

// The part after the slash becomes a group inside the application's file; a later check looks for
// "[1.0]" in that file.
constexpr char16_t kClient[] = u"Lumapost Client/1.0";

// QSettings fixes its folders on first use: point them at a private folder before any test runs.
class PrivateConfig final : public ::testing::Environment {
public:
    // Registered as a global environment, this runs before the first test and so before QSettings
    // picks its folders.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // "user" holds per-user files. "system" with its organisation subfolder holds the files
        // read by LocalMachine keys.
        QDir().mkpath(dir.filePath("user"));
        QDir().mkpath(dir.filePath("system/Norvale"));
        // XDG_CONFIG_HOME sets the per-user folder and XDG_CONFIG_DIRS sets the system folder that
        // QSettings searches.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("user")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("system")));
    }
    // The temporary folder lives as long as the environment object and is removed when gtest tears
    // it down.
    QTemporaryDir dir;
};

// gtest takes ownership of the environment. The typed pointer is kept so tests can build paths
// inside its folder.
PrivateConfig* g_config = static_cast<PrivateConfig*>(::testing::AddGlobalTestEnvironment(new PrivateConfig));

// Returns only the permission bits, or 0 when stat fails, so a missing file never passes a 0600
// check.
unsigned ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Registry, ValuesKeepTheirTypes)
{
    // Backslash works as a separator here; the first segment names the file and the rest is a
    // group inside it.
    port::RegistryKey key(u"Lumapost Shared\\Path");
    ASSERT_TRUE(key.IsValid());
    // The file is the first key segment plus ".ini", inside the organisation folder under the
    // private user folder.
    EXPECT_EQ(key.FileName(), g_config->dir.filePath("user/Norvale/Lumapost Shared.ini"));

    // The explicit length 7 keeps the leading NUL byte. The data also holds "=" and a newline,
    // which a raw INI line could not carry.
    const QByteArray binary("\x00\xFF\x80" "a=b\n", 7);
    EXPECT_TRUE(key.WriteString(u"SavePath", u"/home/u/我的报刊/MyPapers"));
    EXPECT_TRUE(key.WriteString(u"Digits", u"42"));
    // QSettings treats text starting with "@Variant(" specially in INI files, so this checks that
    // such a string reads back as plain text.
    EXPECT_TRUE(key.WriteString(u"AtSign", u"@Variant(x)"));
    // 4294967295 is the largest 32-bit unsigned value; it must read back without a sign change.
    EXPECT_TRUE(key.WriteDword(u"Count", 4294967295u));
    EXPECT_TRUE(key.WriteBinary(u"Blob", binary));

    // A fresh object reads back from the file.
    const port::RegistryKey again(u"Lumapost Shared/Path");
    EXPECT_EQ(again.ReadString(u"SavePath"), QStringLiteral("/home/u/我的报刊/MyPapers"));
    EXPECT_EQ(again.ReadString(u"AtSign"), QStringLiteral("@Variant(x)"));
    EXPECT_EQ(again.ReadDword(u"Count"), 4294967295u);
    EXPECT_EQ(again.ReadBinary(u"Blob"), binary);
    EXPECT_EQ(again.ReadString(u"Digits"), QStringLiteral("42"));

    // A value of another type, or no value, is not read.
    EXPECT_EQ(again.ReadBinary(u"SavePath"), std::nullopt);
    EXPECT_EQ(again.ReadDword(u"SavePath"), std::nullopt);
    EXPECT_EQ(again.ReadString(u"Blob"), std::nullopt);
    EXPECT_EQ(again.ReadString(u"Missing"), std::nullopt);

    // Deleting a value that is already gone still succeeds, as the second call shows.
    EXPECT_TRUE(key.DeleteValue(u"Digits"));
    EXPECT_TRUE(key.DeleteValue(u"Digits"));
    EXPECT_FALSE(port::RegistryKey(u"Lumapost Shared/Path").HasValue(u"Digits"));
}

TEST(Registry, ProfileSectionsAreGroupsOfTheApplicationFile)
{
    // An empty section name means the application's top-level group; when nothing is stored, the
    // given default is returned.
    EXPECT_EQ(port::GetProfileInt(kClient, u"", u"MaxTaskNo", 3), 3);
    EXPECT_EQ(port::GetProfileString(kClient, u"", u"ProxyServerName", u"none"), QStringLiteral("none"));

    EXPECT_TRUE(port::WriteProfileInt(kClient, u"", u"MaxTaskNo", 5));
    EXPECT_TRUE(port::WriteProfileInt(kClient, u"", u"Negative", -1));
    EXPECT_TRUE(port::WriteProfileString(kClient, u"LoginInfo/Publ-01", u"UserName", u"anna"));
    // The section "LoginInfo\Publ-01" names the same group as "LoginInfo/Publ-01" on the line
    // before.
    EXPECT_TRUE(port::WriteProfileBinary(kClient, u"LoginInfo\\Publ-01", u"Password", QByteArray("\x01\x02", 2)));

    EXPECT_EQ(port::GetProfileInt(kClient, u"", u"MaxTaskNo", 3), 5);
    EXPECT_EQ(port::GetProfileInt(kClient, u"", u"Negative", 0), -1);
    EXPECT_EQ(port::GetProfileString(kClient, u"LoginInfo/Publ-01", u"UserName"), QStringLiteral("anna"));
    EXPECT_EQ(port::GetProfileBinary(kClient, u"LoginInfo/Publ-01", u"Password"), QByteArray("\x01\x02", 2));
    // A string that is not a number is no DWORD: the default stands.
    EXPECT_EQ(port::GetProfileInt(kClient, u"LoginInfo/Publ-01", u"UserName", 7), 7);

    const QByteArray text = ReadAll(g_config->dir.filePath("user/Norvale/Lumapost Client.ini"));
    // On disk, the top level of the profile is the "[1.0]" group. Nested sections show up as
    // backslash-joined key names, as in "LoginInfo\Publ-01\UserName".
    EXPECT_TRUE(text.contains("[1.0]")) << text.constData();
    EXPECT_TRUE(text.contains("MaxTaskNo=5")) << text.constData();
    EXPECT_TRUE(text.contains("LoginInfo\\Publ-01\\UserName=anna")) << text.constData();

    // After the delete, the default 3 comes back.
    EXPECT_TRUE(port::DeleteProfileValue(kClient, u"", u"MaxTaskNo"));
    EXPECT_EQ(port::GetProfileInt(kClient, u"", u"MaxTaskNo", 3), 3);
}

TEST(Registry, UserFilesAreModeSixHundred)
{
    const QString newFile = g_config->dir.filePath("user/Norvale/Fresh Key.ini");
    EXPECT_TRUE(port::RegistryKey(u"Fresh Key").WriteString(u"a", u"b"));
    // A file the key creates gets mode 0600.
    EXPECT_EQ(ModeOf(newFile), 0600u);

    // A file that was made readable by others is private again after the next write.
    const QString wide = g_config->dir.filePath("user/Norvale/Wide Key.ini");
    QFile file(wide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nold=1\n");
    file.close();
    ::chmod(QFile::encodeName(wide).constData(), 0644);
    port::RegistryKey key(u"Wide Key");
    EXPECT_EQ(key.ReadDword(u"old"), 1u);
    EXPECT_TRUE(key.WriteDword(u"new", 2));
    // Both a write and a delete end, after Flush, with the file set back to 0600.
    EXPECT_TRUE(key.Flush());
    EXPECT_EQ(ModeOf(wide), 0600u);
    EXPECT_TRUE(key.DeleteValue(u"old"));
    EXPECT_TRUE(key.Flush());
    EXPECT_EQ(ModeOf(wide), 0600u);
}

TEST(Registry, ABatchOfValuesIsWrittenOnceOnFlushOrAtTheEndOfTheKey)
{
    const QString path = g_config->dir.filePath("user/Norvale/Batch Key.ini");
    {
        // "/1.0" puts these values in a group of "Batch Key.ini".
        port::RegistryKey key(u"Batch Key/1.0");
        EXPECT_TRUE(key.WriteDword(u"MaxTaskNo", 3));
        EXPECT_TRUE(key.WriteString(u"ProxyServerName", u"proxy.example"));
        // Created private before anything is written, and still empty.
        EXPECT_EQ(ModeOf(path), 0600u);
        // Writes are held in the key until Flush or destruction; the file does not yet have the
        // value.
        EXPECT_FALSE(ReadAll(path).contains("MaxTaskNo"));
        EXPECT_TRUE(key.Flush());
        EXPECT_TRUE(ReadAll(path).contains("MaxTaskNo=3"));
        EXPECT_TRUE(ReadAll(path).contains("ProxyServerName=proxy.example"));

        // These changes are not flushed by hand; closing the key's scope must write them.
        EXPECT_TRUE(key.WriteDword(u"MaxTaskNo", 4));
        EXPECT_TRUE(key.DeleteValue(u"ProxyServerName"));
    }
    const QByteArray text = ReadAll(path);
    EXPECT_TRUE(text.contains("MaxTaskNo=4")) << text.constData();
    EXPECT_FALSE(text.contains("ProxyServerName")) << text.constData();
    EXPECT_EQ(ModeOf(path), 0600u);

    // A file that cannot be written fails the flush, not the write.
    ASSERT_TRUE(QDir().mkpath(g_config->dir.filePath("user/Norvale/Blocked Key.ini")));
    port::RegistryKey blocked(u"Blocked Key");
    EXPECT_TRUE(blocked.WriteString(u"a", u"b"));
    // The buffered write reported success, and only Flush reports the failure.
    EXPECT_FALSE(blocked.Flush());
    // The profile call writes at once, so it returns the same failure directly.
    EXPECT_FALSE(port::WriteProfileString(u"Blocked Key", u"", u"c", u"d"));
}

TEST(Registry, MachineValuesAreReadOnlyAndNotSeenThroughTheUserKey)
{
    // This file is in the system folder, where LocalMachine keys read.
    QFile file(g_config->dir.filePath("system/Norvale/Updater.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nPath=/opt/probe\n");
    file.close();

    port::RegistryKey machine(u"Updater", port::RegistryScope::LocalMachine);
    EXPECT_EQ(machine.ReadString(u"Path"), QStringLiteral("/opt/probe"));
    // A LocalMachine key refuses writes and deletes, and the file keeps its old value, as the next
    // new key shows.
    EXPECT_FALSE(machine.WriteString(u"Path", u"/tmp/evil"));
    EXPECT_FALSE(machine.DeleteValue(u"Path"));
    EXPECT_EQ(port::RegistryKey(u"Updater", port::RegistryScope::LocalMachine).ReadString(u"Path"), QStringLiteral("/opt/probe"));

    // A user-scope key does not fall back to the system file of the same name.
    EXPECT_EQ(port::RegistryKey(u"Updater").ReadString(u"Path"), std::nullopt);
}

TEST(Registry, MalformedKeysAndNamesAreRefused)
{
    // An empty key, one made only of separators, and one with a ".." segment are all invalid.
    EXPECT_FALSE(port::RegistryKey(u"").IsValid());
    EXPECT_FALSE(port::RegistryKey(u"//").IsValid());
    EXPECT_FALSE(port::RegistryKey(u"../x").IsValid());
    port::RegistryKey key(u"Lumapost Shared");
    // Value names may not be empty or hold a separator, for both reads and writes.
    EXPECT_FALSE(key.WriteString(u"", u"x"));
    EXPECT_FALSE(key.WriteString(u"a/b", u"x"));
    EXPECT_EQ(key.ReadString(u"a/b"), std::nullopt);
}

} // namespace
