// labels: core

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "port/DesktopEntry.h"
#include "port/FileAssociation.h"
#include "tests/support/XdgSandbox.h"

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, so the contains checks below fail and print
    // nothing instead of aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a desktop tool (one none of us wrote) in the test's XDG folders: exit code and output.
std::pair<int, QString> RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merging stderr into the output puts the tool's error messages into the failure text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool that hangs yields -1 and a note after 60 seconds, instead of stalling the whole run.
    if (!process.waitForFinished(60000))
        return {-1, QStringLiteral("did not finish")};
    return {process.exitCode(), QString::fromUtf8(process.readAll()).trimmed()};
}

class FileAssociationTest : public testing::Test {
protected:
    // Names resolve inside the sandbox member. A fresh one is made for each test, so no test sees
    // another's files.
    QString Path(const QString& name) const { return m_xdg.Path(name); }

    testsupport::XdgSandbox m_xdg;
};

TEST_F(FileAssociationTest, WritesTypeEntryAndDefaultThatDesktopToolsAccept)
{
    // A new sandbox has no association yet.
    EXPECT_FALSE(port::IsZqnAssociationPresent());
    // The space and the '$' in this path test how Exec quotes and escapes.
    const QString program = Path(QStringLiteral("Program Files/Lumapost $x/ZQNLoader"));
    const QString icon = Path(QStringLiteral("Program Files/Lumapost $x/ZQNLoader.png"));
    ASSERT_TRUE(port::WriteZqnAssociation(program, icon));
    EXPECT_TRUE(port::IsZqnAssociationPresent());

    const QString entry = port::ZqnDesktopEntryPath();
    EXPECT_EQ(QFileInfo(entry).fileName(), QStringLiteral("Lumapost.Player.desktop"));
    const auto [validateCode, validateText] = RunTool(QStringLiteral("desktop-file-validate"), {entry});
    // desktop-file-validate exits with 0 only for an entry it accepts. Its messages are printed on
    // failure.
    EXPECT_EQ(validateCode, 0) << validateText.toStdString();

    const auto exec = port::ReadDesktopEntryKey(entry, u"Exec");
    ASSERT_TRUE(exec);
    EXPECT_TRUE(exec->startsWith(u'"')) << "the program path is quoted";
    // ParseExecValue undoes the quoting, so the path comes back as one argument followed by the %f
    // field code.
    const auto arguments = port::ParseExecValue(*exec);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (QStringList{program, QStringLiteral("%f")}));
    EXPECT_EQ(port::ReadDesktopEntryKey(entry, u"MimeType"), QStringLiteral("application/x-zqn;"));
    EXPECT_EQ(port::ReadDesktopEntryKey(entry, u"Icon"), icon);

    const auto [queryCode, queryText] =
        RunTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/x-zqn")});
    EXPECT_EQ(queryCode, 0);
    // xdg-mime reads the default from the sandbox's mimeapps.list, so this confirms the entry
    // written there.
    EXPECT_EQ(queryText, QStringLiteral("Lumapost.Player.desktop"));

    // update-mime-database compiled the package into the user's database.
    const QByteArray globs = ReadFile(Path(QStringLiteral("data/mime/globs2")));
    // globs2 lines take the form type:pattern.
    EXPECT_TRUE(globs.contains("application/x-zqn:*.zqn")) << globs.toStdString();
    // update-desktop-database listed the entry for the type.
    const QByteArray cache = ReadFile(Path(QStringLiteral("data/applications/mimeinfo.cache")));
    EXPECT_TRUE(cache.contains("application/x-zqn=Lumapost.Player.desktop;")) << cache.toStdString();
}

TEST_F(FileAssociationTest, EveryWriteNamesTheLatestProgramAndKeepsOtherDefaults)
{
    const QString list = Path(QStringLiteral("config/mimeapps.list"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(list).absolutePath()));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // This file already has a default for our type that names another entry, and it has lines
        // for other types and groups.
        file.write("[Default Applications]\ntext/plain=editor.desktop\napplication/x-zqn=other.desktop;\n\n"
                   "[Added Associations]\nimage/png=viewer.desktop;\n");
    }
    ASSERT_TRUE(port::WriteZqnAssociation(QStringLiteral("/opt/a/ZQNLoader"), QString()));
    // The second write must replace the Exec written by the first, as 287 checks.
    ASSERT_TRUE(port::WriteZqnAssociation(QStringLiteral("/opt/b/ZQNLoader"), QString()));

    const auto exec = port::ReadDesktopEntryKey(port::ZqnDesktopEntryPath(), u"Exec");
    ASSERT_TRUE(exec);
    EXPECT_EQ(port::ParseExecValue(*exec)->front(), QStringLiteral("/opt/b/ZQNLoader"));
    // Only our type's line changes. The other default, the blank line and the other group stay in
    // place and in order.
    EXPECT_EQ(ReadFile(list), QByteArray("[Default Applications]\ntext/plain=editor.desktop\n"
                                         "application/x-zqn=Lumapost.Player.desktop;\n\n"
                                         "[Added Associations]\nimage/png=viewer.desktop;\n"));
}

