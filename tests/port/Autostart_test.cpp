// labels: core
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/Autostart.h"
#include "port/DesktopEntry.h"

namespace {

class Autostart : public ::testing::Test {
protected:
    // Pointing XDG_CONFIG_HOME at the temporary folder puts the entry under "<dir>/autostart",
    // away from the user's real one. Removing any entry first gives every test an empty start.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        port::RemoveAutostartEntry();
    }
    QByteArray EntryText() const
    {
        QFile file(port::AutostartFilePath());
        // An absent or unreadable entry reads as an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(Autostart, EntryWithAwkwardPathIsValidAndReadsBack)
{
    // The entry's location follows XDG_CONFIG_HOME.
    EXPECT_EQ(port::AutostartFilePath(), dir.path() + QStringLiteral("/autostart/ZQNClient.desktop"));
    // These paths hold spaces, double quotes, percent signs, '$', backslashes, backticks and
    // non-ASCII letters, which the Exec rules treat specially. Each must read back unchanged and
    // parse into the program plus "/quiet".
    const QString paths[] = {
        QStringLiteral("/opt/Lumapost Client/bin/ZQNClient"),
        QStringLiteral("/opt/My \"Apps\"/100% $HOME/back\\slash/`tick`/我的 ZQNClient"),
        QStringLiteral("/opt/%f %% $(id)/a\\\\b\\\"c"),
    };
    for (const QString& path : paths) {
        ASSERT_TRUE(port::WriteAutostartEntry(path, u"/quiet")) << path.toStdString();
        EXPECT_TRUE(port::IsAutostartEnabled());
        EXPECT_EQ(port::ReadAutostartProgram(), path);
        const auto exec = port::ReadDesktopEntryKey(port::AutostartFilePath(), u"Exec");
        ASSERT_TRUE(exec.has_value());
        EXPECT_EQ(port::ParseExecValue(*exec), QStringList({path, QStringLiteral("/quiet")}));

        QProcess validate;
        // desktop-file-validate is run on the written file. Any "error" in its report fails the
        // case, even when the tool exits with 0.
        validate.start(QStringLiteral("desktop-file-validate"), {port::AutostartFilePath()});
        ASSERT_TRUE(validate.waitForFinished());
        const QByteArray report = validate.readAllStandardOutput() + validate.readAllStandardError();
        EXPECT_EQ(validate.exitCode(), 0) << report.constData();
        EXPECT_FALSE(report.contains("error")) << report.constData() << "\n" << EntryText().constData();
    }
}

TEST_F(Autostart, ExecLineIsQuotedAndEscapedByTheDesktopEntryRules)
{
    ASSERT_TRUE(port::WriteAutostartEntry(u"/p q/a\"b$c`d%e\\f", u"/quiet"));
    // In the Exec value the path sits in double quotes. '"', '$', '`' and '\' get a backslash, and
    // then every backslash is doubled again by the key-value escaping, while '%' becomes "%%". A
    // single backslash in the path therefore appears as four.
    EXPECT_TRUE(EntryText().contains("\nExec=\"/p q/a\\\\\"b\\\\$c\\\\`d%%e\\\\\\\\f\" /quiet\n")) << EntryText().constData();
}

TEST_F(Autostart, MissingOrUnreadableEntryIsOff)
{
    // With no file the entry is off, and removing an existing entry deletes its file.
    EXPECT_FALSE(port::IsAutostartEnabled());
    ASSERT_TRUE(port::WriteAutostartEntry(u"/usr/bin/ZQNClient", u"/quiet"));
    EXPECT_TRUE(port::RemoveAutostartEntry());
    EXPECT_FALSE(QFile::exists(port::AutostartFilePath()));
    EXPECT_FALSE(port::IsAutostartEnabled());

    // Every text below must read as off. The cases are: no Exec in [Desktop Entry], an Exec that
    // cannot be parsed, an empty Exec, and entries turned off with Hidden=true or
    // X-GNOME-Autostart-enabled=false.
    const char* broken[] = {
        "[Desktop Entry]\nType=Application\nName=ZQNClient\n",                       // no Exec
        "[Desktop Entry]\nExec=\"/usr/bin/ZQN /quiet\n",                              // open quote
        "[Desktop Entry]\nExec=\"/usr/bin/a\\\\xb\" /quiet\n",                        // bad escape in quotes
        "[Other Group]\nExec=/usr/bin/ZQNClient /quiet\n[Desktop Entry]\nName=ZQNClient\n", // Exec elsewhere
        "[Desktop Entry]\nExec=\n",
        // Turned off by the desktop.
        "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/ZQNClient\" /quiet\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/ZQNClient\" /quiet\nX-GNOME-Autostart-enabled=false\n",
    };
    // The same file is overwritten for each case. The folder still exists from the earlier write,
    // which the ASSERT on open confirms.
    for (const char* text : broken) {
        QFile file(port::AutostartFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_FALSE(port::IsAutostartEnabled()) << text;
    }
}

TEST_F(Autostart, AnEntryThatAlreadySaysSoIsNotRewrittenAndADisabledOneIsWrittenAnew)
{
    const QByteArray right = "[Desktop Entry]\nType=Application\nName=ZQNClient\nComment=kept\n"
                             "Exec=\"/usr/bin/ZQNClient\" /quiet\n";
    const QByteArray hidden = right + "Hidden=true\n";
    const QByteArray other = "[Desktop Entry]\nExec=\"/opt/old/ZQNClient\" /quiet\nComment=kept\n";
    // The reference members bind to the arrays declared above, which outlive the loop.
    const struct {
        const QByteArray& text;
        bool rewritten;
    } cases[] = {{right, false}, {hidden, true}, {other, true}};
    for (const auto& c : cases) {
        QDir().mkpath(dir.path() + QStringLiteral("/autostart"));
        QFile file(port::AutostartFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        ASSERT_TRUE(port::WriteAutostartEntry(u"/usr/bin/ZQNClient", u"/quiet"));
        // A rewrite is detected only by a change of content.
        EXPECT_EQ(EntryText() != c.text, c.rewritten) << c.text.constData();
        EXPECT_EQ(port::ReadAutostartProgram(), QStringLiteral("/usr/bin/ZQNClient"));
    }
}

TEST_F(Autostart, WriteFailsWhenTheFolderIsAFile)
{
    // A regular file named "autostart" blocks the folder, so the write must report failure and the
    // entry cannot read as enabled.
    QFile blocker(dir.path() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(port::WriteAutostartEntry(u"/usr/bin/ZQNClient", u"/quiet"));
    EXPECT_FALSE(port::IsAutostartEnabled());
}

} // namespace
