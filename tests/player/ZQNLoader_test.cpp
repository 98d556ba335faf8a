// labels: gui
// timeout: 300

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "port/DesktopEntry.h"
#include "port/FileAssociation.h"
#include "tests/player/PlayerTestSupport.h"

namespace {

using playertest::WaitFor;

// Held at namespace scope, so the GUI environment is installed during static initialisation,
// before any test in this binary runs.
auto* const kGui = testsupport::GuiTestEnvironment::Install();

// Bound in milliseconds both for a process to start and for it to finish once its window is
// closed.
constexpr int kExitWaitMs = 20000;

// Top-level windows of a process whose title matches a pattern.
QStringList WindowsOf(qint64 pid, const QString& titlePattern)
{
    // The pattern is wrapped in single quotes for the shell, so it must not itself hold a single
    // quote; stderr is dropped, so a failed search just yields no output.
    const auto result = testsupport::RunCommand(
        QStringLiteral("xdotool search --all --onlyvisible --pid %1 --name '%2' 2>/dev/null").arg(pid).arg(titlePattern));
    // xdotool prints one window id per line; no match gives an empty list, which CloseAndExpectEnd
    // treats as "not yet".
    return result.output.split(u'\n', Qt::SkipEmptyParts);
}

bool CloseWindow(const QString& id)
{
    // True only when wmctrl exits with status 0, which says the close request was sent, not that
    // the window has gone.
    return testsupport::RunCommand(QStringLiteral("wmctrl -i -c %1").arg(id)).status == 0;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so waits on its content keep polling instead of
    // failing at once.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets a fresh XdgSandbox in m_xdg, and SetUp places a.zqn in a work folder whose name
// holds a space.
class ZQNLoaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp returns from it, and gtest then skips the test body.
        ASSERT_TRUE(QDir().mkpath(Work()));
        QFile file(Work() + QStringLiteral("/a.zqn"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("issue");
    }

    QString Work() const { return m_xdg.Path(QStringLiteral("work dir")); }
    QString Log() const { return m_xdg.Path(QStringLiteral("standin.log")); }

    // Starts the program in the work folder; the stand-in control logs what it is given.
    void Start(QProcess& process, const QStringList& arguments, const QString& program = QStringLiteral(ZQN_PLAYER_PROGRAM))
    {
        // Removing the last run's log means a wait for "FileUrl=" sees only what this start wrote.
        QFile::remove(Log());
        // Set only around start: with no environment of its own, QProcess hands the child the
        // parent's environment at start, and unsetting right after keeps it out of later starts.
        qputenv("ZQN_STANDIN_PLAYER_LOG", QFile::encodeName(Log()));
        process.setWorkingDirectory(Work());
        // The child's output goes straight to the test's console rather than being buffered
        // unread.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        qunsetenv("ZQN_STANDIN_PLAYER_LOG");
        // A failure here returns only from Start; the calling test carries on.
        ASSERT_TRUE(process.waitForStarted(kExitWaitMs));
    }

    // Closes the process's window titled title through the window manager; the program must end.
    static void CloseAndExpectEnd(QProcess& process, const QString& title)
    {
        QStringList windows;
        // Polls until the process shows at least one matching window; the list keeps the last
        // non-empty result.
        ASSERT_TRUE(WaitFor([&] { return !(windows = WindowsOf(process.processId(), title)).isEmpty(); }));
        // Only the first matching window is closed; closing it must be enough to end the program.
        ASSERT_TRUE(CloseWindow(windows.front()));
        ASSERT_TRUE(process.waitForFinished(kExitWaitMs)) << "the program did not end";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }

    testsupport::XdgSandbox m_xdg;
};

TEST_F(ZQNLoaderTest, FirstNonSwitchArgumentIsOpenedAndClosingTheWindowEndsTheProgram)
{
    // The second field is what the log must show as FileUrl. Switches such as "/quiet", "-x", "/x"
    // and "-Embedding" are skipped, a relative name is passed as typed, and only the first
    // non-switch argument counts, so "b.zqn" is ignored.
    const QString absolute = Work() + QStringLiteral("/a.zqn");
    const struct {
        QStringList arguments;
        QString opened;
    } cases[] = {
        {{absolute}, absolute},
        {{QStringLiteral("/quiet"), absolute}, absolute},
        {{QStringLiteral("-x"), QStringLiteral("a.zqn")}, QStringLiteral("a.zqn")},
        {{QStringLiteral("/x"), QStringLiteral("a.zqn")}, QStringLiteral("a.zqn")},
        {{QStringLiteral("http://127.0.0.1:9/a.zqn")}, QStringLiteral("http://127.0.0.1:9/a.zqn")},
        {{QStringLiteral("-Embedding"), absolute, QStringLiteral("b.zqn")}, absolute},
    };
    for (const auto& c : cases) {
        const std::string label = c.arguments.join(u' ').toStdString();
        QProcess process;
        Start(process, c.arguments);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(Log()).contains("FileUrl="); })) << label;
        // Mode 2 comes before the file.
        EXPECT_EQ(QString::fromUtf8(ReadFile(Log())), QStringLiteral("Mode=2\nFileUrl=") + c.opened + u'\n') << label;
        // The anchors make the pattern match that exact title only.
        CloseAndExpectEnd(process, QStringLiteral("^Lumapost Player$"));
    }
}

