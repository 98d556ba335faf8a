// labels: net tsan
// timeout: 180
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QThread>

#include "client/core/PluginFinder.h"
#include "client/download/DownloadDefs.h"
#include "client/download/FileDnControl.h"
#include "tests/download/DownloadSandbox.h"
#include "tests/support/Peer.h"

namespace {

using namespace dltest;
using namespace std::chrono_literals;

// One callback as a listener saw it: listener name, message kind, the two values recorded, and
// whether it ran on the application's main thread. The defaulted == lets whole logs be compared.
struct Delivery {
    QString listener;
    std::uint32_t kind = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool onUiThread = false;
    bool operator==(const Delivery&) const = default;
};

class Listener final : public IFileDnLoaderCallback {
public:
    // All listeners write into one shared log, so it shows the order across listeners; the log
    // must outlive them.
    Listener(QString name, std::vector<Delivery>& log) : m_name(std::move(name)), m_log(log) {}

    // The third parameter is dropped; only the id and the first parameter are logged.
    std::int32_t Notify(std::uint32_t id, std::uint32_t param1, std::uint32_t) override
    {
        Record(FILEDN_MSG_NOTIFY, id, param1);
        return 0;
    }
    // a holds the total and b the amount done.
    std::int32_t OnProgress(std::uint32_t total, std::uint32_t done) override
    {
        Record(FILEDN_MSG_PROGRESS, total, done);
        return 0;
    }
    // Runs once, inside the next callback.
    std::function<void()> action;

private:
    void Record(std::uint32_t kind, std::uint32_t a, std::uint32_t b)
    {
        m_log.push_back({m_name, kind, a, b, QThread::currentThread() == QCoreApplication::instance()->thread()});
        // exchange clears action before running it, so a callback reached from inside the action
        // does not run it again.
        if (auto run = std::exchange(action, nullptr))
            run();
    }
    QString m_name;
    std::vector<Delivery>& m_log;
};

// Frees the control with Release, giving up the creator's reference, rather than deleting it.
struct ControlRelease {
    void operator()(CFileDnControl* control) const { control->Release(); }
};
using ControlPtr = std::unique_ptr<CFileDnControl, ControlRelease>;

class FileDnControlTest : public DownloadSandbox {
protected:
    // No worker delays, a 2-second receive timeout and a 5 ms retry backoff keep the download
    // tests short.
    static St_FileDnControlOptions Fast()
    {
        St_FileDnControlOptions options;
        options.timeouts.workerDelay = {0ms, 0ms, 0ms};
        options.timeouts.receive = 2000ms;
        options.timeouts.retryBackoff = 5ms;
        return options;
    }
    // Copies the test peer plugin into the plugin folder under the program folder if it is not
    // there yet, and keeps its path for LivePeerLoaders.
    void InstallPeerPlugin()
    {
        const QString folder = ProgramFolder() + QString::fromLatin1(PLUGIN_FOLDER_NAME);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString plugin = folder + u'/' + QFileInfo(QStringLiteral(ZQN_TEST_PEER_PLUGIN)).fileName();
        if (!QFile::exists(plugin)) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(ZQN_TEST_PEER_PLUGIN), plugin));
        }
        m_plugin = plugin;
    }
    // Asks the plugin's root object how many instances are alive; stays -1 if the plugin cannot be
    // loaded or the call fails.
    int LivePeerLoaders() const
    {
        QPluginLoader loader(m_plugin);
        QObject* root = loader.instance();
        int live = -1;
        if (root)
            QMetaObject::invokeMethod(root, "LiveInstances", Qt::DirectConnection, Q_RETURN_ARG(int, live));
        return live;
    }
    // Writes size bytes of 'z' and returns the folder, which the web peer is given as its root.
    QString ServeFile(const QString& name, qsizetype size)
    {
        QDir().mkpath(m_served.path());
        QFile file(m_served.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'z'));
        return m_served.path();
    }
    // True once the named listener has seen the finished notification.
    static bool Finished(const std::vector<Delivery>& log, const QString& name)
    {
        for (const Delivery& d : log)
            if (d.listener == name && d.kind == FILEDN_MSG_NOTIFY && d.a == FILEDN_NOTIFY_FINISHED)
                return true;
        return false;
    }
    // The last progress delivery from any listener, or empty if there is none.
    static std::optional<Delivery> LastProgress(const std::vector<Delivery>& log)
    {
        std::optional<Delivery> last;
        for (const Delivery& d : log)
            if (d.kind == FILEDN_MSG_PROGRESS)
                last = d;
        return last;
    }

    QString m_plugin;
    QTemporaryDir m_served;
};

