// labels: gui net
// timeout: 900
// lock: keyring
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QLocalServer>
#include <QPainter>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineHistory>

#include "client/core/FileHelper.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/HtmlPageClass.h"
#include "client/pages/PageBackground.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/res/Resource.h"
#include "client/pages/modules/PageLayout.h"
#include "client/pages/modules/VXClientToolbar.h"
#include "client/pages/modules/VXConfigDialog.h"
#include "client/pages/modules/VXDHtmlDialog.h"
#include "client/pages/modules/VXDHtmlDialogToolbar.h"
#include "client/pages/script/LumapostActivex.h"
#include "client/platform/LoginInfo.h"
#include "port/HResult.h"
#include "tests/pages/modules/ModulesTestSupport.h"
#include "tests/platform/PlatformSandbox.h"

namespace {

using namespace modulestest;

// LogIn writes this code into an XML envelope with toHtmlEscaped, which turns its one '&' into
// "&amp;", while CodeQuery percent-encodes it, so the code crosses both encodings before the
// server sees it.
constexpr char kCode[] = "C+/=&x"; // every character that needs escaping in a query

// nginx serving the module pages, logging every request line with its query.
class WebPeer {
public:
    // The pages are written under www before the nginx peer starts, so they exist before any
    // request, and the access log goes to requests.log in the same temporary folder. The no-store
    // header stops the browser from answering a repeat load from its cache, so every navigation
    // reaches the server and shows up in the log the tests count.
    WebPeer()
    {
        // p is a plain target, a links to b to build history, frame404 holds a frame whose source
        // is never written, throws raises a script error and framethrows embeds it.
        Write(QStringLiteral("p.htm"), "<html><body id='p'>p</body></html>");
        Write(QStringLiteral("a.htm"), "<html><body><a id='next' href='b.htm'>b</a></body></html>");
        Write(QStringLiteral("b.htm"), "<html><body id='b'>b</body></html>");
        Write(QStringLiteral("frame404.htm"), "<html><body><iframe src='missing.htm'></iframe></body></html>");
        Write(QStringLiteral("throws.htm"), "<html><body><script>throw new Error('x');</script></body></html>");
        Write(QStringLiteral("framethrows.htm"), "<html><body><iframe id='f' src='throws.htm'></iframe></body></html>");
        // links holds an app: link, a foo: link and a web link with target _blank, for checking
        // which of them reach the desktop opener.
        Write(QStringLiteral("links.htm"), "<html><body><a id='app' href='app:x'>a</a><a id='foo' href='foo:y'>f</a>"
                                           "<a id='blank' target='_blank' href='b.htm?blank'>b</a></body></html>");
        m_log = m_root.path() + QStringLiteral("/requests.log");
        m_nginx = std::make_unique<testsupport::Peer>(
            QStringLiteral("nginx_harness.py"),
            QStringList{QStringLiteral("--root"), m_root.path() + QStringLiteral("/www"), QStringLiteral("--extra"),
                        QStringLiteral("access_log %1 combined;").arg(m_log), QStringLiteral("--extra"),
                        QStringLiteral("add_header Cache-Control no-store;")},
            pagestest::kPeerReady);
    }
    bool IsReady() const { return m_nginx->IsReady(); }
    QString Error() const { return m_nginx->Error(); }
    QString Url(const QString& path) const { return m_nginx->Url(path); }
    // Builds the address by hand with the host name localhost and the peer's port, whatever host
    // Url puts in its addresses.
    QString LocalhostUrl(const QString& path) const
    {
        return QStringLiteral("http://localhost:%1%2").arg(m_nginx->Port()).arg(path);
    }

    // The request targets ("/p.htm?a=1") in order.
    QStringList Targets() const
    {
        QStringList targets;
        for (const QString& line : QString::fromUtf8(ReadBytes(m_log)).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype begin = line.indexOf(QStringLiteral("\"GET "));
            const qsizetype end = line.indexOf(QStringLiteral(" HTTP/"), begin);
            if (begin >= 0 && end > begin)
                targets << line.mid(begin + 5, end - begin - 5);
        }
        return targets;
    }
    // The log is read again on every poll, and count lets a test wait for a second request of the
    // same target. Because the server lives for the whole suite, earlier tests' requests also
    // count.
    bool WaitTarget(const QString& target, int count = 1) const
    {
        return WaitFor([&] { return Targets().count(target) >= count; });
    }

private:
    // The name is taken relative to www, the root nginx serves.
    void Write(const QString& name, const QByteArray& text)
    {
        WriteBytes(m_root.path() + QStringLiteral("/www/") + name, text);
    }

