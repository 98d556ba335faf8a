// labels: gui
// timeout: 300

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "player/OpenFileDlg.h"
#include "player/PlayerControl.h"
#include "player/ZQNPlayerDlg.h"
#include "port/FileAssociation.h"
#include "tests/player/PlayerTestSupport.h"

namespace {

using playertest::QueryWindow;
using playertest::WaitFor;

// Installed during static initialisation, as in the loader tests.
auto* const kGui = testsupport::GuiTestEnvironment::Install();

// Outside QDialog's result codes 0 and 1, so it cannot be mistaken for an ending the dialog chose.
constexpr int kNotEnded = -100;

class PlayerDlgTest : public testing::Test {
protected:
    // Program, icon and plugin folder in that order; nothing is created at the program and icon
    // paths.
    St_PlayerPaths Paths(const QString& pluginFolder = QStringLiteral(ZQN_PLAYER_PLUGIN_DIR)) const
    {
        return {m_xdg.Path(QStringLiteral("program dir/ZQNLoader")), m_xdg.Path(QStringLiteral("program dir/ZQNLoader.png")),
                pluginFolder};
    }

    // A file the stand-in cannot open: it then fires nothing, and the window keeps its first place.
    QString MissingFile() const { return m_xdg.Path(QStringLiteral("missing.zqn")); }

    // Runs the dialog's hidden modal loop with steps running inside it; a dialog the steps
    // left running is ended afterwards, and kNotEnded returned.
    // With endAfterSteps false the steps answer the open-file dialog and leave ending to later steps.
    int Run(CZQNPlayerDlg& dialog, const std::function<void(CZQNPlayerDlg&)>& steps, bool endAfterSteps = true)
    {
        bool ended = false;
        // Lets the queued steps see whether they ended the dialog themselves.
        QObject::connect(&dialog, &QDialog::finished, [&ended] { ended = true; });
        bool leftRunning = false;
        // Queued with zero delay on the dialog, so the steps run only once DoModalHidden's loop is
        // serving events.
        QTimer::singleShot(0, &dialog, [&] {
            steps(dialog);
            // A failed ASSERT inside the steps returns from them early, and this still ends the
            // dialog, so the loop never hangs.
            if (endAfterSteps && !ended) {
                leftRunning = true;
                // With endAfterSteps false, this is skipped and the loop must be ended by the
                // dialog or by timers the steps set up.
                dialog.done(QDialog::Rejected);
            }
        });
        const int result = dialog.DoModalHidden();
        // kNotEnded in place of Rejected tells callers that Run, not the dialog, ended the loop.
        return leftRunning ? kNotEnded : result;
    }

    // Waits until Qt's idea of the window's state agrees with the window manager's, as it has
    // by the time a person or the control acts again.
    static bool Settle(QWidget* window)
    {
        return WaitFor([window] {
            const auto facts = QueryWindow(window->winId());
            // A width above 0 shows the window manager has placed the window; both flags must
            // agree with Qt's view before the next step.
            return facts.geometry.width() > 0 && facts.maximized == window->isMaximized() &&
                   facts.iconic == window->isMinimized();
        });
    }

    static QWidget* Control(CZQNPlayerDlg& dialog) { return dialog.GetPlayer().GetWindow(); }

    static void Fire(CZQNPlayerDlg& dialog, const char* event, const char* name, const char* argument)
    {
        // Calls the named invokable on the control's window with two QString arguments; it fails
        // if no method of that name takes them.
        ASSERT_TRUE(QMetaObject::invokeMethod(Control(dialog), event, Q_ARG(QString, QString::fromLatin1(name)),
                                              Q_ARG(QString, QString::fromLatin1(argument))));
    }


