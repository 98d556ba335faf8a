/*
 * Sets up one shared client context for the main window tests and gives them ways to drive it. Get
 * builds a single instance on first use, and its constructor prepares the sandboxed program folder
 * and system settings path, starts the desktop and publisher peers, writes a server list pointing
 * at that publisher, opens the trace log and creates the context, the shell and the bus module.
 * Tests then query the fake desktop over the session bus through Control and ControlText, script
 * or release the publisher over HTTP, read its request log through Posts and Posted, and bind or
 * log in the home platform with Bind. The instance is never deleted, so its members are public and
 * must be torn down by hand.
 */
#pragma once

// One client context for the main window's tests: a sandbox, the desktop fakes, the sample
// publisher as the home platform, the stand-in updater and the classes on the bus.

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/HttpWrap.h"
#include "client/core/btrace.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PlatformConst.h"
#include "client/res/StringTable.h"
#include "client/shell/app/ClientShell.h"
#include "client/shell/app/VXClientDlg.h"
#include "client/shell/app/VXClientModule.h"
#include "port/DataFolder.h"
#include "tests/support/EventWait.h"
#include "tests/support/Peer.h"
#include "tests/support/XdgSandbox.h"

namespace apptest {

using namespace std::chrono_literals;

constexpr char kPublisherId[] = "SamplePublisher";
constexpr char kPublisherName[] = "样例 Publisher";

inline void WriteFile(const QString& path, const QByteArray& content)
{
    // The parent directories are made first so that a path under a fresh sandbox folder can be
    // opened; a failed open fails the test but returns only from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

inline QString ReadText(const QString& path)
{
    QFile file(path);
    // A missing file and an empty one both give an empty string, so callers test contents with
    // startsWith or count rather than emptiness.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The fake host's calls call back into this process: they run off the loop's thread.
template <typename F>
auto OffThread(F&& f)
{
    // The result is value-initialised, so the callable's return type must be
    // default-constructible; both locals are captured by reference, which holds only because the
    // worker is joined before return.
    decltype(f()) result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = f();
        done = true;
    });
    testsupport::WaitFor([&] { return done.load(); });
    // join blocks until the worker finishes even if WaitFor gave up first, so the captured
    // references never outlive this frame.
    worker.join();
    return result;
}

// One client context for the program: a sandbox, the desktop fakes, the sample publisher as
// the home platform and the stand-in updater.
class ClientWorld {
public:
    static ClientWorld& Get()
    {
        // Because the object is never deleted, no destructor runs; the test program's global
        // teardown resets its members in its own order.
        static ClientWorld* world = new ClientWorld(); // lives to the process's end
        return *world;
    }

    QStringList Control(const char* method, const QVariantList& args = {})
    {
        return OffThread([&] {
            QDBusInterface control(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/Control"),
                                   QStringLiteral("com.norvale.ZQNTest.Desktop"));
            const QDBusReply<QStringList> reply = control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
            // An error reply yields an empty list, since value() of an invalid reply is
            // default-constructed; an error therefore looks the same as a host with no items.
            return reply.value();
        });
    }
    QString ControlText(const char* method, const QVariantList& args)
    {
        return OffThread([&] {
            QDBusInterface control(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/Control"),
                                   QStringLiteral("com.norvale.ZQNTest.Desktop"));
            const QDBusReply<QString> reply = control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
            // Unlike Control, an error comes back as its name, so a successful call such as
            // Activate returns an empty string and a failure is visible in the comparison.
            return reply.isValid() ? reply.value() : reply.error().name();
        });
    }
    void RestartDesktop()
    {
        // The old peer goes first so that the two fake hosts are never alive at once.
        m_desktop.reset();
        m_desktop = std::make_unique<testsupport::Peer>(QStringLiteral("desktop_bus.py"));
    }

    std::vector<QByteArray> Posts(const QString& path)
    {
        std::vector<QByteArray> bodies;
        // The log's location comes from the publisher peer's "log" value; bodies are kept in log
        // order and the path must match exactly.
        for (auto& line : testsupport::ReadRequestLog(m_publisher->Value(QStringLiteral("log"))))
            if (line.path == path)
                bodies.push_back(line.body);
        return bodies;
    }
    bool Posted(const char* command)
    {
        for (const QByteArray& body : Posts(QStringLiteral("/loginService")))
            if (body.contains(QByteArray("command=") + command + "&"))
                return true;
        return false;
    }
    void Script(const char* service, const QByteArray& replies)
    {
        CHttpWrap wrap;
        // service and replies are spliced in unescaped, so replies must already be JSON text such
        // as [{"hold": true}]; the reply text is ignored.
        const QByteArray body = QByteArray("{\"service\":\"") + service + "\",\"replies\":" + replies + "}";
        QString text;
        wrap.Request(HTTPWRAP_REQUEST_POST, m_publisher->Url(QStringLiteral("/__script")), body.constData(),
                     static_cast<std::int32_t>(body.size()), text);
    }
    void Release()
    {
        CHttpWrap wrap;
        QString text;
        // An empty body releases what a script held; the reply is ignored.
        wrap.Request(HTTPWRAP_REQUEST_POST, m_publisher->Url(QStringLiteral("/__release")), "", 0, text);
    }