    // Declared before m_nginx, so the folder and its log are destroyed only after the server peer
    // is gone.
    QTemporaryDir m_root;
    QString m_log;
    std::unique_ptr<testsupport::Peer> m_nginx;
};

// The query a module page sends: "authenticcode=" and the code, escaped.
QString CodeQuery(const QString& code)
{
    // QUrl::toPercentEncoding leaves only letters, digits and "-._~" alone, so kCode becomes
    // "authenticcode=C%2B%2F%3D%26x".
    return QStringLiteral("authenticcode=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

// Adds one web server for the whole suite and helpers that make a module page and wait on its
// loads and states.
class ModulePages : public ModuleTest {
protected:
    // A single nginx serves every test of the suite, so tests tell their requests apart by
    // distinct paths or queries rather than by an empty log.
    static void SetUpTestSuite() { s_web = std::make_unique<WebPeer>(); }
    static void TearDownTestSuite() { s_web.reset(); }
    // Each test starts with the web strip on and no navigation file, whatever an earlier test set.
    void SetUp() override
    {
        ModuleTest::SetUp();
        ASSERT_TRUE(s_web->IsReady()) << s_web->Error().toStdString();
        g_pClientConfig->ShowWebToolbar = 1;
        g_pClientConfig->Navigation.clear();
    }
    void TearDown() override
    {
        // Publisher origins are cleared before the base teardown so no test inherits another's
        // list.
        CExternalGate::Instance().SetPublisherOrigins({});
        ModuleTest::TearDown();
    }

    // A web module page of its own, shown, on the loading page.
    CVXDHtmlDialog* MakeWebPage(CVXDHtmlDialog::TickSource tick = {})
    {
        // The page is parented to the main window. An empty tick source is passed on as is, and
        // the 900x560 geometry is what the layout test derives its expected browser rectangle
        // from.
        auto* page = new CVXDHtmlDialog(m_main, std::move(tick));
        page->setGeometry(0, 70, 900, 560);
        page->Create();
        page->show();
        return page;
    }
    static bool WaitState(CVXDHtmlDialog* page, int state)
    {
        // Polls GetState until it equals state or WaitFor gives up.
        return WaitFor([&] { return page->GetState() == state; });
    }
    // Navigates and waits for that load to finish.
    static bool NavigateAndWait(CVXDHtmlDialog* page, const QString& url)
    {
        // The spy is attached before NavigateTo so a loadFinished signal raised during the call is
        // not missed; isLoading must also be false, so a load still running afterwards is waited
        // out.
        QSignalSpy finished(page->Page(), &QWebEnginePage::loadFinished);
        page->NavigateTo(url);
        return WaitFor([&] { return !finished.isEmpty() && !page->Page()->isLoading(); });
    }
    static bool WaitLoaded(CVXDHtmlDialog* page, const QString& urlPart)
    {
        // The match is a substring test, so "/b.htm" also accepts an address such as
        // "/b.htm?blank".
        return WaitFor([&] {
            return page->Page()->url().toString().contains(urlPart) && !page->Page()->isLoading();
        });
    }

    static inline std::unique_ptr<WebPeer> s_web;
};

TEST_F(ModulePages, TheFactoryRegistersEachIdOnceAndRefusesWhatCannotBeAPage)
{
    // createModuleDialog answers E_FAIL for a refused page, 0 for a newly registered id and 1 for
    // an id already registered.
    auto add = [](int id, const QString& url) { return PageMakers().createModuleDialog(id, url); };
    const QString web = s_web->Url(QStringLiteral("/p.htm"));

    struct Row {
        int id;
        QString url;
        int result;
    };
    // Ids 0 and 70000 are refused even with a web address while MODULE_ID_MAX is accepted, and
    // javascript: and file: addresses are refused. Ids 1 to 3 take the built-in page names, and a
    // second call for ids 1, 2, 3 and 7 returns 1 whatever address it carries.
    const std::vector<Row> rows{
        {0, web, E_FAIL},
        {70000, web, E_FAIL},
        {8, QStringLiteral("javascript:x"), E_FAIL},
        {9, QStringLiteral("file:///etc/passwd"), E_FAIL},
        {1, U("我的报刊"), 0},
        {1, U("again"), 1},
        {2, U("下载管理"), 0},
        {2, U("again"), 1},
        {3, U("系统配置"), 0},
        {3, U("again"), 1},
        {7, web, 0},
        {7, s_web->Url(QStringLiteral("/b.htm")), 1},
        {MODULE_ID_MAX, web, 0},
    };
    // Holds the window made by each id's first success, so later rows for that id can prove it was
    // neither replaced nor shown.
    std::map<int, QWidget*> first;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << " " << row.url.toStdString());
        EXPECT_EQ(add(row.id, row.url), row.result);
        if (row.result == 0)
            first[row.id] = m_shell.pages.at(row.id).wnd;
        if (m_shell.pages.count(row.id)) {
            EXPECT_EQ(m_shell.pages.at(row.id).wnd, first[row.id]) << "the first page stays";
            EXPECT_TRUE(m_shell.pages.at(row.id).wnd->isHidden()) << "registered hidden";
        }
    }
    // Refused ids leave no entry behind.
    EXPECT_EQ(m_shell.pages.count(0) + m_shell.pages.count(8) + m_shell.pages.count(9), 0u);
    // Id 3 is the context's settings dialog itself, not a separate page.
    EXPECT_EQ(m_shell.pages.at(3).wnd, m_context->m_pConfigDlg.data());
    EXPECT_NE(qobject_cast<CVXDHtmlDialog*>(m_shell.pages.at(7).wnd), nullptr);
    EXPECT_EQ(m_shell.pages.at(7).url, web);

    // Without a main window nothing is made.
    m_shell.mainWindow = nullptr;
    // With no main window both a new id and the already registered id 1 fail.
    EXPECT_EQ(add(10, web), E_FAIL);
    EXPECT_EQ(add(1, web), E_FAIL);
    EXPECT_EQ(m_shell.pages.count(10), 0u);

    // The settings page goes with its window; the context's slot follows.
    delete m_main;
    // A fresh m_main is made after the deletion so the fixture still holds a window for the rest
    // of the run.
    m_main = nullptr;
    EXPECT_TRUE(WaitFor([&] { return m_context->m_pConfigDlg.isNull(); }));
    EXPECT_EQ(g_pOpenConfigDialog, nullptr);
    m_main = new QWidget;
}

TEST_F(ModulePages, ResettingTheTimersReArmsCleanupAlwaysAndAutomaticDownloadOnlyWhileLoggedIn)
{
    CPlatformManager& platform = m_context->m_platformManager;
    // The login state is saved here and put back at the end so later tests see the state they
    // started with.
    const std::uint32_t oldState = platform.GetLoginState();
    struct Row {
        const char* name;
        std::uint32_t state;
        int autoDownload;
        bool armed;
    };
    const Row rows[] = {
        {"logged out", User_Logout, 1, false},
        {"logged in", User_LoginOK, 1, true},
        {"logged in, automatic download off", User_LoginOK, 0, false},
    };
    int resets = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Automatic download is on while the login state changes, and the row's value is applied
        // only afterwards, so ResetOptionTimers alone reads it.
        g_pClientConfig->EnableAutoDownload = 1;
        platform.SetLoginState(row.state, {});
        if (row.state != User_LoginOK)
            platform.SetLoginState(User_Logout, {});
        g_pClientConfig->EnableAutoDownload = row.autoDownload;
        // The download manager takes up the shared cache folder each time.
        const QString cache = Sandbox().Path(QStringLiteral("cache-%1").arg(++resets));
        ASSERT_EQ(SetSharedPath(QString::fromLatin1(SHARED_CACHE_PATH), cache), 0);
        // cleanupResets counts every reset, so after each row it equals the row count whether or
        // not the download timer was armed.
        EXPECT_EQ(ResetOptionTimers(m_context), 0);
        EXPECT_EQ(m_shell.cleanupResets, resets);
        EXPECT_EQ(platform.IsTimerArmed(), row.armed);
        EXPECT_EQ(m_context->m_fileDnMan.TaskFile().GetCacheDir(), cache);
    }
    platform.SetLoginState(oldState == User_LoginOK ? User_LoginOK : User_Logout, {});
}