TEST_F(FileDnControlTest, EachReportReachesEveryListenerOnceOnTheUiThreadEvenWhenCallbacksChangeTheListeners)
{
    ControlPtr control(CFileDnControl::Create());
    std::vector<Delivery> log;
    Listener a("A", log), b("B", log), c("C", log), d("D", log);
    // AddCallback returns 1, 2, 3 as listeners join, and 3 again for A. A is not added twice; the
    // expected log has A once per report.
    EXPECT_EQ(control->AddCallback(&a), 1u);
    EXPECT_EQ(control->AddCallback(&b), 2u);
    EXPECT_EQ(control->AddCallback(&c), 3u);
    EXPECT_EQ(control->AddCallback(&a), 3u);
    // A removes B and adds D while the first report is delivered.
    a.action = [&] {
        control->RemoveCallback(&b);
        control->AddCallback(&d);
    };
    // Both reports come from a worker thread; the expected log shows each delivered on the UI
    // thread, in order.
    std::thread worker([&] {
        EXPECT_EQ(control->OnProgress(100, 50), S_OK);
        EXPECT_EQ(control->Notify(FILEDN_NOTIFY_DATAREADY, 7, 8), S_OK);
    });
    worker.join();
    // Six deliveries: three listeners (A, C, D) times two reports.
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 6; }));
    QCoreApplication::processEvents();
    const std::vector<Delivery> expected{
        {"A", FILEDN_MSG_PROGRESS, 100, 50, true},          {"C", FILEDN_MSG_PROGRESS, 100, 50, true},
        {"D", FILEDN_MSG_PROGRESS, 100, 50, true},          {"A", FILEDN_MSG_NOTIFY, FILEDN_NOTIFY_DATAREADY, 7, true},
        {"C", FILEDN_MSG_NOTIFY, FILEDN_NOTIFY_DATAREADY, 7, true}, {"D", FILEDN_MSG_NOTIFY, FILEDN_NOTIFY_DATAREADY, 7, true},
    };
    EXPECT_EQ(log, expected);

    // A listener that removes every other one (and itself) ends the walk.
    log.clear();
    // A's action was used up above. C's action now removes A, C and D, so the walk stops after C.
    c.action = [&] {
        control->RemoveCallback(&a);
        control->RemoveCallback(&c);
        control->RemoveCallback(&d);
    };
    control->OnProgress(1, 1);
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.size(), 2u); // A, then C; D was removed before its turn
    // B was already removed in the first part, and with no listener left RemoveCallback returns 0.
    EXPECT_EQ(control->RemoveCallback(&b), 0u);
}

TEST_F(FileDnControlTest, AListenerReleasingTheLastReferenceLeavesTheControlAliveUntilTheDeliveryEnds)
{
    std::vector<Delivery> log;
    Listener first("first", log), second("second", log);
    // A raw pointer, because the creator's reference is given up inside a callback below.
    CFileDnControl* control = CFileDnControl::Create();
    control->AddCallback(&first);
    control->AddCallback(&second);
    first.action = [&] {
        control->RemoveCallback(&first);
        control->Release(); // the creator's reference: the control goes once the delivery is over
    };
    control->OnProgress(10, 10);
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
    // second still gets the report, though the last reference went during first's callback.
    EXPECT_EQ(log[1].listener, "second");

    // Reports still queued when a control goes are freed without delivery.
    log.clear();
    CFileDnControl* other = CFileDnControl::Create();
    other->AddCallback(&first);
    for (int i = 0; i < 5; ++i)
        other->Notify(FILEDN_NOTIFY_READWAIT, i, 0);
    other->Release();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.empty());
}

