// labels: gui
// timeout: 300
// The toast and the prompt window as a window manager (openbox) sees them: tool windows above the
// others, out of the task bar and the pager, that never take the focus from the active window.

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

#include "client/core/btrace.h"
#include "client/pages/HtmlPopoDialog.h"
#include "client/pages/PageShell.h"
#include "client/pages/PromptHTMLWnd.h"
#include "client/pages/ResScheme.h"
#include "client/res/StringTable.h"
#include "tests/support/EventWait.h"
#include "tests/support/XSession.h"

namespace {

constexpr int kNever = 1 << 30; // timers the test steps itself

// The pages' schemes go before the application object, which the environment makes.
const bool kSchemes = (RegisterPageSchemes(), true);
auto* const kGui = testsupport::GuiTestEnvironment::Install();

class CScreenShell final : public IPageShell {
public:
    QRect GetWorkArea() override { return QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -40); }
    QWidget* GetMainWindow() override { return nullptr; }
};

QString Xprop(const QString& target, const char* property)
{
    return testsupport::RunCommand(QStringLiteral("xprop %1 %2 2>&1").arg(target, QLatin1String(property))).output;
}

QString WindowProp(const QWidget* window, const char* property)
{
    return Xprop(QStringLiteral("-id %1").arg(window->winId()), property);
}

// The window the window manager calls active.
qulonglong ActiveWindow()
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)")).match(Xprop(QStringLiteral("-root"), "_NET_ACTIVE_WINDOW"));
    return m.hasMatch() ? m.captured(1).toULongLong(nullptr, 16) : 0;
}

} // namespace

TEST(PopupWindowHints, ToastsAndThePromptStayOutOfTheTaskBarAndThePagerAndNeverTakeTheFocus)
{
    CScreenShell shell;
    SetPageShell(&shell);

    // An ordinary window of the desktop has the focus.
    QWidget active;
    active.setWindowTitle(QStringLiteral("active"));
    active.setGeometry(100, 100, 300, 200);
    active.show();
    active.activateWindow();
    ASSERT_TRUE(testsupport::WaitFor([&] { return ActiveWindow() == active.winId() && QApplication::activeWindow() == &active; }));

    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(QString(), QStringLiteral("text"), QString(), St_ToastTimings{kNever});
    ASSERT_TRUE(toast);
    for (int i = 0; i < TOAST_SLIDE_STEPS; ++i)
        toast->OnTimer(TIMER_TOAST_SLIDE_IN);
    CPromptHTMLWnd prompt(St_PopupTimings{kNever, kNever});
    prompt.Create(QString(), nullptr, QSize(), QString(), QString());
    prompt.Show();
    while (prompt.IsTimerActive(TIMER_POPUP_SLIDE_IN))
        prompt.OnTimer(TIMER_POPUP_SLIDE_IN);

    const auto managedAsAPopup = [](const QWidget* window) {
        return testsupport::WaitFor([&] {
            const QString state = WindowProp(window, "_NET_WM_STATE");
            return state.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR"))
                && state.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER")) && state.contains(QLatin1String("_NET_WM_STATE_ABOVE"));
        });
    };
    for (QWidget* window : {static_cast<QWidget*>(toast.data()), static_cast<QWidget*>(&prompt)}) {
        SCOPED_TRACE(window->metaObject()->className());
        ASSERT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowType(), Qt::Tool);
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(managedAsAPopup(window)) << WindowProp(window, "_NET_WM_STATE").toStdString();
        EXPECT_TRUE(WindowProp(window, "WM_HINTS").contains(QLatin1String("accepts input or input focus: False")))
            << WindowProp(window, "WM_HINTS").toStdString();
    }
    // Shown again after it was hidden (the window manager forgets a hidden window's states).
    prompt.Hide();
    prompt.Show();
    prompt.OnTimer(TIMER_POPUP_SLIDE_IN);
    EXPECT_TRUE(managedAsAPopup(&prompt)) << WindowProp(&prompt, "_NET_WM_STATE").toStdString();

    EXPECT_EQ(ActiveWindow(), active.winId());
    EXPECT_EQ(QApplication::activeWindow(), &active);
    delete toast.data();
    SetPageShell(nullptr);
}

int main(int argc, char** argv)
{
    InstallStringTable();
    SetPageModulePath(QStringLiteral("/opt/Lumapost Client/ZQNClient"));
    QTemporaryDir trace;
    CreateSysLog(trace.path() + QStringLiteral("/trace"), TRACELVL_ALL);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    ReleaseSysLog();
    return rc;
}