    // The home platform bound (again) and, when asked, logged in.
    bool Bind(bool login)
    {
        // The server list is loaded only when no publisher is bound, so repeated calls keep the
        // one already bound.
        if (!context->m_platformManager.GetPublisher())
            context->LoadServerList();
        if (!login)
            return true;
        const auto loggedIn = [&] {
            const CPublisher* publisher = context->m_platformManager.GetPublisher();
            return publisher && publisher->Session().GetState() == User_LoginOK;
        };
        // An existing session is kept rather than logging in a second time.
        if (loggedIn())
            return true;
        context->m_platformManager.Login(tagLOGINUSERINFO{QStringLiteral("demo"), QStringLiteral("demo")});
        // The result is WaitFor's, so false means the session did not reach User_LoginOK in time.
        return testsupport::WaitFor(loggedIn);
    }

    // The trace log of the program (".lg0" beside this prefix).
    QString TracePath() const { return sandbox.Path(QStringLiteral("trace")); }
    // Empty while the log has not yet been written.
    QString Trace() const { return ReadText(TracePath() + QStringLiteral(".lg0")); }

    St_MainWindowOptions Options()
    {
        // Each call gives fresh options with a 60 s exit bound and a help callback counting into
        // helps; tests override single fields.
        St_MainWindowOptions options;
        options.exitBound = 60s;
        options.onHelp = [this] { ++helps; };
        return options;
    }

    testsupport::XdgSandbox sandbox;
    // The trailing slash lets file names be appended directly, as server.xml is.
    QString program = sandbox.Path(QStringLiteral("program/"));
    QString updaterLog = sandbox.Path(QStringLiteral("updater.log"));
    std::unique_ptr<testsupport::Peer> m_desktop;
    std::unique_ptr<testsupport::Peer> m_publisher;
    CClientContext* context = nullptr;
    std::unique_ptr<CClientShell> shell;
    // Counts help callbacks across every window of the run and is never reset, so tests compare
    // against a value read beforehand.
    int helps = 0;

private:
    ClientWorld()
    {
        // The string table, the program folder override and the system settings path are set
        // before anything reads them.
        InstallStringTable();
        port::SetProgramFolderOverride(program);
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, sandbox.Path(QStringLiteral("system")));
        WriteFile(sandbox.Path(QStringLiteral("system/Norvale/Orvik AutoPatch.ini")),
                  QByteArray("[General]\nPath=") + ZQN_UPDATER_DIR + "\n");
        qputenv("ZQN_TEST_PATCHPROBE_LOG", QFile::encodeName(updaterLog));
        m_desktop = std::make_unique<testsupport::Peer>(QStringLiteral("desktop_bus.py"));
        // Both peers start before server.xml is written, because the file embeds the publisher's
        // "capability" value.
        m_publisher = std::make_unique<testsupport::Peer>(QStringLiteral("sample_publisher.py"));
        WriteFile(program + QStringLiteral("server.xml"),
                  (QStringLiteral("<serverList><server><name>%1</name><ID>%2</ID><UDDI>%3</UDDI><version>2008-1-1 0:0:0</version>"
                                  "</server></serverList>")
                       .arg(QString::fromLatin1(kPublisherId), QString::fromUtf8(kPublisherName),
                            m_publisher->Value(QStringLiteral("capability"))))
                      .toUtf8());
        // The trace log opens before the context is created, and the config flags are set only
        // after GetInstance.
        CreateSysLog(TracePath(), TRACELVL_ALL);
        context = CClientContext::GetInstance();
        g_pClientConfig->MsgEnable = 1;
        g_pClientConfig->EnableCleanup = 0;
        shell = std::make_unique<CClientShell>(*context);
        // The paper folder must exist before the local library loads, and the server list loads
        // only after server.xml is written.
        QDir().mkpath(g_pClientConfig->MyPaperPath);
        context->m_localLibrary.Load();
        context->LoadServerList();
        context->m_fileDnMan.Init();
        // The classes on the bus, for players.
        module.Connect(QDBusConnection::sessionBus());
        module.RegisterClassObjects();
    }

public:
    // Constructed with the other members before the constructor body, which connects it only once
    // the context exists.
    CVXClientModule module;
};

} // namespace apptest