TEST_F(ZQNLoaderTest, WithoutFileTheOpenDialogAsksAndClosingItEndsWithNoPlayerWindow)
{
    // No arguments and a lone switch both leave no file, so the open-file dialog is shown instead
    // of the player.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("/quiet")}}) {
        QProcess process;
        Start(process, arguments);
        CloseAndExpectEnd(process, QStringLiteral("选择文件"));
        // Start removed the log, so its absence shows the control was never created or given
        // anything.
        EXPECT_FALSE(QFileInfo::exists(Log())) << "the control was given nothing";
    }
}

TEST_F(ZQNLoaderTest, EveryStartAssociatesZqnFilesWithTheRunningCopy)
{
    // A copy of the program in a folder whose path holds a space.
    const QString folder = m_xdg.Path(QStringLiteral("Program Files/Lumapost Player"));
    // The icon is taken from the built program's folder and copied next to the copy.
    const QString builtFolder = QFileInfo(QStringLiteral(ZQN_PLAYER_PROGRAM)).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/plugins")));
    const QString copy = folder + QStringLiteral("/ZQNLoader");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_PLAYER_PROGRAM), copy));
    ASSERT_TRUE(QFile::copy(builtFolder + QStringLiteral("/ZQNLoader.png"), folder + QStringLiteral("/ZQNLoader.png")));
    // Every file of the plugin folder goes into "plugins" beside the copy.
    for (const QString& plugin : QDir(QStringLiteral(ZQN_PLAYER_PLUGIN_DIR)).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_PLAYER_PLUGIN_DIR "/") + plugin, folder + QStringLiteral("/plugins/") + plugin));

    const QString entry = port::ZqnDesktopEntryPath();
    // A missing Exec key or an unparsable value yields an empty list, so the comparison fails with
    // a readable diff rather than a crash.
    const auto execProgram = [&entry] {
        const auto exec = port::ReadDesktopEntryKey(entry, u"Exec");
        const auto arguments = exec ? port::ParseExecValue(*exec) : std::nullopt;
        return arguments ? *arguments : QStringList();
    };
    // The copy runs first, then the built program, so the second start must overwrite the entry
    // the first one wrote.
    for (const QString& program : {copy, QStringLiteral(ZQN_PLAYER_PROGRAM)}) {
        QProcess process;
        Start(process, {Work() + QStringLiteral("/a.zqn")}, program);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(Log()).contains("FileUrl="); }));
        // canonicalFilePath resolves links and dot segments; it is empty for a path that does not
        // exist.
        const QString canonical = QFileInfo(program).canonicalFilePath();
        EXPECT_EQ(execProgram(), (QStringList{canonical, QStringLiteral("%f")}));
        EXPECT_EQ(port::ReadDesktopEntryKey(entry, u"Icon"),
                  QFileInfo(canonical).absolutePath() + QStringLiteral("/ZQNLoader.png"));
        // stderr is merged so a failed validation prints its reasons.
        const auto validate = testsupport::RunCommand(QStringLiteral("desktop-file-validate '%1' 2>&1").arg(entry));
        EXPECT_EQ(validate.status, 0) << validate.output.toStdString();
        const auto query = testsupport::RunCommand(QStringLiteral("xdg-mime query default application/x-zqn"));
        // The default application for the MIME type must be the entry file itself.
        EXPECT_EQ(query.output.trimmed(), QStringLiteral("Lumapost.Player.desktop"));
        CloseAndExpectEnd(process, QStringLiteral("^Lumapost Player$"));
    }
}

TEST_F(ZQNLoaderTest, WithoutControlPluginAMessageSaysSoAndTheProgramEnds)
{
    // The copy gets no plugins folder and no icon.
    const QString folder = m_xdg.Path(QStringLiteral("bare"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/ZQNLoader");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_PLAYER_PROGRAM), copy));
    QProcess process;
    Start(process, {Work() + QStringLiteral("/a.zqn")}, copy);
    // The message is matched by a title equal to the program name; closing it must still end the
    // program with code 0.
    CloseAndExpectEnd(process, QStringLiteral("^ZQNLoader$"));
    // Without the plugin no association is written, and the control never logs.
    EXPECT_FALSE(port::IsZqnAssociationPresent());
    EXPECT_FALSE(QFileInfo::exists(Log()));
}

} // namespace