// SetDefaultApplication maps the file's bytes before the change to the bytes after it. For
// example, "[Added Associations]\nimage/png=v.desktop;" has no final newline, so it gets "\n", a
// blank separating line and a new [Default Applications] group holding our key. The key matches
// only as a whole name, with spaces around '=' allowed, and only inside that group.
TEST(MimeAppsList, DefaultIsSetInItsGroupAndOtherLinesStay)
{
    const QString type = QStringLiteral("application/x-zqn");
    const QString id = QStringLiteral("Lumapost.Player.desktop");
    const struct {
        const char* label;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"empty file", "", "[Default Applications]\napplication/x-zqn=Lumapost.Player.desktop;\n"},
        {"only another group", "[Added Associations]\nimage/png=v.desktop;",
         "[Added Associations]\nimage/png=v.desktop;\n\n[Default Applications]\n"
         "application/x-zqn=Lumapost.Player.desktop;\n"},
        {"added after the group's last key, before its blank lines",
         "[Default Applications]\ntext/plain=e.desktop\n\n[X]\na=b\n",
         "[Default Applications]\ntext/plain=e.desktop\napplication/x-zqn=Lumapost.Player.desktop;\n\n[X]\na=b\n"},
        {"replaced in place, copies dropped",
         "# mine\n[Default Applications]\napplication/x-zqn = old.desktop\nb/c=d\napplication/x-zqn=x.desktop\n",
         "# mine\n[Default Applications]\napplication/x-zqn=Lumapost.Player.desktop;\nb/c=d\n"},
        {"a longer type with our name as prefix is another key",
         "[Default Applications]\napplication/x-zqnx=o.desktop\n",
         "[Default Applications]\napplication/x-zqnx=o.desktop\napplication/x-zqn=Lumapost.Player.desktop;\n"},
        {"same key in another group is not ours", "[Removed Associations]\napplication/x-zqn=o.desktop\n",
         "[Removed Associations]\napplication/x-zqn=o.desktop\n\n[Default Applications]\n"
         "application/x-zqn=Lumapost.Player.desktop;\n"},
    };
    // The label names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(port::SetDefaultApplication(c.before, type, id), c.after) << c.label;
}

} // namespace

TEST_F(FileAssociationTest, ThePlainOpenOfADesktopWithoutEnvironmentStartsThePlayer)
{
    // Without a desktop environment xdg-open takes the Exec key's first word as the program.
    const QString player = Path(QStringLiteral("bin/ZQNLoader"));
    const QString opened = Path(QStringLiteral("opened.txt"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(player).absolutePath()));
    {
        QFile script(player);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // QString::arg fills only %1. The shell's '%s' is left for printf, which writes each
        // argument the script receives on its own line.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(opened).toUtf8());
    }
    // The owner must be able to execute the script for xdg-open to start it directly.
    ASSERT_TRUE(QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(port::WriteZqnAssociation(player, QString()));
    // Unlike the earlier test, the expected value has no quotes, so its first word is the player
    // path itself.
    EXPECT_EQ(port::ReadDesktopEntryKey(port::ZqnDesktopEntryPath(), u"Exec").value_or(QString()).toStdString(),
              (player + QStringLiteral(" %f")).toStdString());

    // Bytes that name no type of their own: the name decides.
    const QString issue = Path(QStringLiteral("2026-12-17.zqn"));
    {
        QFile file(issue);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // These 5 bytes are repeated to make 500 bytes of content.
        file.write(QByteArray("\x01\x02\x03\xfe\xff", 5).repeated(100));
    }
    const auto [code, text] = RunTool(QStringLiteral("xdg-open"), {issue});
    EXPECT_EQ(code, 0) << text.toStdString();
    // The file is read as soon as xdg-open exits. The player must have received exactly one
    // argument, the file's path, and written it by then.
    EXPECT_EQ(ReadFile(opened), issue.toUtf8() + '\n');
}