    testsupport::XdgSandbox m_xdg;
};

TEST_F(PlayerDlgTest, ControlWindowBecomesTheOnlyVisibleCentredTopLevelWindowWithModeThenFile)
{
    const QString log = m_xdg.Path(QStringLiteral("standin.log"));
    qputenv("ZQN_STANDIN_PLAYER_LOG", QFile::encodeName(log));
    CZQNPlayerDlg dialog(Paths());
    dialog.SetFile(MissingFile());
    const int result = Run(dialog, [&](CZQNPlayerDlg& d) {
        // Runs inside the dialog's loop, so the dialog itself stays hidden while the control's
        // window is shown.
        QWidget* window = d.GetPlayerWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window, Control(d));
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumapost Player"));
        EXPECT_FALSE(d.isVisible());
        QWidgetList visible;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                visible << w;
        }
        EXPECT_EQ(visible, QWidgetList{window});
        // Placement is only read once the window manager reports a real geometry.
        ASSERT_TRUE(WaitFor([&] { return QueryWindow(window->winId()).geometry.width() > 0; }));
        const QRect placed = QueryWindow(window->winId()).geometry;
        // The centre may be off by up to 2 pixels in summed x and y distance from the centre of
        // the primary screen's available area.
        EXPECT_LE((placed.center() - QApplication::primaryScreen()->availableGeometry().center()).manhattanLength(), 2)
            << placed.x() << "," << placed.y();
        EXPECT_EQ(Control(d)->property("Mode").toInt(), 2);
        EXPECT_EQ(Control(d)->property("FileUrl").toString(), MissingFile());
    });
    qunsetenv("ZQN_STANDIN_PLAYER_LOG");
    // The steps end nothing, so Run ended the loop.
    EXPECT_EQ(result, kNotEnded);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("Mode=2\nFileUrl=") + MissingFile() + u'\n');
    // The association was written at start.
    EXPECT_TRUE(port::IsZqnAssociationPresent());
}

// The window manager's final view of the window after a case's steps, or that the dialog finished.
enum class Expect { Maximized, Minimized, NormalAt, Unchanged, Ended };

// One call fired on the control: method name, then the command or notification name and its
// argument.
struct Step {
    const char* event; // "PlayerCommand" or "PlayerNotify"
    const char* name;
    const char* argument;
};

// An empty canvas means the control's canvas properties are left alone.
struct EventCase {
    const char* label;
    QSize canvas;
    std::vector<Step> steps;
    Expect expect;
    QRect normal; // for NormalAt
};

constexpr char kCommand[] = "PlayerCommand";
constexpr char kNotify[] = "PlayerNotify";

// Screen 1280 x 1024: a canvas of w x h is centred at ((1280 - w) / 2, (1024 - h) / 2).
const EventCase kEventCases[] = {
    {"Maximize 1 maximises", {}, {{kCommand, "Maximize", "1"}}, Expect::Maximized, {}},
    {"maximize 0 after a maximise restores", {}, {{kCommand, "Maximize", "1"}, {kCommand, "maximize", "0"}},
     Expect::Unchanged, {}},
    {"Maximize with another argument restores", {}, {{kCommand, "MAXIMIZE", "1"}, {kCommand, "Maximize", "yes"}},
     Expect::Unchanged, {}},
    {"Minimize minimises", {}, {{kCommand, "minimize", ""}}, Expect::Minimized, {}},
    {"Quit ends the program", {}, {{kCommand, "QUIT", ""}}, Expect::Ended, {}},
    {"other commands do nothing", {}, {{kCommand, "Close", "1"}, {kCommand, "Maximized", "1"}}, Expect::Unchanged, {}},
    {"OpenCompleted maximises", {}, {{kNotify, "openCompleted", ""}}, Expect::Maximized, {}},
    {"CanvasSizeChanged centres the canvas", {640, 480}, {{kNotify, "CanvasSizeChanged", ""}}, Expect::NormalAt,
     {320, 272, 640, 480}},
    {"a canvas wider than the screen starts left of it by half the difference", {1600, 500},
     {{kNotify, "canvassizechanged", ""}}, Expect::NormalAt, {-160, 262, 1600, 500}},
    {"CanvasSizeChanged while maximised sets where a restore puts the window", {640, 480},
     {{kCommand, "Maximize", "1"}, {kNotify, "CanvasSizeChanged", ""}, {kCommand, "Maximize", "0"}}, Expect::NormalAt,
     {320, 272, 640, 480}},
    {"CanvasSizeChanged while minimised sets where a restore puts the window", {500, 400},
     {{kCommand, "Minimize", ""}, {kNotify, "CanvasSizeChanged", ""}, {kCommand, "Maximize", "0"}}, Expect::NormalAt,
     {390, 312, 500, 400}},
    {"other notifications do nothing", {}, {{kNotify, "Opened", ""}, {kCommand, "Quitting", ""}}, Expect::Unchanged,
     {}},
};

// Each kEventCases entry runs with a fresh dialog and sandbox from PlayerDlgTest.
class PlayerEventTest : public PlayerDlgTest, public testing::WithParamInterface<EventCase> {};

