#pragma once

// Shared by the page test programs: the application set up as the client does it (schemes
// before the application object, the string table, a trace log), waits that poll with a
// generous bound, script evaluation, and a recording shell.

#include <chrono>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "client/core/btrace.h"
#include "client/pages/PageShell.h"
#include "client/pages/PagesDef.h"
#include "client/pages/ResScheme.h"
#include "client/res/StringTable.h"

namespace pagestest {

inline constexpr int kWaitMs = 30000;
// Peers start slowly on a busy machine.
inline constexpr std::chrono::milliseconds kPeerReady{60000};

inline QTemporaryDir& TempDir()
{
    static QTemporaryDir dir;
    return dir;
}

inline QString TracePath()
{
    return TempDir().path() + QStringLiteral("/trace.lg0");
}

inline QString ReadTrace()
{
    QFile file(TracePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll());
}

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

// Loads url and waits for the load to finish; its success.
inline bool Load(QWebEngineView* view, const QUrl& url)
{
    QSignalSpy spy(view->page(), &QWebEnginePage::loadFinished);
    view->load(url);
    if (!WaitFor([&] { return !spy.isEmpty(); }))
        return false;
    return spy.last().at(0).toBool();
}

inline QVariant Eval(QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::MainWorld)
{
    auto out = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, world, [out](const QVariant& v) { *out = v; });
    WaitFor([&] { return out->has_value(); });
    return out->value_or(QVariant());
}

// Runs the handlers that page events queued for after the page's call (the events of a script
// that has returned are queued by then).
inline void RunQueuedPageHandlers()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// A left click of the mouse on the middle of the element with that id, as a user clicks it.
inline bool MouseClickElement(QWebEngineView* view, const QString& id)
{
    const QString script = QStringLiteral("(function (e) { if (!e) return null; var r = e.getBoundingClientRect();"
                                          " return [r.left + r.width / 2, r.top + r.height / 2]; })(document.getElementById('%1'))")
                               .arg(id);
    const QVariantList point = Eval(view->page(), script, QWebEngineScript::ApplicationWorld).toList();
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    if (point.size() != 2)
        return false;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(point[0].toInt(), point[1].toInt()));
    return true;
}

// The screen's work area as the shell reports it; records how often it was asked.
class CFakeShell final : public IPageShell {
public:
    QRect workArea{100, 50, 800, 600};
    QWidget* mainWindow = nullptr;
    int workAreaCalls = 0;

    QRect GetWorkArea() override
    {
        ++workAreaCalls;
        return workArea;
    }
    QWidget* GetMainWindow() override { return mainWindow; }
};

// The program as the client starts it: schemes first, then the application, the string table
// and the trace log. The "res" pages name a program in a folder with a space.
inline int RunTests(int argc, char** argv)
{
    RegisterPageSchemes();
    QApplication app(argc, argv);
    InstallStringTable();
    SetPageModulePath(QStringLiteral("/opt/Lumapost Client/ZQNClient"));
    CreateSysLog(TempDir().path() + QStringLiteral("/trace"), TRACELVL_ALL);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    ReleaseSysLog();
    return rc;
}

} // namespace pagestest
