// labels: dbus
// timeout: 180

// Client starts as processes of their own (zqn_bus_probe /Instance) sharing one runtime folder.

#include <csignal>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "port/SingleInstance.h"

namespace {

// Every wait on a child process is bounded by this many milliseconds.
constexpr int kProcessBoundMs = 60000;
constexpr int kPollStepMs = 10;

// No event loop here: QProcess's blocking waits serve.
template <typename F>
bool Poll(F condition)
{
    QElapsedTimer clock;
    clock.start();
    // Poll checks the condition every 10 ms and gives up with false once the bound has passed.
    while (!condition()) {
        if (clock.elapsed() > kProcessBoundMs)
            return false;
        QThread::msleep(kPollStepMs);
    }
    return true;
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    std::unique_ptr<QProcess> Start()
    {
        auto process = std::make_unique<QProcess>();
        // Each start runs the probe with "/Instance" and a service name that includes this
        // process's id, so parallel runs do not meet.
        process->start(QStringLiteral(ZQN_BUS_PROBE), {QStringLiteral("/Instance"), m_service});
        return process;
    }

    static bool WaitLine(QProcess& process, const QByteArray& line)
    {
        // The wait also stops once the process has ended, so a child that dies early does not cost
        // the full bound.
        Poll([&] {
            process.waitForReadyRead(kPollStepMs);
            // peek leaves the output unread, so later WaitLine and Finish calls still see every
            // line.
            return process.peek(1 << 16).split('\n').contains(line) || process.state() == QProcess::NotRunning;
        });
        // The line is checked again because Poll may have ended on timeout or on the process
        // ending instead.
        return process.peek(1 << 16).split('\n').contains(line);
    }

    static QByteArray Finish(QProcess& process)
    {
        // A child that does not end within the bound is killed; the unbounded wait then collects
        // it.
        if (!process.waitForFinished(kProcessBoundMs))
            process.kill();
        process.waitForFinished();
        return process.readAllStandardOutput();
    }

    QTemporaryDir m_runtime;
    // The pid suffix keeps this service name apart from that of any other running test program.
    const QString m_service = QStringLiteral("com.norvale.ZQNTest.Instance%1").arg(QCoreApplication::applicationPid());
};

TEST_F(SingleInstance, SecondStartRestoresTheFirst)
{
    auto first = Start();
    ASSERT_TRUE(WaitLine(*first, "FIRST")) << first->readAllStandardError().toStdString();
    auto second = Start();
    // The second start must print exactly this line and exit 0, having asked the first to show
    // itself.
    EXPECT_EQ(Finish(*second), QByteArray("SECOND shown=1\n"));
    EXPECT_EQ(second->exitCode(), 0);
    // The first instance reports "RESTORED" once the second has reached it.
    EXPECT_TRUE(WaitLine(*first, "RESTORED"));
    first->kill();
    first->waitForFinished();
}

TEST_F(SingleInstance, LockWithoutWindowGivesNoAnswer)
{
    // The lock is held by the test process itself, which has no window to restore.
    port::InstanceLock held;
    ASSERT_TRUE(held.TryLock());
    auto second = Start();
    EXPECT_EQ(Finish(*second), QByteArray("SECOND none\n"));
    // With the lock held but no answer, the probe prints "SECOND none" and exits with code 2.
    EXPECT_EQ(second->exitCode(), 2);
}

TEST_F(SingleInstance, LockOfAKilledHolderIsTakenOver)
{
    auto first = Start();
    ASSERT_TRUE(WaitLine(*first, "FIRST"));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    first->waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(port::InstanceLock().Path()));
    auto next = Start();
    // A new start still becomes the first instance, despite the leftover lock file.
    EXPECT_TRUE(WaitLine(*next, "FIRST")) << next->readAllStandardOutput().toStdString();
    next->kill();
    next->waitForFinished();
}

TEST_F(SingleInstance, TwoStartsAtOnceExactlyOneWins)
{
    auto a = Start();
    auto b = Start();
    // The winner runs on; the loser ends, having reached the winner or not.
    std::vector<QProcess*> both{a.get(), b.get()};
    QProcess* loser = nullptr;
    // Whichever process ends first is taken as the loser; the test fails if neither ends within
    // the bound.
    ASSERT_TRUE(Poll([&] {
        for (QProcess* p : both) {
            p->waitForFinished(kPollStepMs);
            if (p->state() == QProcess::NotRunning)
                loser = p;
        }
        return loser != nullptr;
    }));
    QProcess* winner = loser == a.get() ? b.get() : a.get();
    EXPECT_TRUE(WaitLine(*winner, "FIRST"));
    const QByteArray lost = loser->readAllStandardOutput();
    EXPECT_TRUE(lost.startsWith("SECOND")) << lost.toStdString();
    // The loser may exit with 0 or 2, but not with 1.
    EXPECT_NE(loser->exitCode(), 1);
    winner->kill();
    winner->waitForFinished();
}

} // namespace