TEST_F(ModulePages, TheSessionQueryGoesBeforeTheFragmentAfterWhatTheAddressNeeds)
{
    const QString q = QStringLiteral("authenticcode=C");
    const std::pair<const char*, const char*> rows[] = {
        {"http://h/p", "http://h/p?authenticcode=C"},
        {"http://h/p?a=1", "http://h/p?a=1&authenticcode=C"},
        {"http://h/p#f", "http://h/p?authenticcode=C#f"},
        {"http://h/p?a=1#f?g", "http://h/p?a=1&authenticcode=C#f?g"},
        {"http://h/p#f?g", "http://h/p?authenticcode=C#f?g"},
    };
    for (const auto& [url, expected] : rows)
        EXPECT_EQ(AppendAuthenticQuery(QString::fromLatin1(url), q), QString::fromLatin1(expected)) << url;
}

// Logs the home platform in at the sample publisher with a code that needs escaping.
void LogIn(CClientContext* context, testsupport::Peer& publisher)
{
    // The server list holds one server, Home, whose UDDI is the publisher's capability value;
    // PlatformXml points the context at this file before LoadServerList reads it.
    WriteBytes(Sandbox().ProgramFolder() + QStringLiteral("server.xml"),
               (QStringLiteral("<serverList><server><name>Home</name><ID>Home</ID><UDDI>")
                + publisher.Value(QStringLiteral("capability"))
                + QStringLiteral("</UDDI><version>2008-1-1 0:0:0</version></server></serverList>"))
                   .toUtf8());
    g_pClientConfig->PlatformXml = Sandbox().ProgramFolder() + QStringLiteral("server.xml");
    context->LoadServerList();
    // The envelope carries the code as XML text.
    platformtest::ScriptPublisher(publisher, "loginService",
                                  QByteArray(R"([{"code": 0, "authenticcode": ")")
                                      + QString::fromLatin1(kCode).toHtmlEscaped().toLatin1() + R"("}])");
    // The caller polls GetLoginState to learn when the login has gone through.
    context->m_platformManager.Login(tagLOGINUSERINFO{QStringLiteral("demo"), QStringLiteral("demo"), 0, 0, 0});
}

// Ignores popups and titles; ReselectCurrentPage selects the registry shell's current page again,
// so a request to reselect shows up as a fresh selection of the page shown.
class ReselectingShell final : public IPlatformShell {
public:
    explicit ReselectingShell(CRegistryShell& shell) : m_shell(shell) {}
    void ShowPopoDialog(const QString&, const QString&, std::intptr_t) override {}
    void SetMainTitle(const QString&) override {}
    void ReselectCurrentPage() override { m_shell.SelectPage(m_shell.curPage); }

private:
    CRegistryShell& m_shell;
};

