// labels: core
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/DataFolder.h"

namespace {

// Run as a copy of this program (see ProgramPathOfAReplacedProgramHasNoDeletedSuffix): waits for a
// line, then prints ProgramPath and ends.
const bool s_printProgramPath = [] {
    // A namespace-scope constant is initialized before main runs. A child started with this
    // variable set therefore acts only as a helper and never reaches the tests. Without the
    // variable, the lambda returns false and nothing else happens.
    if (!qEnvironmentVariableIsSet("ZQN_PRINT_PROGRAM_PATH"))
        return false;
    // The parent waits for "ready" before it replaces the file. The flush is needed because stdout
    // is a pipe and would otherwise hold the text back.
    std::puts("ready");
    std::fflush(stdout);
    char line[8];
    // This blocks until the parent writes a line, so ProgramPath is read only after the file has
    // been removed and copied again.
    if (std::fgets(line, sizeof line, stdin))
        std::printf("%s\n", port::ProgramPath().toLocal8Bit().constData());
    std::fflush(stdout);
    // _Exit skips static destructors and atexit handlers, so gtest never starts in the child.
    std::_Exit(0);
}();

void Touch(const QString& path, const QByteArray& data)
{
    // Parent folders are made first so that nested names work. The QFile destructor closes the
    // file, which flushes the data before the caller checks it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

TEST(DataFolder, UserCopyFirstThenBesideTheProgram)
{
    QTemporaryDir data;
    QTemporaryDir program;
    ASSERT_TRUE(data.isValid() && program.isValid());
    // Pointing this variable at a temporary folder keeps the user data folder expected at 107
    // inside that folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    port::SetProgramFolderOverride(program.path());

    const QString user = data.path() + QStringLiteral("/Norvale/Lumapost Client/1.0/");
    // UserDataFolder returns a path that ends in '/'. It also creates the folder, which the next
    // check shows.
    EXPECT_EQ(port::UserDataFolder(), user);
    EXPECT_TRUE(QFileInfo(user).isDir());
    EXPECT_EQ(port::ProgramFolder(), program.path() + u'/');

    // When neither copy exists, the result is an empty string rather than a guessed path.
    EXPECT_EQ(port::FindDataFile(u"zqnclient.conf"), QString());
    Touch(program.filePath(QStringLiteral("zqnclient.conf")), "default");
    EXPECT_EQ(port::FindDataFile(u"zqnclient.conf"), program.filePath(QStringLiteral("zqnclient.conf")));
    Touch(user + QStringLiteral("zqnclient.conf"), "saved");
    // The user's copy wins once it exists, even though the copy beside the program was found a
    // line earlier.
    EXPECT_EQ(port::FindDataFile(u"zqnclient.conf"), user + QStringLiteral("zqnclient.conf"));

    // The file does not have to exist, but the folder it lies in is created, as 119 checks.
    EXPECT_EQ(port::UserDataFile(u"Publ/Publ-01.ini"), user + QStringLiteral("Publ/Publ-01.ini"));
    EXPECT_TRUE(QFileInfo(user + QStringLiteral("Publ")).isDir());

    // Each of these names is empty, absolute, climbs with "..", has an empty or "." segment, or
    // uses backslashes. Both functions give an empty string for every one of them.
    const char16_t* refused[] = {u"", u"/etc/passwd", u"../x", u"Publ/../../x", u"a//b", u"Publ/.", u"a\\..\\b"};
    for (const char16_t* name : refused) {
        EXPECT_EQ(port::FindDataFile(name), QString()) << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(port::UserDataFile(name), QString()) << QString::fromUtf16(name).toStdString();
    }

    // Clearing the override makes ProgramFolder fall back to the folder of the running program.
    port::SetProgramFolderOverride(QString());
    EXPECT_EQ(port::ProgramFolder(), QFileInfo(port::ProgramPath()).absolutePath() + u'/');
    EXPECT_TRUE(port::ProgramPath().endsWith(QStringLiteral("/test_port_DataFolder_test")));
}

TEST(DataFolder, ProgramPathOfAReplacedProgramHasNoDeletedSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("ZQNClient"));
    ASSERT_TRUE(QFile::copy(port::ProgramPath(), copy));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZQN_PRINT_PROGRAM_PATH"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(copy, {});
    ASSERT_TRUE(child.waitForStarted());
    // The child has 30 seconds to print "ready" before the test fails.
    ASSERT_TRUE(child.waitForReadyRead(30000));
    ASSERT_EQ(child.readLine().trimmed(), QByteArray("ready"));
    // Replaced while it runs, as an update does.
    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_TRUE(QFile::copy(port::ProgramPath(), copy));
    child.write("go\n");
    ASSERT_TRUE(child.waitForFinished(30000));
    // trimmed drops the newline from printf. The child must report the plain copy path, with
    // nothing added.
    EXPECT_EQ(QString::fromLocal8Bit(child.readAllStandardOutput().trimmed()), copy);
}

} // namespace
