/*
 * Runs a private X display for GUI tests. A forked Xvfb reports the display number it took through
 * a pipe, then openbox is started on that display and polled until it advertises itself on the
 * root window. The children die with the test process and are stopped with SIGTERM, escalating to
 * SIGKILL, window manager before server. RunCommand and VisibleWindowNamed shell out to xdotool
 * and xprop to inspect windows. GuiTestEnvironment binds one session to a gtest global environment
 * and creates the QApplication only once DISPLAY points at a ready display.
 */
#include "tests/support/XSession.h"

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testsupport {

namespace {

constexpr int kStartTimeoutMs = 60000; // two busy cores start Xvfb and openbox late
constexpr int kStopTimeoutMs = 5000;
// Sleep between checks in Stop and StartWindowManager.
constexpr int kPollIntervalMs = 20;

// Starts a program in a child that ends when the test process ends; -1 on failure.
pid_t Spawn(const QList<QByteArray>& argv, const QByteArray& display, int keepFd = -1)
{
    // The parent gets the child's pid, or -1 when fork fails; only the child goes on.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child gets SIGTERM when the process that forked it ends, so no server outlives a crashed
    // test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!display.isEmpty())
        setenv("DISPLAY", display.constData(), 1);
    // Keep the test's stdout for its own output.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0)
        dup2(null, STDOUT_FILENO);
    // Closes descriptors 3 to 1023 except keepFd, so Xvfb's -displayfd write end survives while
    // the test's other files and sockets stay out of the child; stdin and stderr remain shared.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    std::vector<char*> args;
    for (const QByteArray& arg : argv)
        args.push_back(const_cast<char*>(arg.constData()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the program cannot be executed; exit status 127.
    _exit(127);
}

void Stop(pid_t& pid)
{
    // A pid that was never started, or already stopped, is skipped; it is reset to -1 below, so a
    // second Stop does nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const QDeadlineTimer deadline(kStopTimeoutMs);
    // The loop ends once waitpid returns the pid or -1, as for a child already reaped.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        QThread::msleep(kPollIntervalMs);
    }
    pid = -1;
}

} // namespace

St_CommandResult RunCommand(const QString& commandLine)
{
    St_CommandResult result;
    FILE* pipe = popen(commandLine.toLocal8Bit().constData(), "r");
    if (!pipe)
        return result;
    QByteArray output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, static_cast<qsizetype>(n));
    const int status = pclose(pipe);
    // The command's exit code; -1 if the shell was ended by a signal, and also, with empty output,
    // if popen failed.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = QString::fromLocal8Bit(output);
    return result;
}

QString VisibleWindowNamed(qint64 pid, const QString& name)
{
    // xdotool's --name matches a part of the title, whatever the pattern's anchors.
    const QString ids = RunCommand(QStringLiteral("xdotool search --onlyvisible --pid %1 2>/dev/null").arg(pid)).output;
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        // Each output line of the search is one window id; the title is trimmed of its newline, so
        // only an exact match counts.
        if (RunCommand(QStringLiteral("xdotool getwindowname %1 2>/dev/null").arg(id)).output.trimmed() == name)
            return id;
    }
    return {};
}

XSession::XSession(QSize screen)
{
    // The window manager is started only after the server reported a display; m_error holds the
    // first failure.
    m_ready = StartServer(screen) && StartWindowManager();
}

XSession::~XSession()
{
    // openbox goes before the X server it runs on.
    Stop(m_windowManager);
    Stop(m_server);
}

bool XSession::StartServer(QSize screen)
{
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    // For QSize(1280, 1024) this yields "1280x1024x24": width, height and a 24-bit depth.
    const QByteArray geometry = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "x24";
    m_server = Spawn({"Xvfb", "-displayfd", QByteArray::number(fds[1]), "-screen", "0", geometry, "-nolisten", "tcp"},
                     {}, fds[1]);
    // With the parent's copy of the write end closed, read sees end of file if Xvfb ends, instead
    // of waiting out the deadline.
    close(fds[1]);
    // Xvfb writes the display number it took, then a newline, once it accepts clients.
    QByteArray number;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // One byte at a time up to the newline; poll gets the time left on the deadline, and a
    // timeout, error or end of file ends the loop.
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1)
            break;
        number.append(c);
    }
    close(fds[0]);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not report a display");
        return false;
    }
    // "1\n" gives the display ":1".
    m_display = u':' + QString::fromLatin1(number.trimmed());
    return true;
}

bool XSession::StartWindowManager()
{
    m_windowManager = Spawn({"openbox", "--sm-disable"}, m_display.toLatin1());
    // openbox names itself on the root window once it manages the screen.
    const QString check = QStringLiteral("xprop -display %1 -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").arg(m_display);
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (RunCommand(check).output.contains(QStringLiteral("window id")))
            return true;
        // A non-zero result means openbox is gone or cannot be waited on; its pid is cleared so
        // Stop leaves it alone.
        if (waitpid(m_windowManager, nullptr, WNOHANG) != 0) {
            m_windowManager = -1;
            m_error = QStringLiteral("openbox ended at start");
            return false;
        }
        QThread::msleep(kPollIntervalMs);
    }
    m_error = QStringLiteral("openbox did not start");
    return false;
}

GuiTestEnvironment* GuiTestEnvironment::Install()
{
    auto* environment = new GuiTestEnvironment;
    // gtest takes ownership of the environment and deletes it; the returned pointer serves to
    // reach Session().
    testing::AddGlobalTestEnvironment(environment);
    return environment;
}

void GuiTestEnvironment::SetUp()
{
    m_session = std::make_unique<XSession>(QSize(kScreenWidth, kScreenHeight));
    // On failure the assertion returns from SetUp, so DISPLAY is left as it was and no
    // QApplication is made.
    ASSERT_TRUE(m_session->IsReady()) << m_session->Error().toStdString();
    qputenv("DISPLAY", m_session->Display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // QApplication keeps referring to argc and argv for its lifetime, so they are static, not
    // locals.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    m_application = std::make_unique<QApplication>(argc, argv);
    // Otherwise closing a test's last window would end the application's event loop.
    QApplication::setQuitOnLastWindowClosed(false);
}

void GuiTestEnvironment::TearDown()
{
    // The application goes first, while its X display still exists.
    m_application.reset();
    m_session.reset();
}

} // namespace testsupport