TEST_F(ModulePages, ModulesOfTheNavigationFileLoadWithTheSessionAndOthersWithout)
{
    // The navigation file is one of our pages: the modules it registers get the session.
    const QString p = s_web->Url(QStringLiteral("/p.htm"));
    // q already has a query and f a fragment, so both the '&' case and the before-'#' case of
    // appending the code are met.
    const QString q = s_web->Url(QStringLiteral("/b.htm?a=1"));
    const QString f = s_web->Url(QStringLiteral("/a.htm#frag"));
    const QString navigation = Sandbox().Path(QStringLiteral("navigation.htm"));
    // The navigation script registers modules 7, 8 and 9 with the three addresses and then selects
    // 7.
    WriteBytes(navigation, QStringLiteral("<html><body id='nav'><script>"
                                          "window.external.AddModule(7, '%1');"
                                          "window.external.AddModule(8, '%2');"
                                          "window.external.AddModule(9, '%3');"
                                          "window.external.SelectModule(7);</script>nav</body></html>")
                               .arg(p, q, f)
                               .toUtf8());
    g_pClientConfig->Navigation = navigation;
    // The shell lives on the stack, so SetShell(nullptr) at the end unhooks it before it is
    // destroyed.
    ReselectingShell platformShell(m_shell);
    m_context->m_platformManager.SetShell(&platformShell);

    // Making the toolbar loads the navigation file, whose script registers and selects the
    // modules.
    std::unique_ptr<QWidget> toolbar(PageMakers().makeToolbar(m_main));
    ASSERT_TRUE(WaitFor([&] { return m_shell.curPage == 7; }));
    // Logged out: the code is empty.
    ASSERT_TRUE(s_web->WaitTarget(QStringLiteral("/p.htm?authenticcode=")));

    // A module a publisher's page registered elsewhere gets no code.
    {
        // For this scope calls count as coming from a publisher's page, and module 10 is
        // registered then, with the localhost address.
        const CScriptCallerScope publisher(ScriptCaller::PublisherPage);
        ASSERT_EQ(PageMakers().createModuleDialog(10, s_web->LocalhostUrl(QStringLiteral("/b.htm"))), 0);
    }

    testsupport::Peer publisher(QStringLiteral("sample_publisher.py"), {}, pagestest::kPeerReady);
    ASSERT_TRUE(publisher.IsReady()) << publisher.Error().toStdString();
    LogIn(m_context, publisher);
    ASSERT_TRUE(WaitFor([&] { return m_context->m_platformManager.GetLoginState() == User_LoginOK; }));
    // The login reloads the page shown with the new code, which arrives intact.
    const QString query = CodeQuery(QString::fromLatin1(kCode));
    ASSERT_TRUE(s_web->WaitTarget(QStringLiteral("/p.htm?") + query)) << s_web->Targets().join(u' ').toStdString();
    const QString last = s_web->Targets().filter(QStringLiteral("/p.htm?authenticcode=C")).last();
    EXPECT_EQ(QUrlQuery(QUrl(last).query()).queryItemValue(QStringLiteral("authenticcode"), QUrl::FullyDecoded),
              QString::fromLatin1(kCode));

    // Module 8 appends the code with '&'; module 9 inserts it before "#frag", and since a fragment
    // never goes to the server its target ends at the query; module 10 gets no code.
    const std::pair<int, QString> selections[] = {
        {8, QStringLiteral("/b.htm?a=1&") + query},
        {9, QStringLiteral("/a.htm?") + query},
        {10, QStringLiteral("/b.htm")},
    };
    for (const auto& [id, target] : selections) {
        EXPECT_EQ(m_shell.SelectPage(id), 0);
        EXPECT_TRUE(s_web->WaitTarget(target)) << target.toStdString();
    }
    auto* page9 = qobject_cast<CVXDHtmlDialog*>(m_shell.pages.at(9).wnd);
    // The stored module address keeps the fragment after the inserted query.
    EXPECT_TRUE(page9->GetModuleUrl().endsWith(query + QStringLiteral("#frag"))) << page9->GetModuleUrl().toStdString();
    // No request for b.htm carried the code, so module 10's load went out bare.
    EXPECT_FALSE(s_web->Targets().contains(QStringLiteral("/b.htm?") + query));
    m_context->m_platformManager.SetShell(nullptr);
}