TEST_F(FileDnControlTest, ThePeerDownloadersEventsAreCheckedLikeDispatchCalls)
{
    ControlPtr control(CFileDnControl::Create());
    // Both are 7 and differ only in type; the cases below refuse a signed or a string value for
    // notify.
    const QVariant u(7u);
    const QVariant i(7);
    struct Case {
        std::int32_t dispId;
        std::optional<QVariantList> args;
        HRESULT result;
    };
    // Null arguments give DISP_E_PARAMNOTFOUND for every id. Notify wants three values and
    // progress two, and an unknown id with an empty list returns S_OK.
    const Case cases[] = {
        {DISPID_FILEDN_NOTIFY, std::nullopt, DISP_E_PARAMNOTFOUND},
        {DISPID_FILEDN_NOTIFY, QVariantList{u, u}, DISP_E_BADPARAMCOUNT},
        {DISPID_FILEDN_NOTIFY, QVariantList{u, i, u}, DISP_E_TYPEMISMATCH},
        {DISPID_FILEDN_NOTIFY, QVariantList{u, u, QVariant(QStringLiteral("18"))}, DISP_E_TYPEMISMATCH},
        {DISPID_FILEDN_NOTIFY, QVariantList{u, u, u}, S_OK},
        {DISPID_FILEDN_PROGRESS, std::nullopt, DISP_E_PARAMNOTFOUND},
        {DISPID_FILEDN_PROGRESS, QVariantList{u}, DISP_E_BADPARAMCOUNT},
        {DISPID_FILEDN_PROGRESS, QVariantList{u, i}, DISP_E_BADPARAMCOUNT},
        {DISPID_FILEDN_PROGRESS, QVariantList{u, u}, S_OK},
        {99, QVariantList{}, S_OK},
        {99, std::nullopt, DISP_E_PARAMNOTFOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control->Invoke(c.dispId, c.args ? &*c.args : nullptr), c.result) << c.dispId;

    // Arguments stand in reverse order: the last one is the first parameter.
    QCoreApplication::processEvents(); // the reports above reach nobody
    std::vector<Delivery> log;
    Listener listener("L", log);
    control->AddCallback(&listener);
    // Reversed: {3, 2, FINISHED} arrives as Notify(FINISHED, 2, 3), and {40, 100} as
    // OnProgress(100, 40).
    const QVariantList notify{QVariant(3u), QVariant(2u), QVariant(FILEDN_NOTIFY_FINISHED)};
    const QVariantList progress{QVariant(40u), QVariant(100u)};
    control->Invoke(DISPID_FILEDN_NOTIFY, &notify);
    control->Invoke(DISPID_FILEDN_PROGRESS, &progress);
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log[0], (Delivery{"L", FILEDN_MSG_NOTIFY, FILEDN_NOTIFY_FINISHED, 2, true}));
    EXPECT_EQ(log[1], (Delivery{"L", FILEDN_MSG_PROGRESS, 100, 40, true}));

    // Without a downloader there is nothing to start or stop.
    EXPECT_EQ(control->Start(), E_FAIL);
    EXPECT_EQ(control->Stop(), E_FAIL);
    EXPECT_EQ(control->Uninit(), S_OK);
}

