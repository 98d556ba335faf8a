/*
 * Runs the gdbus command-line tool and returns its exit code and output. It waits through WaitFor,
 * so this thread's Qt events keep being served meanwhile.
 */
#include "tests/support/Gdbus.h"

#include <QProcess>

#include "tests/support/EventWait.h"

namespace testsupport {

ToolRun Gdbus(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("gdbus"), args);
    WaitFor([&] { return process.state() == QProcess::NotRunning; });
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace testsupport