TEST_F(ModulePages, TheStripRegistersThreeModulesAndShowsTheFirstWhateverTheNavigationSettingNames)
{
    // A folder, a missing path, an empty path, a FIFO and a socket are each refused; only the
    // readable regular file comes back non-empty.
    const QString folder = Sandbox().Path(QStringLiteral("navfolder"));
    QDir().mkpath(folder);
    const QString fifo = Sandbox().Path(QStringLiteral("navfifo"));
    // The FIFO is made with mode 0600.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QLocalServer socket;
    socket.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(socket.listen(Sandbox().Path(QStringLiteral("navsocket"))));
    const QString readable = Sandbox().Path(QStringLiteral("nav.htm"));
    WriteBytes(readable, "<html></html>");
    const std::pair<QString, bool> rows[] = {
        {folder, false},
        {Sandbox().Path(QStringLiteral("missing.htm")), false},
        {QString(), false},
        {fifo, false},
        {socket.fullServerName(), false},
        {readable, true},
    };
    for (const auto& [path, used] : rows)
        EXPECT_EQ(!CVXClientToolbar::NavigationFile(path).isEmpty(), used) << path.toStdString();

    // The navigation setting names the folder, which is refused, so the toolbar falls back to its
    // built-in strip, which registers modules 1 to 3 and shows module 1.
    g_pClientConfig->Navigation = folder;
    auto* toolbar = static_cast<CDHtmlDialogEx*>(PageMakers().makeToolbar(m_main));
    // The strip's height comes from MainNavigateHeight.
    toolbar->setGeometry(0, 0, 900, g_pClientConfig->MainNavigateHeight);
    toolbar->show();
    ASSERT_TRUE(WaitFor([&] { return m_shell.pages.size() == 3 && m_shell.curPage == MODULE_LOCAL_PAPERS; }));
    EXPECT_EQ(m_shell.pages.at(1).url, U("我的报刊"));
    EXPECT_EQ(m_shell.pages.at(2).url, U("下载管理"));
    EXPECT_EQ(m_shell.pages.at(3).url, U("系统配置"));
    EXPECT_TRUE(m_shell.pages.at(1).wnd->isVisible());
    EXPECT_EQ(toolbar->Page()->url(), MakeResUrl(IDR_HTML_CLIENT_TOOLBAR));
    EXPECT_EQ(ModuleTest::Text(toolbar, QStringLiteral("NavLabel")), U("导航菜单："));

    // A click on a link selects its module.
    Eval(toolbar->Page(), QStringLiteral("document.getElementById('Module3').click()"));
    ASSERT_TRUE(WaitFor([&] { return m_shell.curPage == MODULE_SETTINGS; }));
    EXPECT_TRUE(m_shell.pages.at(3).wnd->isVisible());
    EXPECT_FALSE(m_shell.pages.at(1).wnd->isVisible());
    QTest::qWait(300); // let the strip repaint before the picture
    Screenshot(toolbar, QStringLiteral("navigation-strip"));
}

TEST_F(ModulePages, TheRepeatGuardSkipsTheSameAddressWithinFifteenMinutesOfTheTick)
{
    // The lambda reads tick by reference, so each row moves the page's clock by assigning tick
    // before NavigateTo.
    std::uint32_t tick = 1000;
    CVXDHtmlDialog* page = MakeWebPage([&] { return tick; });
    const QString a = s_web->Url(QStringLiteral("/p.htm?g=a"));
    const QString a2 = s_web->Url(QStringLiteral("/p.htm?g=a2"));
    const QString b = s_web->Url(QStringLiteral("/p.htm?g=b"));
    // Nothing listens on a port FreeTcpPort returns, so loads of this address fail.
    const QString dead = QStringLiteral("http://127.0.0.1:%1/x").arg(testsupport::FreeTcpPort());
    struct Row {
        const char* name;
        std::uint32_t tick;
        QString url;
        bool navigates;
    };
    // 899999 ms after the first load the same address is skipped and 900001 ms after it loads
    // again. A new query loads at once, and a failed load does not block the same address 10 ms
    // later. Across the wrap the difference is unsigned: 0x100 minus 0xFFFFFF00 is 0x200, 512 ms,
    // so b is skipped, while 0xFFFFFF00 plus 900001 wraps to 899745, 900001 ms on, so b loads.
    const Row rows[] = {
        {"first", 1000, a, true},
        {"same within 900000", 1000 + 899999, a, false},
        {"same after 900000", 1000 + 900001, a, true},
        {"a new code", 1000 + 900001 + 10, a2, true},
        {"unreachable", 1000 + 900001 + 20, dead, true},
        {"again after a failure", 1000 + 900001 + 30, dead, true},
        {"before the wrap", 0xFFFFFF00u, b, true},
        {"after the wrap, 512 ms later", 0x100u, b, false},
        {"after the wrap, 900001 ms later", 0xFFFFFF00u + 900001u, b, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A skipped call must leave the module address as it was before, and in every row the
        // state right after NavigateTo is WEBPAGE_STATE_URL.
        const QString before = page->GetModuleUrl();
        tick = row.tick;
        QSignalSpy finished(page->Page(), &QWebEnginePage::loadFinished);
        page->NavigateTo(row.url);
        EXPECT_EQ(page->GetModuleUrl(), row.navigates ? row.url : before);
        EXPECT_EQ(page->GetState(), WEBPAGE_STATE_URL);
        // The unreachable rows wait for the error state and loading rows for their load to end;
        // skipped rows start no load and wait for nothing.
        if (row.url == dead)
            ASSERT_TRUE(WaitState(page, WEBPAGE_STATE_ERROR));
        else if (row.navigates)
            ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty() && !page->Page()->isLoading(); }));
    }
    // A final load marks the end: once its request is logged, every earlier one has been too.
    const QString end = s_web->Url(QStringLiteral("/p.htm?g=end"));
    page->NavigateTo(end);
    ASSERT_TRUE(s_web->WaitTarget(QStringLiteral("/p.htm?g=end")));
    // Only the rows that navigated to the server appear, in order: a twice, a2, b before the wrap
    // and b after 900001 ms, then the end marker; the refused address never reaches the log.
    EXPECT_EQ(s_web->Targets().filter(QStringLiteral("/p.htm?g=")),
              (QStringList{"/p.htm?g=a", "/p.htm?g=a", "/p.htm?g=a2", "/p.htm?g=b", "/p.htm?g=b", "/p.htm?g=end"}));
}

