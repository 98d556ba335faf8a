// labels: core
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/DataFolder.h"

namespace {

void Touch(const QString& path, const QByteArray& data)
{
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
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    port::SetProgramFolderOverride(program.path());

    const QString user = data.path() + QStringLiteral("/Norvale/Lumapost Client/1.0/");
    EXPECT_EQ(port::UserDataFolder(), user);
    EXPECT_TRUE(QFileInfo(user).isDir());
    EXPECT_EQ(port::ProgramFolder(), program.path() + u'/');

    EXPECT_EQ(port::FindDataFile(u"zqnclient.conf"), QString());
    Touch(program.filePath(QStringLiteral("zqnclient.conf")), "default");
    EXPECT_EQ(port::FindDataFile(u"zqnclient.conf"), program.filePath(QStringLiteral("zqnclient.conf")));
    Touch(user + QStringLiteral("zqnclient.conf"), "saved");
    EXPECT_EQ(port::FindDataFile(u"zqnclient.conf"), user + QStringLiteral("zqnclient.conf"));

    EXPECT_EQ(port::UserDataFile(u"Publ/Publ-01.ini"), user + QStringLiteral("Publ/Publ-01.ini"));
    EXPECT_TRUE(QFileInfo(user + QStringLiteral("Publ")).isDir());

    const char16_t* refused[] = {u"", u"/etc/passwd", u"../x", u"Publ/../../x", u"a//b", u"Publ/.", u"a\\..\\b"};
    for (const char16_t* name : refused) {
        EXPECT_EQ(port::FindDataFile(name), QString()) << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(port::UserDataFile(name), QString()) << QString::fromUtf16(name).toStdString();
    }

    port::SetProgramFolderOverride(QString());
    EXPECT_EQ(port::ProgramFolder(), QFileInfo(port::ProgramPath()).absolutePath() + u'/');
    EXPECT_TRUE(port::ProgramPath().endsWith(QStringLiteral("/test_port_DataFolder_test")));
}

} // namespace