TEST_P(PlayerEventTest, WindowFollowsTheEvent)
{
    const EventCase& c = GetParam();
    CZQNPlayerDlg dialog(Paths());
    dialog.SetFile(MissingFile());
    const int result = Run(dialog, [&](CZQNPlayerDlg& d) {
        QWidget* window = d.GetPlayerWindow();
        ASSERT_NE(window, nullptr);
        const unsigned long id = window->winId();
        ASSERT_TRUE(WaitFor([&] {
            const auto facts = QueryWindow(id);
            // Every case starts from a placed window that is neither maximised nor minimised.
            return facts.geometry.width() > 0 && !facts.maximized && !facts.iconic;
        }));
        ASSERT_TRUE(Settle(window));
        // The first place is what Unchanged cases must return to.
        const QRect first = QueryWindow(id).geometry;
        // The canvas is set before any step, so a later CanvasSizeChanged reads it: 640 x 480
        // gives (1280 - 640) / 2 = 320 and (1024 - 480) / 2 = 272.
        if (!c.canvas.isEmpty()) {
            Control(d)->setProperty("CanvasWidth", c.canvas.width());
            Control(d)->setProperty("CanvasHeight", c.canvas.height());
        }
        bool ended = false;
        // Separate from Run's flag, so the loop below can stop once a Quit has ended the dialog.
        QObject::connect(&d, &QDialog::finished, [&ended] { ended = true; });
        for (const Step& step : c.steps) {
            Fire(d, step.event, step.name, step.argument);
            // After the dialog has finished there is nothing left to settle.
            if (ended)
                break;
            // The next step comes once the window manager has acted on this one.
            ASSERT_TRUE(Settle(window)) << step.name;
        }
        switch (c.expect) {
        case Expect::Maximized:
            EXPECT_TRUE(WaitFor([&] {
                const auto facts = QueryWindow(id);
                // Maximised means both maximised flags are set and the window covers the whole
                // 1280 x 1024 screen.
                return facts.maximized && facts.geometry == playertest::ScreenRect();
            })) << QueryWindow(id).maximized;
            break;
        case Expect::Minimized:
            EXPECT_TRUE(WaitFor([&] { return QueryWindow(id).iconic; }));
            break;
        case Expect::NormalAt:
        case Expect::Unchanged: {
            // Unchanged compares with the first place, so a maximise followed by a restore must
            // land where the window began.
            const QRect want = c.expect == Expect::NormalAt ? c.normal : first;
            EXPECT_TRUE(WaitFor([&] {
                const auto facts = QueryWindow(id);
                return !facts.maximized && !facts.iconic && facts.geometry == want;
            }));
            const auto facts = QueryWindow(id);
            EXPECT_EQ(facts.geometry, want) << "at " << facts.geometry.x() << "," << facts.geometry.y() << " "
                                            << facts.geometry.width() << "x" << facts.geometry.height();
            EXPECT_FALSE(ended);
            break;
        }
        case Expect::Ended:
            EXPECT_TRUE(ended);
            break;
        }
    });
    // Only Quit makes the dialog finish on its own, with Accepted; in every other case Run ended
    // it.
    if (c.expect == Expect::Ended)
        EXPECT_EQ(result, QDialog::Accepted);
    else
        EXPECT_EQ(result, kNotEnded);
}

// Cases are named by index, because their labels hold spaces and gtest names allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Events, PlayerEventTest, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) { return std::to_string(info.index); });

TEST_F(PlayerDlgTest, PlayerWindowGoneByAnyMeansEndsTheProgram)
{
    // Each way of making the window go must end the dialog.
    const std::pair<const char*, std::function<void(QWidget*)>> ways[] = {
        {"closed", [](QWidget* w) { w->close(); }},
        {"closed by the window manager",
         [](QWidget* w) { testsupport::RunCommand(QStringLiteral("wmctrl -i -c %1").arg(w->winId())); }},
        {"hidden by the control", [](QWidget* w) { w->hide(); }},
        {"destroyed", [](QWidget* w) { delete w; }},
    };
    for (const auto& [label, end] : ways) {
        CZQNPlayerDlg dialog(Paths());
        dialog.SetFile(MissingFile());
        const int result = Run(dialog, [&](CZQNPlayerDlg& d) {
            QWidget* window = d.GetPlayerWindow();
            ASSERT_NE(window, nullptr);
            // The window is acted on only after the window manager has placed it.
            ASSERT_TRUE(WaitFor([&] { return QueryWindow(window->winId()).geometry.width() > 0; }));
            bool ended = false;
            QObject::connect(&d, &QDialog::finished, [&ended] { ended = true; });
            end(window);
            EXPECT_TRUE(WaitFor([&] { return ended; })) << label;
        });
        // However the window went, the dialog ends with Accepted.
        EXPECT_EQ(result, QDialog::Accepted) << label;
    }
}

