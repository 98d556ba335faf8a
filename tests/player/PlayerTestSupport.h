#pragma once

// What the player tests share: a folder of their own for the XDG files, waiting on a condition
// while events are served, and asking the window manager about a window.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/XSession.h"
#include "tests/support/XdgSandbox.h"

namespace playertest {

inline constexpr int kWaitMs = 20000;

// Serves events until condition holds or the bound passes.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// What the window manager says of a top-level X window.
struct St_WindowFacts {
    QRect geometry;       // absolute, as xwininfo gives it
    bool maximized = false;
    bool iconic = false;
};

inline St_WindowFacts QueryWindow(unsigned long windowId)
{
    St_WindowFacts facts;
    const QString id = QString::number(windowId);
    const QString info = testsupport::RunCommand(QStringLiteral("xwininfo -id %1 2>/dev/null").arg(id)).output;
    const auto number = [&info](const char* label) {
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
        const auto match = re.match(info);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    };
    facts.geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                           number("Height"));
    const QString props =
        testsupport::RunCommand(QStringLiteral("xprop -id %1 _NET_WM_STATE WM_STATE 2>/dev/null").arg(id)).output;
    facts.maximized = props.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                      props.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ"));
    facts.iconic = props.contains(QStringLiteral("window state: Iconic"));
    return facts;
}

inline QRect ScreenRect()
{
    return QRect(0, 0, testsupport::GuiTestEnvironment::kScreenWidth, testsupport::GuiTestEnvironment::kScreenHeight);
}

} // namespace playertest