TEST_F(ModulePages, TopLevelFailuresShowTheErrorPageAndFrameFailuresChangeNothing)
{
    CVXDHtmlDialog* page = MakeWebPage();
    // A new page first shows the loading text.
    ASSERT_TRUE(WaitFor([&] { return Text(page, QStringLiteral("Content")) == U("载入中……"); }));
    // A refused connection and a top-level 404 both end in the error state, while a page whose
    // frame fails stays in the URL state.
    const std::pair<QString, int> rows[] = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(testsupport::FreeTcpPort()), WEBPAGE_STATE_ERROR},
        {s_web->Url(QStringLiteral("/nothing-here.htm")), WEBPAGE_STATE_ERROR},
        {s_web->Url(QStringLiteral("/frame404.htm")), WEBPAGE_STATE_URL},
    };
    for (const auto& [url, state] : rows) {
        SCOPED_TRACE(url.toStdString());
        page->NavigateTo(url);
        if (state == WEBPAGE_STATE_ERROR) {
            ASSERT_TRUE(WaitState(page, WEBPAGE_STATE_ERROR));
            ASSERT_TRUE(WaitFor([&] {
                return Text(page, QStringLiteral("Content")) == U("无法找到所需资源，请确认网络连接正常...");
            }));
            // The error page is the page's own resource, with body id CVXDHtmlDialog.
            EXPECT_EQ(Eval(page->Page(), QStringLiteral("document.body.id")).toString(), U("CVXDHtmlDialog"));
        } else {
            // Waiting for the frame's own request first proves the frame failed before the state
            // is checked.
            ASSERT_TRUE(s_web->WaitTarget(QStringLiteral("/missing.htm")));
            ASSERT_TRUE(WaitLoaded(page, QStringLiteral("frame404")));
            EXPECT_EQ(page->GetState(), state);
        }
    }
    // Back never returns to the error page.
    page->NavigateTo(s_web->Url(QStringLiteral("/nothing-here.htm")));
    ASSERT_TRUE(WaitState(page, WEBPAGE_STATE_ERROR));
    ASSERT_TRUE(WaitFor([&] { return page->Page()->url() == MakeResUrl(IDR_HTML_WEB_ERROR); }));
    page->resize(640, 360);
    QTest::qWait(300); // let the page repaint before the picture
    Screenshot(page, QStringLiteral("web-page-error"));
    page->NavigateTo(s_web->Url(QStringLiteral("/b.htm")));
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("/b.htm")));
    // After loading b.htm no history entry may be one of the client's own resource pages, so Back
    // cannot land on the error page.
    for (int i = 0; i < page->Page()->history()->count(); ++i)
        EXPECT_FALSE(IsOwnResUrl(page->Page()->history()->itemAt(i).url())) << i;
}

TEST_F(ModulePages, ScriptsOfThePageNeitherCloseItNorShowErrorsNorReachTheDesktopButForWebLinks)
{
    CVXDHtmlDialog* page = MakeWebPage();
    page->NavigateTo(s_web->Url(QStringLiteral("/framethrows.htm")));
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("framethrows")));
    // An error handler is installed in the top window and in the frame, so a thrown script error
    // raises no report.
    EXPECT_EQ(Eval(page->Page(), QStringLiteral("typeof document.getElementById('f').contentWindow.onerror")).toString(),
              QStringLiteral("function"));
    EXPECT_EQ(Eval(page->Page(), QStringLiteral("typeof window.onerror")).toString(), QStringLiteral("function"));

    // The page ignores window.close; the later Eval returning 2 shows its script still runs and it
    // was not torn down.
    Eval(page->Page(), QStringLiteral("window.close(); 1"));
    EXPECT_EQ(Eval(page->Page(), QStringLiteral("2")).toInt(), 2);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->GetState(), WEBPAGE_STATE_URL);

    // A fake desktop opener on PATH records what reaches it.
    const QString opened = Sandbox().Path(QStringLiteral("opened.txt"));
    page->NavigateTo(s_web->Url(QStringLiteral("/links.htm")));
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("links")));
    // Of the three clicks only the _blank web link may reach the opener; once it is recorded the
    // file must hold exactly that one line, so neither app: nor foo: was passed on.
    for (const char* id : {"app", "foo", "blank"})
        Eval(page->Page(), QStringLiteral("document.getElementById('%1').click(); 1").arg(QLatin1String(id)));
    ASSERT_TRUE(WaitFor([&] { return ReadBytes(opened).contains("blank"); }));
    const QStringList lines = QString::fromUtf8(ReadBytes(opened)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList{s_web->Url(QStringLiteral("/b.htm?blank"))});
    EXPECT_TRUE(WaitLoaded(page, QStringLiteral("links"))) << "the page stays where it was";
}