TEST_F(PlayerDlgTest, MinimisingDoesNotEndTheProgram)
{
    CZQNPlayerDlg dialog(Paths());
    dialog.SetFile(MissingFile());
    const int result = Run(dialog, [&](CZQNPlayerDlg& d) {
        QWidget* window = d.GetPlayerWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitFor([&] { return QueryWindow(window->winId()).geometry.width() > 0; }));
        Fire(d, kCommand, "Minimize", "");
        ASSERT_TRUE(WaitFor([&] { return QueryWindow(window->winId()).iconic; }));
        // The spontaneous hide of an iconified window has been served by now.
        QCoreApplication::processEvents();
        // A second pass serves events posted while the first one ran.
        QCoreApplication::processEvents();
    });
    // kNotEnded shows the dialog was still running when the steps returned.
    EXPECT_EQ(result, kNotEnded);
}

TEST_F(PlayerDlgTest, OpenedFileIsShownMaximisedAfterTheControlReportsIt)
{
    // The file exists and has content, so the control opens it and reports completion, which
    // maximises the window.
    const QString file = m_xdg.Path(QStringLiteral("issue.zqn"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("zqn");
    }
    CZQNPlayerDlg dialog(Paths());
    dialog.SetFile(file);
    const int result = Run(dialog, [&](CZQNPlayerDlg& d) {
        ASSERT_NE(d.GetPlayerWindow(), nullptr);
        const unsigned long id = d.GetPlayerWindow()->winId();
        EXPECT_TRUE(WaitFor([&] {
            const auto facts = QueryWindow(id);
            return facts.maximized && facts.geometry == playertest::ScreenRect();
        }));
        ASSERT_TRUE(Settle(d.GetPlayerWindow()));
        // Its restored place is the centred canvas (800 x 600 in the stand-in).
        Fire(d, kCommand, "Maximize", "0");
        // Restoring centres the 800 x 600 canvas: (1280 - 800) / 2 = 240 and (1024 - 600) / 2 =
        // 212.
        EXPECT_TRUE(WaitFor([&] { return QueryWindow(id).geometry == QRect(240, 212, 800, 600); }));
        const QRect g = QueryWindow(id).geometry;
        EXPECT_EQ(g, QRect(240, 212, 800, 600)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    });
    EXPECT_EQ(result, kNotEnded);
}

TEST_F(PlayerDlgTest, OpenFileDialogEnablesOkOnlyWithTextAndTakesItAsTyped)
{
    COpenFileDlg open;
    EXPECT_EQ(open.windowTitle(), QStringLiteral("汇览多媒体播放器 -- 选择文件"));
    open.show();
    // OK starts disabled, is enabled by one typed character and disabled again once the edit is
    // empty.
    EXPECT_FALSE(open.GetOkButton()->isEnabled());
    QTest::keyClicks(open.GetInputEdit(), QStringLiteral("h"));
    EXPECT_TRUE(open.GetOkButton()->isEnabled());
    QTest::keyClick(open.GetInputEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(open.GetOkButton()->isEnabled());
    // Return with nothing typed does nothing.
    QTest::keyClick(open.GetInputEdit(), Qt::Key_Return);
    // Still visible, because Return with an empty edit does not accept.
    EXPECT_TRUE(open.isVisible());
    QTest::keyClicks(open.GetInputEdit(), QStringLiteral("http://host/a b.zqn"));
    QTest::mouseClick(open.GetOkButton(), Qt::LeftButton);
    EXPECT_EQ(open.result(), QDialog::Accepted);
    // The path keeps its space and scheme exactly as typed.
    EXPECT_EQ(open.GetPath(), QStringLiteral("http://host/a b.zqn"));
}

TEST_F(PlayerDlgTest, WithoutFileTheOpenDialogAsksAndCancelEndsWithNoWindow)
{
    CZQNPlayerDlg dialog(Paths());
    bool asked = false;
    // endAfterSteps is false because the steps run inside the open-file dialog's nested loop, and
    // the cancel click itself must end the player dialog.
    const int result = Run(dialog, [&](CZQNPlayerDlg&) {
        // Runs inside the open-file dialog's loop.
        COpenFileDlg* open = nullptr;
        // The steps were queued before the open-file dialog started, so they poll until it becomes
        // the active modal widget.
        ASSERT_TRUE(WaitFor([&] { return (open = qobject_cast<COpenFileDlg*>(QApplication::activeModalWidget())); }));
        asked = true;
        for (QPushButton* button : open->findChildren<QPushButton*>()) {
            // Clicks each button whose text equals the given label.
            if (button->text() == QStringLiteral("取消"))
                button->click();
        }
    }, false);
    EXPECT_TRUE(asked);
    // Cancelling ends the dialog with Accepted, and no player window is ever made.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.GetPlayerWindow(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    // The association comes before the question.
    EXPECT_TRUE(port::IsZqnAssociationPresent());
}

TEST_F(PlayerDlgTest, OpenDialogAnswersByTypingOrBrowsingAreOpened)
{
    const QString browsed = m_xdg.Path(QStringLiteral("chosen.zqn"));
    {
        QFile out(browsed);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    const std::pair<const char*, std::function<void(COpenFileDlg*)>> answers[] = {
        {"typed", [](COpenFileDlg* open) {
             QTest::keyClicks(open->GetInputEdit(), QStringLiteral("http://host/typed.zqn"));
             open->GetOkButton()->click();
         }},
        {"browsed", [&browsed](COpenFileDlg* open) {
             // Queued before the click, this runs inside the file dialog's own nested loop once
             // browsing opens it.
             QTimer::singleShot(0, [&browsed] {
                 QFileDialog* files = nullptr;
                 ASSERT_TRUE(WaitFor([&] { return (files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }));
                 EXPECT_EQ(files->defaultSuffix(), QStringLiteral("zqn"));
                 EXPECT_EQ(files->nameFilters(),
                           (QStringList{QStringLiteral("Lumapost文件(.zqn) (*.zqn)"), QStringLiteral("*.* (*)")}));
                 files->selectFile(browsed);
                 // Called by name, since QDialog::accept is a slot.
                 QMetaObject::invokeMethod(files, "accept");
             });
             open->GetBrowseButton()->click();
         }},
    };
    // Index matches the order of answers.
    const QString expected[] = {QStringLiteral("http://host/typed.zqn"), browsed};
    int i = 0;
    for (const auto& [label, answer] : answers) {
        CZQNPlayerDlg dialog(Paths());
        QString opened;
        const int result = Run(dialog, [&](CZQNPlayerDlg& d) {
            COpenFileDlg* open = nullptr;
            ASSERT_TRUE(WaitFor([&] { return (open = qobject_cast<COpenFileDlg*>(QApplication::activeModalWidget())); }));
            // Once the open-file dialog has ended and the player window is up, the answer is read.
            auto* poll = new QTimer(&d);
            QObject::connect(poll, &QTimer::timeout, &d, [&d, &opened, poll] {
                // Keeps polling while the open-file dialog is still up and the player window not
                // yet made.
                if (!d.GetPlayerWindow())
                    return;
                poll->stop();
                opened = Control(d)->property("FileUrl").toString();
                // Ending with kNotEnded shows that the poll, not Run, ended the dialog once the
                // answer was read.
                d.done(kNotEnded);
            });
            poll->start(10);
            answer(open);
        }, false);
        EXPECT_EQ(result, kNotEnded) << label;
        EXPECT_EQ(opened, expected[i]) << label;
        ++i;
    }
}

TEST_F(PlayerDlgTest, WithoutControlPluginAMessageSaysSoAndTheProgramEnds)
{
    const QString empty = m_xdg.Path(QStringLiteral("no plugins"));
    // The folder exists but holds no plugin.
    QDir().mkpath(empty);
    CZQNPlayerDlg dialog(Paths(empty));
    dialog.SetFile(MissingFile());
    QString text;
    // Queued before DoModalHidden, so it runs inside that loop once the message box is modal.
    QTimer::singleShot(0, [&text] {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }));
        text = box->text();
        box->accept();
    });
    // Ending through the message yields Rejected, unlike the other ways the program ends.
    EXPECT_EQ(dialog.DoModalHidden(), QDialog::Rejected);
    // The message must name the given braced string.
    EXPECT_TRUE(text.contains(QStringLiteral("{D5748A01-104E-11D4-9EEB-00104B04B808}"))) << text.toStdString();
    EXPECT_EQ(dialog.GetPlayerWindow(), nullptr);
    // With the plugin missing, no association is written, unlike the no-file case, where it is
    // written before the question.
    EXPECT_FALSE(port::IsZqnAssociationPresent());
}

} // namespace