TEST_F(FileDnControlTest, WithP2PEnableThePeerPluginDownloadsAndWithoutIt_OrWhenItFails_TheBuiltInOneDoes)
{
    InstallPeerPlugin();
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFile("issue.zqn", 300000)});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    // With P2PEnable set and the plugin present, Init picks the peer loader.
    m_config->P2PEnable = 1;

    {
        // The plugin answers and fires its events through Invoke.
        ControlPtr control(CFileDnControl::Create(Fast()));
        std::vector<Delivery> log;
        Listener task("task", log);
        control->AddCallback(&task);
        ASSERT_EQ(control->Init(web.Url("/issue.zqn"), Cached("issue.zqn")), S_OK);
        EXPECT_TRUE(control->IsPeerLoader());
        // The peer loader's working file is the local path plus .peer.
        EXPECT_EQ(control->GetLocalFile(), Cached("issue.zqn") + ".peer");
        // One plugin instance is alive while the control holds the loader, and none after Uninit.
        EXPECT_EQ(LivePeerLoaders(), 1);
        ASSERT_EQ(control->Start(), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return Finished(log, "task"); }));
        // The last total is 4096, not the 300000 bytes served, which marks the plugin as the one
        // that downloaded.
        EXPECT_EQ(LastProgress(log)->a, 4096u);
        control->RemoveCallback(&task);
        control->Uninit();
        EXPECT_EQ(LivePeerLoaders(), 0);
    }

    struct Case {
        const char* what;
        int p2p;
        bool plugin;
        const char* path;
    };
    // Every case falls back to the built-in loader. The plugin folder is deleted in the "no
    // plugin" case, so that case must stay last.
    const Case cases[] = {
        {"the plugin fails Init", 1, true, "/issue.zqn?peer-fail"},
        {"P2PEnable off", 0, true, "/issue.zqn"},
        {"no plugin", 1, false, "/issue.zqn"},
    };
    int n = 0;
    for (const Case& c : cases) {
        m_config->P2PEnable = c.p2p;
        if (!c.plugin) {
            ASSERT_TRUE(QDir(ProgramFolder() + QString::fromLatin1(PLUGIN_FOLDER_NAME)).removeRecursively());
        }
        ControlPtr control(CFileDnControl::Create(Fast()));
        std::vector<Delivery> log;
        Listener task("task", log);
        control->AddCallback(&task);
        // A numbered name per case, so no case meets an earlier case's file.
        const QString local = Cached(QStringLiteral("built-in%1.zqn").arg(++n));
        ASSERT_EQ(control->Init(web.Url(QString::fromLatin1(c.path)), local), S_OK) << c.what;
        EXPECT_FALSE(control->IsPeerLoader()) << c.what;
        // The built-in loader works in the local path plus .~fx; the final name is checked after
        // Uninit.
        EXPECT_EQ(control->GetLocalFile(), local + ".~fx") << c.what;
        ASSERT_EQ(control->Start(), S_OK);
        // The end report and the last progress report may cross.
        const auto complete = [&] {
            const auto last = LastProgress(log);
            return Finished(log, "task") && last && last->b == 300000u;
        };
        ASSERT_TRUE(PumpUntil(complete)) << c.what;
        const auto last = LastProgress(log);
        ASSERT_TRUE(last);
        // Both total and done equal the 300000 bytes served.
        EXPECT_EQ(last->a, 300000u) << c.what;
        EXPECT_EQ(last->b, 300000u) << c.what;
        control->RemoveCallback(&task);
        control->Uninit();
        if (c.plugin) {
            EXPECT_EQ(LivePeerLoaders(), 0) << c.what; // no reference of the plugin remains
        }
        EXPECT_TRUE(QFile::exists(local)) << c.what;
    }
}

TEST_F(FileDnControlTest, TheBuiltInDownloaderTakesTheProxyOfTheConfiguration)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFile("issue.zqn", 1000)});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    // The proxy accepts only user u with password secret.
    testsupport::Peer proxy("tinyproxy_harness.py", {"--user", "u", "--password", "secret"});
    ASSERT_TRUE(proxy.IsReady()) << proxy.Error().toStdString();
    m_config->UseProxy = 1;
    m_config->ProxyInfo.ProxyServerName = QStringLiteral("127.0.0.1");
    m_config->ProxyInfo.ProxyServerPort = proxy.Port();
    m_config->ProxyInfo.ProxyUserName = QStringLiteral("u");

    // The wrong password comes first, then the right one; only the wrong one makes Init fail.
    for (const char* password : {"wrong", "secret"}) {
        m_config->ProxyInfo.ProxyUserPassword = QString::fromLatin1(password);
        // Each control is created after the password is set, so it meets the configuration as it
        // stands.
        ControlPtr control(CFileDnControl::Create(Fast()));
        const HRESULT hr = control->Init(web.Url("/issue.zqn"), Cached(QStringLiteral("proxied-%1.zqn").arg(password)));
        if (QByteArray(password) == "secret")
            EXPECT_EQ(hr, S_OK);
        else
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        control->Uninit();
    }
}

} // namespace