TEST_F(ModulePages, BackAndForwardFollowTheEngineAndAreOffFromEachNavigationUntilItReports)
{
    CVXDHtmlDialog* page = MakeWebPage();
    CVXDHtmlDialogToolbar* strip = page->Toolbar();
    ASSERT_NE(strip, nullptr);
    // Gives true or false for the element's disabled attribute, or null when the element is
    // missing, so a missing link never matches an expectation.
    auto disabled = [&](const char* id) {
        return Poll(strip->Page(), QStringLiteral("(function(){var e=document.getElementById('%1');"
                                                  "return e ? e.hasAttribute('disabled') : null;})()")
                                       .arg(QLatin1String(id)));
    };
    // On a fresh page Back is disabled and Stop is enabled.
    ASSERT_TRUE(WaitFor([&] { return disabled("GoBack") == QVariant(true) && disabled("Stop") == QVariant(false); }));

    ASSERT_TRUE(NavigateAndWait(page, s_web->Url(QStringLiteral("/a.htm"))));
    // After the first load there is nothing to go back to, because the loading page was not kept
    // as an entry.
    EXPECT_EQ(page->GetNavFlags(), 0u) << "the loading page is no history entry";
    Eval(page->Page(), QStringLiteral("document.getElementById('next').click(); 1"));
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("/b.htm")));
    ASSERT_TRUE(WaitFor([&] { return page->GetNavFlags() == WEBPAGE_CAN_GO_BACK; }));
    ASSERT_TRUE(WaitFor([&] { return disabled("GoBack") == QVariant(false) && disabled("Forward") == QVariant(true); }));

    // The strip's links drive the browser.
    Eval(strip->Page(), QStringLiteral("document.getElementById('GoBack').click(); 1"));
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("/a.htm")));
    ASSERT_TRUE(WaitFor([&] { return page->GetNavFlags() == WEBPAGE_CAN_GO_FORWARD; }));
    Eval(strip->Page(), QStringLiteral("document.getElementById('Forward').click(); 1"));
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("/b.htm")));

    // NavigateTo clears the flags at once, before the engine reports; after the load only Back is
    // allowed, since the new navigation drops the forward entry.
    page->NavigateTo(s_web->Url(QStringLiteral("/p.htm?next")));
    EXPECT_EQ(page->GetNavFlags(), 0u);
    ASSERT_TRUE(WaitLoaded(page, QStringLiteral("/p.htm?next")));
    ASSERT_TRUE(WaitFor([&] { return page->GetNavFlags() == WEBPAGE_CAN_GO_BACK; }));
}

TEST_F(ModulePages, TheBrowserSitsInsideTheBordersUnderTheStrip)
{
    struct Row {
        QSize client;
        std::uint32_t top, bottomAbove, h, v;
        QRect rect;
    };
    // In the first row the width is 300 minus two 5-pixel borders, 290. In the second, 10 is not
    // more than twice 5, so only the left border is taken and the width is 5.
    const Row rows[] = {
        {{300, 200}, 5, 10, 5, 5, {5, 5, 290, 190}},
        {{10, 200}, 5, 10, 5, 5, {5, 5, 5, 190}},     // W <= 2H: no right border
        {{300, 10}, 5, 10, 5, 5, {5, 5, 290, 5}},     // Ht <= top + V: no bottom border
        {{300, 200}, 27, 32, 5, 5, {5, 27, 290, 168}}, // under a 27-pixel strip
        {{300, 200}, 0xFFFFFFFFu, 4, 0xFFFFFFFFu, 0xFFFFFFFFu, {-1, -1, 301, 202}}, // borders of -1, compared unsigned
    };
    for (const Row& row : rows)
        EXPECT_EQ(BorderedBrowserRect(row.client, row.top, row.bottomAbove, row.h, row.v), row.rect)
            << row.client.width() << "x" << row.client.height() << " top " << row.top;

    // With the strip off the browser's top is BorderVertical, with it on SubNavigateHeight; width
    // and height follow from MakeWebPage's 900x560 less the borders.
    for (const int strip : {0, 1}) {
        g_pClientConfig->ShowWebToolbar = strip;
        CVXDHtmlDialog* page = MakeWebPage();
        EXPECT_EQ(page->Toolbar() != nullptr, strip == 1);
        const int top = strip ? g_pClientConfig->SubNavigateHeight : g_pClientConfig->BorderVertical;
        EXPECT_EQ(page->View()->geometry(),
                  QRect(g_pClientConfig->BorderHorizon, top, 900 - 2 * g_pClientConfig->BorderHorizon,
                        560 - top - g_pClientConfig->BorderVertical));
    }
}

TEST_F(ModulePages, TheSettingsCommandOnlyBringsTheOpenSettingsPageForward)
{
    // The settings page is registered and selected so that it is the page open when the command
    // runs.
    ASSERT_EQ(PageMakers().createModuleDialog(MODULE_SETTINGS, U("系统配置")), 0);
    ASSERT_EQ(m_shell.SelectPage(MODULE_SETTINGS), 0);
    // Another window takes activation first, so bringing the main window forward can be seen.
    QWidget other;
    other.setGeometry(100, 100, 300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &other; }));
    // The number of top-level windows is kept to prove the command made no new settings window.
    const int topLevels = QApplication::topLevelWidgets().size();
    PageMakers().showConfigDialog();
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == m_main; }));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels) << "no second settings page";
}

// 配置 chosen in the settings menu that a click in a page opened through window.external, with no
// settings page open: the settings page that opens loads and answers.
TEST_F(ModulePages, SettingsChosenInAPagesMenuOpenALiveSettingsPage)
{
    // No settings dialog may be open when the test starts.
    ASSERT_EQ(g_pOpenConfigDialog, nullptr);
    CLumapostActivex activex([] { return St_ActivexLinks{}; });
    // The ActiveX object with an empty link list replaces the fixture's external object; the last
    // line puts m_external back.
    RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), &activex);
    // The shell's system menu answers by calling showConfigDialog, as the menu choice would.
    m_shell.systemMenuChoice = [] { PageMakers().showConfigDialog(); };
    // A page of ours with the script object.
    CDHtmlDialogEx host(*FindHtmlPageClass("CVXDHtmlDialog"));
    host.setGeometry(100, 100, 400, 200);
    ASSERT_TRUE(host.Create());
    host.show();
    ASSERT_TRUE(WaitFor([&] {
        return Poll(host.Page(), QStringLiteral("location.protocol + document.readyState")).toString() == QStringLiteral("res:complete");
    }));

    bool done = false;
    // The timer polls every 20 ms for a visible settings dialog; as the dialog runs modally, the
    // timer fires inside that loop, waits up to three poll periods for the Apply button, then
    // closes the dialog with IDCANCEL.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        CVXConfigDialog* page = g_pOpenConfigDialog;
        if (!page || !page->isVisible())
            return;
        // From here the test runs inside the settings page's modal loop.
        watch.stop();
        EXPECT_TRUE(WaitFor([&] { return PageLoaded(page, QString::fromLatin1(CFG_BUTTON_APPLY)); }, kPollMs * 3))
            << "the settings page did not load";
        page->done(IDCANCEL);
        done = true;
    });
    watch.start();
    // A settings link, clicked as a user clicks it.
    Eval(host.Page(), QStringLiteral("(function () { var b = document.createElement('button'); b.id = 'SettingsMenu';"
                                         " b.style.cssText = 'position: fixed; left: 0; top: 0; width: 40px; height: 16px; z-index: 9';"
                                         " b.setAttribute('onclick', \"window.external.ZQnPopupMenu('SystemSetting', -1, -1)\");"
                                         " document.body.appendChild(b); return 1; })()"));
    // The click is sent as mouse input to the view rather than through script.
    ASSERT_TRUE(pagestest::MouseClickElement(host.View(), QStringLiteral("SettingsMenu")));
    EXPECT_TRUE(WaitFor([&] { return done; }));
    // Closing the dialog clears the global slot again.
    EXPECT_EQ(g_pOpenConfigDialog, nullptr);
    m_shell.systemMenuChoice = {};
    RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), &m_external);
}

class PageBackground : public ModuleTest {};

TEST_F(PageBackground, PaintsAFrameARingAndTheFill)
{
    CClientConfig* config = g_pClientConfig;
    // The outermost one-pixel ring takes MainBorder1Color, the next ring MainBorder2Color and all
    // inside it MainBorderColor; each COLORREF's bytes are reversed into RGB, so 0x00445566 paints
    // as qRgb(0x66, 0x55, 0x44).
    config->MainBorder1Color = 0x00112233; // COLORREF: red 0x33, green 0x22, blue 0x11
    config->MainBorder2Color = 0x00445566;
    config->MainBorderColor = 0x00778899;
    QWidget widget;
    // The widget and the image share the 20x10 size, so the rings the painter draws from the
    // widget's size land on the image's edges.
    widget.resize(20, 10);
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    PaintPageBackground(widget, painter);
    painter.end();
    const struct {
        QPoint at;
        QRgb rgb;
    } pixels[] = {
        {{0, 0}, qRgb(0x33, 0x22, 0x11)},   {{19, 9}, qRgb(0x33, 0x22, 0x11)}, {{19, 0}, qRgb(0x33, 0x22, 0x11)},
        {{1, 1}, qRgb(0x66, 0x55, 0x44)},   {{18, 8}, qRgb(0x66, 0x55, 0x44)}, {{10, 1}, qRgb(0x66, 0x55, 0x44)},
        {{2, 2}, qRgb(0x99, 0x88, 0x77)},   {{17, 7}, qRgb(0x99, 0x88, 0x77)}, {{10, 5}, qRgb(0x99, 0x88, 0x77)},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(image.pixel(p.at), p.rgb) << p.at.x() << "," << p.at.y();
}

} // namespace

int main(int argc, char** argv)
{
    // The desktop's opener of web links, recorded.
    const QString bin = Sandbox().Path(QStringLiteral("bin"));
    // The script appends its first argument as one line to opened.txt in the sandbox, and only the
    // owner may read and run it.
    WriteBytes(bin + QStringLiteral("/xdg-open"),
               QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(Sandbox().Path(QStringLiteral("opened.txt"))).toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The sandbox bin goes first on PATH so this xdg-open is found before any other.
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    // Both variables are cleared so no browser named in the environment is run in place of
    // xdg-open.
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    return RunModuleTests(argc, argv, true);
}
