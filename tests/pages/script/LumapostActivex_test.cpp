// labels: gui dbus net
// timeout: 600
// lock: keyring
// The pages' script object on the real web engine (window.external of a page of ours), on the
// session bus (test players, gdbus) and in the client context, with the sample publisher.

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTimer>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/core/XmlHelper.h"
#include "client/download/DownTaskInfo.h"
#include "client/download/DownloadDefs.h"
#include "client/download/DownloadShell.h"
#include "client/download/FlDnMan.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/HtmlPopoDialog.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PageMakers.h"
#include "client/pages/ScriptDispatch.h"
#include "client/pages/script/ActivexDefs.h"
#include "client/pages/script/LumapostActivex.h"
#include "client/pages/script/LumapostActivexBus.h"
#include "client/platform/PlatformConst.h"
#include "client/platform/PlatformManager.h"
#include "client/platform/PublMan.h"
#include "port/BusNames.h"
#include "port/BusServer.h"
#include "tests/core/ConfigSandbox.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/pages/PagesTestSupport.h"
#include "tests/support/Gdbus.h"
#include "tests/support/Peer.h"
#include "tests/support/TestPlayer.h"

using namespace pagestest;
using testsupport::TestPlayer;

namespace {

// The bus interface name and the class name, as Latin-1 text from the shared defines, that the
// players pass to CreateInstance and CallHr.
const QString kIface = QString::fromLatin1(LUMAPOSTACTIVEX_IFACE);
const QString kClass = QString::fromLatin1(LUMAPOSTACTIVEX_CLASS);
// E_FAIL as the signed 32-bit number a page script gets back, so it can be compared with the text
// that Call returns, through QString::number.
constexpr int kEFail = -2147467259;

// Builds a QString from a UTF-8 source literal, so the Chinese names and toast texts in the tables
// keep their characters.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A text as a script literal.
QString Js(const QString& text)
{
    // Encodes a one-element JSON array and cuts off its brackets, which leaves a quoted and
    // escaped string literal: a"b becomes ["a\"b"] and then "a\"b". Compact output keeps a space
    // from being added after the bracket.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// The main window's part of the shell: records what reaches it.
class CShell final : public IPageShell {
public:
    // A fixed work area. None of the tests here depend on its size.
    QRect GetWorkArea() override { return {0, 0, 800, 600}; }
    // Null until a test sets it. The module calls and the menu treat a null main window as having
    // none, as the module test shows.
    QWidget* GetMainWindow() override { return mainWindow; }
    // Only records the id and reports success, so a test can see what SelectModule reached.
    int SelectPage(int id) override
    {
        selected.push_back(id);
        return 0;
    }
    int ShowSystemPopupMenu(const QString& type, int x, int y) override
    {
        // Each menu request is kept as one "type x y" string, so a test compares a whole call with
        // a single string such as "systemsetting -1 -1".
        menus.push_back(QStringLiteral("%1 %2 %3").arg(type).arg(x).arg(y));
        return 0;
    }

    QWidget* mainWindow = nullptr;
    std::vector<int> selected;
    QStringList menus;
};

// The download manager's toasts.
class CToasts final : public IDownloadShell {
public:
    // Keeps only the toast's text. The first test compares these texts, in order, with what
    // AddTaskByXML should show.
    void ShowPopoDialog(const QString&, const QString& text, std::uintptr_t) override { texts << text; }
    void MessageBoxOk(const QString&) override {}
    // A confirmation from the download manager is always answered with cancel.
    bool MessageBoxOkCancel(const QString&) override { return false; }

    QStringList texts;
};

// A script object over a download manager, a library and a platform manager of its own, a page
// of ours that gets it as window.external, and the class served on a connection of its own.
class ScriptObjectTest : public ConfigSandbox {
protected:
    // One page of ours for the suite: each new page costs the engine a renderer.
    static void SetUpTestSuite()
    {
        // A directory that lasts for the whole suite, holding the one page file that every test
        // loads.
        s_pageDir = std::make_unique<QTemporaryDir>();
        s_pagePath = s_pageDir->filePath(QStringLiteral("page.htm"));
        QFile file(s_pagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A minimal page with a UTF-8 meta tag, so that text the page script reads back comes
        // through unchanged.
        file.write("<html><head><meta charset=\"utf-8\"></head><body>page</body></html>");
        file.close();
        // Registers the file as one of our own pages. The tests rely on this for window.external
        // and for the OwnPage caller that GetUserInfo sees.
        CExternalGate::Instance().SetOwnFiles({s_pagePath});
    }
    static void TearDownTestSuite()
    {
        // The page goes first, while its file and its registration still exist. Then the
        // registration is cleared, and only then is the directory removed.
        s_page.reset();
        CExternalGate::Instance().SetOwnFiles({});
        s_pageDir.reset();
    }

    void SetUp() override
    {
        // The sandbox's SetUp must run first: it provides m_dir and ProgramFolder, which the paths
        // below are built from.
        ConfigSandbox::SetUp();
        CClientConfig::Options options;
        // Secrets go to an in-memory fake store, not to the session keyring.
        options.secretStore = std::make_unique<FakeSecretStore>(std::make_shared<FakeSecrets>());
        m_config = std::make_unique<CClientConfig>(std::move(options));
        // Defaults come first so that the path overrides below are not overwritten.
        m_config->SetDefaults();
        m_config->MyPaperPath = m_dir.filePath(QStringLiteral("papers"));
        m_config->MyCachePath = Cache();
        m_config->PlatformXml = ProgramFolder() + QStringLiteral("server.xml");
        m_config->MaxTaskNo = 0; // tasks wait: no download starts
        ASSERT_TRUE(QDir().mkpath(m_config->MyPaperPath));
        ASSERT_TRUE(QDir().mkpath(Cache()));
        // The global config is what the library, the download manager and the platform manager
        // read. TearDown clears it before m_config is destroyed.
        g_pClientConfig = m_config.get();
        // Points the shared cache at this test's cache folder; 0 means the path was set.
        ASSERT_EQ(SetSharedPath(QString::fromLatin1(SHARED_CACHE_PATH), Cache()), 0);

        // Order matters: the library loads, the manager is built over it, the library gets the
        // manager as its task adder, and only then does Init run. TearDown undoes these steps in
        // reverse.
        m_library = std::make_unique<CLocalPaperLibrary>();
        m_library->Load();
        m_dnMan = std::make_unique<CFileDnMan>(m_library.get());
        m_library->SetTaskAdder(m_dnMan.get());
        m_dnMan->Init();
        SetDownloadShell(&m_toasts);
        m_publMan = std::make_unique<CPublMan>();
        // The platform manager works over this test's publisher manager. Its other two arguments
        // are left null.
        m_platform = std::make_unique<CPlatformManager>(*m_publMan, nullptr, nullptr);
        // The links are read on each call, so the page's object and every bus instance reach the
        // same manager, library and platform.
        m_links = [this] { return St_ActivexLinks{m_dnMan.get(), m_library.get(), m_platform.get()}; };
        m_object = std::make_unique<CLumapostActivex>(m_links);
        // From here on, pages get this object as window.external.
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), m_object.get());
        SetPageShell(&m_shell);

        // Each test has its own named connection, so the class is served under a new unique bus
        // name that the players address through baseService.
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        ASSERT_TRUE(m_connection.isConnected()) << "no session bus: run under scripts/test-session";
        m_server = std::make_unique<port::BusServer>(m_connection);
        // The bus class shares m_links with the page's object. On failure, the server's last error
        // explains why.
        ASSERT_TRUE(RegisterLumapostActivexClass(*m_server, m_links)) << m_server->LastError().toStdString();
    }

    void TearDown() override
    {
        // The server goes first, so no bus call can reach the object while the parts behind it are
        // being destroyed.
        m_server.reset();
        // Replaces the member with a connection that has an empty name, which drops its reference
        // before the named connection is disconnected.
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_connectionName);
        // Tests set page makers that capture their own locals, so the makers are reset before
        // those locals are gone.
        PageMakers() = St_PageMakers{};
        SetPageShell(nullptr);
        // window.external is unregistered before the object it points to is destroyed.
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), nullptr);
        m_object.reset();
        m_platform.reset();
        m_publMan.reset();
        SetDownloadShell(nullptr);
        // The manager is shut down while the library still holds it, and only then is the
        // library's task adder cleared.
        m_dnMan->Shutdown();
        m_library->SetTaskAdder(nullptr);
        m_dnMan.reset();
        m_library.reset();
        g_pClientConfig = nullptr;
        m_config.reset();
        ConfigSandbox::TearDown();
    }

    QString Cache() const { return m_dir.filePath(QStringLiteral("cache")); }

    // The suite's page.
    static CDHtmlDialogEx& Page()
    {
        // The page is made lazily on first use and then kept for the rest of the suite, because
        // each new page costs a renderer.
        if (!s_page)
            s_page = OpenPage();
        return *s_page;
    }

    // A page of ours, open, with window.external.
    static std::unique_ptr<CDHtmlDialogEx> OpenPage()
    {
        // Builds a page of the registered CPaperBrowerDlg class that shows the suite's local file
        // instead of an HTML resource.
        auto page = std::make_unique<CDHtmlDialogEx>(*FindHtmlPageClass("CPaperBrowerDlg"));
        page->SetHtmlResource(0);
        page->SetPageUrl(QUrl::fromLocalFile(s_pagePath));
        page->resize(300, 200);
        // The spy is connected before show and Create, so the first loadFinished cannot be missed.
        QSignalSpy spy(page->Page(), &QWebEnginePage::loadFinished);
        page->show();
        EXPECT_TRUE(page->Create());
        // Waits for the first load to finish and requires that it succeeded.
        EXPECT_TRUE(WaitFor([&] { return !spy.isEmpty(); }) && spy.last().at(0).toBool());
        return page;
    }

    // An expression on window.external in the page: its value as text, "undefined" or "throw".
    static QString Call(CDHtmlDialogEx& page, const QString& expression)
    {
        // Wraps the expression in a try/catch function. A result of 1 comes back as "1", no value
        // as "undefined", and any exception as "throw".
        return Eval(page.Page(), QStringLiteral("(function () { try { var v = %1; return v === undefined ? 'undefined' : "
                                                "String(v); } catch (e) { return 'throw'; } })()")
                                     .arg(expression))
            .toString();
    }

    // An issue filed in the library under url.
    void FileIssue(const QString& paperId, const QString& date, const QString& url)
    {
        // The cache file is named from the paper id and the date, for example
        // cache/P32008-05-03.zqn for P3 on 2008-05-03.
        const QString file = Cache() + u'/' + paperId + date + QStringLiteral(".zqn");
        WriteFile(file, "issue");
        St_DownTaskInfoBase issue(U("Publisher"), U("PUB1"), U("Paper ") + paperId, paperId, date, url,
                                  U("http://x/old.jpg"));
        issue.strLocalFile = file;
        // Both sizes equal the 5 bytes of "issue", so the library files the issue as complete.
        issue.dwTotalSize = issue.dwCurrentSize = 5;
        ASSERT_TRUE(m_library->AddDownloadedIssue(issue.ToXml()));
    }

    QString LibraryPreview(const QString& url) const
    {
        QString preview;
        GetXPathText(m_library->FindIssueItemByURL(url), u"previewImg", preview);
        return preview;
    }

    std::unique_ptr<CClientConfig> m_config;
    std::unique_ptr<CLocalPaperLibrary> m_library;
    std::unique_ptr<CFileDnMan> m_dnMan;
    std::unique_ptr<CPublMan> m_publMan;
    std::unique_ptr<CPlatformManager> m_platform;
    // A callable that yields the current manager, library and platform pointers for the script
    // object and the bus class.
    ActivexLinks m_links;
    std::unique_ptr<CLumapostActivex> m_object;
    CShell m_shell;
    CToasts m_toasts;

    static inline std::unique_ptr<QTemporaryDir> s_pageDir;
    static inline QString s_pagePath;
    static inline std::unique_ptr<CDHtmlDialogEx> s_page;

    static inline int s_serial = 0;
    // The serial grows with each fixture that is built, so no two tests share a connection name.
    QString m_connectionName = QStringLiteral("lumapost-activex-test-%1").arg(++s_serial);
    // A connection with an empty name, not connected, until SetUp connects it.
    QDBusConnection m_connection{QString()};
    std::unique_ptr<port::BusServer> m_server;
};

TEST_F(ScriptObjectTest, PageScriptAddsQueriesAndDescribesTasks)
{
    CDHtmlDialogEx* page = &Page();
    const QString wanted = U("http://127.0.0.1:1/p/wanted.zqn");
    // This task already exists, so the two-file case below meets a duplicate URL in its second
    // file.
    ASSERT_EQ(m_dnMan->AddTask(U("Pub"), U("PUB1"), U("日报"), U("P1"), U("2008-05-01"), wanted, QString()), 0);

    struct Case {
        const char* name;
        const char* xml;
        const char* result;
        std::vector<const char*> added; // URLs that must have become tasks
    } cases[] = {
        {"malformed", "<paper><fileList><file><URL>http://127.0.0.1:1/p/bad.zqn</URL>", "0", {}},
        {"another root", "<list><paper><fileList><file><URL>http://127.0.0.1:1/p/root.zqn</URL></file></fileList></paper></list>",
         "0", {}},
        {"no files", "<paper><publisherName>Pub</publisherName><fileList/></paper>", "0", {}},
        {"no publisherName, no paperName", "<paper><publisherID>PUB2</publisherID><paperID>P2</paperID><fileList><file>"
                                           "<date>2008-05-02</date><URL>http://127.0.0.1:1/p/a.zqn</URL></file></fileList></paper>",
         "0", {"http://127.0.0.1:1/p/a.zqn"}},
        {"two files: the second's result", "<paper><publisherName>Pub</publisherName><fileList>"
                                           "<file><URL>http://127.0.0.1:1/p/b.zqn</URL><previewImg>http://x/b.jpg</previewImg></file>"
                                           "<file><URL>http://127.0.0.1:1/p/wanted.zqn</URL></file></fileList></paper>",
         "1", {"http://127.0.0.1:1/p/b.zqn"}},
    };
    // Clears any toast from the AddTask above, so that only the toasts from the cases are
    // compared.
    m_toasts.texts.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The task count before the call, so the check below counts only the tasks this case
        // added.
        const std::size_t before = m_dnMan->Tasks().size();
        // The returned text is the result for the last file handled. In the two-file case, the
        // second file is the existing wanted URL, which gives "1", while b is still added.
        EXPECT_EQ(Call(*page, QStringLiteral("window.external.AddTaskByXML(%1)").arg(Js(U(c.xml)))), U(c.result));
        EXPECT_EQ(m_dnMan->Tasks().size(), before + c.added.size());
        for (const char* url : c.added)
            EXPECT_NE(m_dnMan->FindTask(U(url)), nullptr) << url;
    }
    // An absent element is one space (the added toasts show the paper name and the date).
    EXPECT_EQ(m_toasts.texts, (QStringList{U("<center>添加下载任务成功<p>报纸: <br>2008-05-02</center>"),
                                           U("<center>添加下载任务成功<p>报纸: <br> </center>")}));
    // Task b takes its publisher name from the paper element and its preview image from its own
    // file element.
    const St_DownTaskInfo* b = m_dnMan->FindTask(U("http://127.0.0.1:1/p/b.zqn"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->strPublisherName, U("Pub"));
    EXPECT_EQ(b->strPreviewImg, U("http://x/b.jpg"));

    // QueryTaskInfo: nothing, a waiting task, an issue in the library.
    FileIssue(U("P3"), U("2008-05-03"), U("http://127.0.0.1:1/p/filed.zqn"));
    // P9 matches nothing. P1 waits because MaxTaskNo is 0. P3 is found as an issue filed in the
    // library.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.QueryTaskInfo('P9', '2008-05-01')")), QString::number(TASK_STATE_NONE));
    // The lower-case spelling reaches the same method.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.querytaskinfo('P1', '2008-05-01')")), QString::number(TASK_STATE_WAITING));
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.QueryTaskInfo('P3', '2008-05-03')")), QString::number(TASK_STATE_FINISHED));

    // SetTaskInfo: the task's fields, else the library issue's preview image.
    const auto item = [](const char* preview) {
        // The new fields as markup, with the preview image inside fileList/item. The result is
        // turned into a script literal.
        return Js(U("<item><paperName>新名</paperName><fileList><item><previewImg>%1</previewImg></item></fileList></item>").arg(U(preview)));
    };
    // On an existing task, SetTaskInfo renames it and replaces its preview image.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.SetTaskInfo(%1, %2)").arg(Js(wanted), item("http://x/task.jpg"))), U("0"));
    EXPECT_EQ(m_dnMan->FindTask(wanted)->strPaperName, U("新名"));
    EXPECT_EQ(m_dnMan->FindTask(wanted)->strPreviewImg, U("http://x/task.jpg"));
    // The URL belongs to a library issue and not to a task, so SetTaskInfo updates the issue's
    // preview image instead.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.SetTaskInfo('http://127.0.0.1:1/p/filed.zqn', %1)").arg(item("http://x/new.jpg"))),
              U("0"));
    EXPECT_EQ(LibraryPreview(U("http://127.0.0.1:1/p/filed.zqn")), U("http://x/new.jpg"));
    // Updating the library issue does not turn it into a task.
    EXPECT_EQ(m_dnMan->FindTask(U("http://127.0.0.1:1/p/filed.zqn")), nullptr);
}

TEST_F(ScriptObjectTest, ModulePagesAndTheMenuNeedTheMainWindow)
{
    CDHtmlDialogEx* page = &Page();
    std::vector<std::pair<int, QString>> made;
    QStringList infos;
    // Records each module request and reports success, so the test sees exactly which id and URL
    // reached the maker.
    PageMakers().createModuleDialog = [&](int id, const QString& url) {
        made.emplace_back(id, url);
        return 0;
    };
    PageMakers().showInfoDialog = [&](const QString& url) { infos << url; };

    // No main window (start-up, shutdown): E_FAIL, nothing made, no menu.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.AddModule(5, 'http://127.0.0.1:1/m')")), QString::number(kEFail));
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.SelectModule(2)")), QString::number(kEFail));
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.ZQnPopupMenu('systemsetting', -1, -1)")), U("undefined"));
    // The menu is shown from queued handlers, so the queue is run before the test checks that
    // nothing appeared.
    RunQueuedPageHandlers();
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(m_shell.selected.empty());
    EXPECT_TRUE(m_shell.menus.isEmpty());

    QWidget mainWindow;
    // With a main window set, the same calls now go through.
    m_shell.mainWindow = &mainWindow;
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.AddModule(5, 'http://127.0.0.1:1/m')")), U("0"));
    EXPECT_EQ(made, (std::vector<std::pair<int, QString>>{{5, U("http://127.0.0.1:1/m")}}));
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.SelectModule(2)")), U("0"));
    EXPECT_EQ(m_shell.selected, std::vector<int>{2});
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.GetCurModule()")), U("0"));
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.ZQnPopupMenu('systemsetting', -1, -1)")), U("undefined"));
    // The menu request is recorded only once the queued handler has run.
    RunQueuedPageHandlers();
    EXPECT_EQ(m_shell.menus, QStringList{U("systemsetting -1 -1")});
    // Of its six arguments, only the URL reaches the info dialog maker.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.ShowInfoDialog('n', 'd', '1', '0', '/f', 'http://127.0.0.1:1/p/i.zqn')")),
              U("undefined"));
    EXPECT_EQ(infos, QStringList{U("http://127.0.0.1:1/p/i.zqn")});
    // A property read by its lower-case and its upper-case name, joined with a space.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.app_name + ' ' + window.external.APP_VERSION")), U("Lumapost 1.1"));

    // Without the module page maker there is no page to make.
    PageMakers().createModuleDialog = nullptr;
    // Even with a main window, AddModule fails when no module page maker is set.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.AddModule(6, 'http://127.0.0.1:1/n')")), QString::number(kEFail));
    // Cleared before the local main window is destroyed at the end of the test, so the shell keeps
    // no dangling pointer.
    m_shell.mainWindow = nullptr;
}

TEST_F(ScriptObjectTest, APageLogsInAtTheSamplePublisherAndOnlyPublisherPagesGetTheSessionCode)
{
    // The sample publisher runs as a separate process. Its capability value becomes the server's
    // UDDI entry in the list below.
    testsupport::Peer peer(QStringLiteral("sample_publisher.py"));
    ASSERT_TRUE(peer.IsReady()) << peer.Error().toStdString();
    WriteFile(m_config->PlatformXml, (U("<serverList><server><name>SamplePublisher</name><ID>Sample</ID><UDDI>")
                                      + peer.Value(QStringLiteral("capability")) + U("</UDDI></server></serverList>"))
                                         .toUtf8());
    // Reads the server list from PlatformXml, which was just written.
    m_platform->LoadServerList();
    ASSERT_NE(m_platform->GetPublisher(), nullptr);

    CDHtmlDialogEx* page = &Page();
    // Every state that reaches the page's callback is pushed onto window.__states.
    Eval(page->Page(), QStringLiteral("window.__states = []; window.external.OnUserStateChange = "
                                      "function (s, d) { window.__states.push(s); };"));
    // UserLogin returns 0 at once. The state changes reach the callback later.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.UserLogin('demo', 'demo', 0, 0)")), U("0"));
    // The states are joined with commas, so the wait ends once the last state reported is 0
    // (logged in).
    ASSERT_TRUE(WaitFor([&] { return Eval(page->Page(), QStringLiteral("window.__states.join()")).toString().endsWith(u'0'); }));
    EXPECT_EQ(m_platform->GetLoginState(), User_LoginOK);
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.GetLoginStatus()")), U("0"));
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.GetUserInfo('loginname')")), U("demo"));
    // The password is never handed to a page.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.GetUserInfo('PassWord')")), QString());
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.GetUserInfo('AuthenticCode')")), QString()) << "our own page";

    // The session code by caller.
    struct Case {
        ScriptCaller caller;
        const char* name;
        bool code;
    } cases[] = {
        {ScriptCaller::PublisherPage, "authenticcode", true},
        {ScriptCaller::PublisherPage, "password", false},
        {ScriptCaller::OwnPage, "AuthenticCode", false},
        {ScriptCaller::Bus, "authenticcode", false},
    };
    for (const Case& c : cases) {
        const CScriptCallerScope scope(c.caller);
        // The scope sets the caller only for this direct call. Only a publisher page asking for
        // authenticcode gets a non-empty code.
        const St_ScriptReturn answer = m_object->GetUserInfo(U(c.name));
        EXPECT_EQ(answer.hr, S_OK);
        EXPECT_EQ(answer.value.toString().startsWith(U("1001_")), c.code) << c.name << " " << static_cast<int>(c.caller);
        if (!c.code)
            EXPECT_EQ(answer.value.toString(), QString()) << c.name;
    }
    TestPlayer player(m_connection.baseService());
    const QString path = player.CreateInstance(kClass);
    ASSERT_FALSE(path.isEmpty()) << player.LastError().toStdString();
    // A bus instance counts as a Bus caller, so it also gets an empty code.
    const TestPlayer::Result onBus = player.CallHr(path, kIface, QStringLiteral("GetUserInfo"), {U("authenticcode")});
    EXPECT_EQ(onBus.hr, S_OK);
    EXPECT_EQ(onBus.out, QVariantList{QString()});

    // UserLogout's out value is no result.
    EXPECT_EQ(Call(*page, QStringLiteral("window.external.UserLogout()")), U("undefined"));
    ASSERT_TRUE(WaitFor([&] { return Eval(page->Page(), QStringLiteral("window.__states.join()")).toString().endsWith(u'1'); }));
    EXPECT_EQ(m_platform->GetLoginState(), User_Logout);
    // Detaches from the sample publisher before the peer process ends with this scope.
    m_platform->Detach();
}

TEST_F(ScriptObjectTest, TheLastPageToSetTheCallbackHearsEveryStateInOrderAndAGonePageIsSkipped)
{
    CDHtmlDialogEx* first = &Page();
    // A second page, owned by this test, that sets the callback after the first page does.
    std::unique_ptr<CDHtmlDialogEx> last = OpenPage();
    const QString record = QStringLiteral(
        "window.__states = []; window.external.OnUserStateChange = function (s, d) { window.__states.push(s + ':' + d); };");
    Eval(first->Page(), record);
    Eval(last->Page(), record);
    const auto states = [](CDHtmlDialogEx& page) {
        return Eval(page.Page(), QStringLiteral("window.__states.join('|')")).toString();
    };

    // A quote and a script end tag in the detail must reach the page unchanged, as the expected
    // "2:" entry shows.
    m_platform->SetLoginState(User_Loginning, U("登录中 \"</script>"));
    m_platform->SetLoginState(User_LoginOK, U("ok"));
    // One bar means that both entries have arrived.
    ASSERT_TRUE(WaitFor([&] { return states(*last).count(u'|') == 1; }));
    EXPECT_EQ(states(*last), U("2:登录中 \"</script>|0:ok"));
    // The first page's callback was replaced by the later page's, so the first page heard nothing.
    EXPECT_EQ(states(*first), QString());

    // Once the later page is gone, the next state is not passed on to the first page.
    last.reset();
    m_platform->SetLoginState(User_Logout, U("bye"));
    // A round trip through the first page: anything sent before has run.
    EXPECT_EQ(states(*first), QString());

    // Null leaves the entry empty.
    Eval(first->Page(), QStringLiteral("window.external.OnUserStateChange = null;"));
    // With the entry set to null, no page hears this state.
    m_platform->SetLoginState(User_LoginFail, U("x"));
    EXPECT_EQ(states(*first), QString());
}

TEST_F(ScriptObjectTest, SafetyOptionsKeepOnlyTheTwoKnownBits)
{
    // The object's own interface id in lower case. GetInterfaceSafetyOptions accepts it in this
    // form.
    const QString iid = QString::fromLatin1(IID_ILUMAPOSTACTIVEX).toLower();
    struct Step {
        const char* iid;
        std::uint32_t mask;
        std::uint32_t options;
        HRESULT hr;
        std::uint32_t enabledAfter;
    } steps[] = {
        {nullptr, 0x1, 0x1, S_OK, 0x1},
        {IID_IOBJECTSAFETY, 0x2, 0x3, S_OK, 0x3},
        {IID_IDISPATCH, 0x1, 0x0, S_OK, 0x2},
        {nullptr, 0x4, 0x4, E_FAIL, 0x2},
        {nullptr, 0x7, 0x0, E_FAIL, 0x2},
        {"{00000000-1111-2222-3333-444444444444}", 0x1, 0x1, E_NOINTERFACE, 0x2},
    };
    // The object supports bits 0x1 and 0x2, and starts with neither of them enabled.
    std::uint32_t supported = 0;
    std::uint32_t enabled = 0;
    ASSERT_EQ(m_object->GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 0x3u);
    EXPECT_EQ(enabled, 0u);
    // Only the bits in the mask change. 0x2 with options 0x3 adds 0x2 to 0x1, giving 0x3. Mask 0x1
    // with options 0 then clears 0x1, leaving 0x2. A mask with any other bit fails and leaves the
    // bits unchanged, and an unknown id fails with E_NOINTERFACE.
    for (const Step& step : steps) {
        const QString stepIid = step.iid ? QString::fromLatin1(step.iid) : iid;
        EXPECT_EQ(m_object->SetInterfaceSafetyOptions(stepIid, step.mask, step.options), step.hr) << step.mask;
        ASSERT_EQ(m_object->GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, step.enabledAfter) << step.mask;
    }
    EXPECT_EQ(m_object->GetInterfaceSafetyOptions(U("{00000000-1111-2222-3333-444444444444}"), &supported, &enabled),
              E_NOINTERFACE);
}

TEST_F(ScriptObjectTest, APlayerCreatesAnInstanceOnTheBusWhoseTasksReachTheManagerAndNoOtherPeerMayCallIt)
{
    TestPlayer player(m_connection.baseService());
    const QString path = player.CreateInstance(kClass);
    // Instances are served under object paths that begin with /LumapostActivex/.
    ASSERT_TRUE(path.startsWith(QStringLiteral("/LumapostActivex/"))) << player.LastError().toStdString();

    const QString url = U("http://127.0.0.1:1/p/bus.zqn");
    // AddTask over the bus reports S_OK, and its result of 0 comes back as the single out value.
    const TestPlayer::Result added = player.CallHr(path, kIface, QStringLiteral("AddTask"),
                                                   {U("Pub"), U("PUB1"), U("日报"), U("P1"), U("2008-05-04"), url, QString()});
    EXPECT_EQ(added.hr, S_OK);
    EXPECT_EQ(added.out, QVariantList{0});
    ASSERT_NE(m_dnMan->FindTask(url), nullptr);
    EXPECT_EQ(m_dnMan->FindTask(url)->strPaperName, U("日报"));
    // The version property is read through its getter method over the bus.
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("get_app_version")).out, QVariantList{U("1.1")});
    // The bit-mask rule also holds on the safety interface: mask 4 is refused.
    const TestPlayer::Result safety = player.CallHr(path, QString::fromLatin1(OBJECTSAFETY_IFACE),
                                                    QStringLiteral("SetInterfaceSafetyOptions"),
                                                    {QString::fromLatin1(IID_ILUMAPOSTACTIVEX), 4u, 4u});
    EXPECT_EQ(safety.hr, E_FAIL);

    // Another peer is refused; gdbus reads the contract.
    TestPlayer other(m_connection.baseService());
    const TestPlayer::Result refused = TestPlayer::ToResult(
        other.Call(path, kIface, QStringLiteral("AddTask"), {U("x"), U("x"), U("x"), U("x"), U("x"), U("http://127.0.0.1:1/p/x.zqn"), U("x")}));
    EXPECT_EQ(refused.error, QString::fromLatin1(port::BUS_ERROR_ACCESS_DENIED));
    EXPECT_EQ(m_dnMan->FindTask(U("http://127.0.0.1:1/p/x.zqn")), nullptr);
    // gdbus must be able to introspect the instance and find the interface and its AddTaskByXML
    // method.
    const testsupport::ToolRun introspected =
        testsupport::Gdbus({"introspect", "--session", "--dest", m_connection.baseService(), "--object-path", path});
    EXPECT_EQ(introspected.exitCode, 0) << introspected.err.toStdString();
    EXPECT_TRUE(introspected.out.contains(kIface + QStringLiteral(" {"))) << introspected.out.toStdString();
    EXPECT_TRUE(introspected.out.contains(QStringLiteral("AddTaskByXML")));
    // Releasing the instance returns 0.
    EXPECT_EQ(player.Release(path), 0);
}

// What the toast that opened last shows, held on screen (its timers stopped): its caption, the
// caption's text format and its content.
struct St_ToastShown {
    QString caption;
    // The -1 and "no toast" defaults make a missing toast or caption fail the comparisons in a
    // visible way.
    int captionFormat = -1;
    QString content = QStringLiteral("no toast");
};

St_ToastShown ToastShown()
{
    St_ToastShown shown;
    CHtmlPopoDialog* toast = nullptr;
    // If more than one toast is open, the last one in the top-level list is used.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<CHtmlPopoDialog*>(widget))
            toast = found;
    }
    if (!toast)
        return shown;
    // Stops the toast's own timers, so it stays on screen while it is read.
    for (QTimer* timer : toast->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
    if (auto* caption = toast->findChild<QLabel*>(QStringLiteral("caption"))) {
        shown.caption = caption->text();
        shown.captionFormat = caption->textFormat();
    }
    const QString script = QStringLiteral("(function () { var e = document.getElementById('Content'); return e ? e.innerHTML : ''; })()");
    // The page may not have loaded yet, so the content is read again until it is non-empty.
    WaitFor([&] {
        return !(shown.content = Eval(toast->Page(), script, QWebEngineScript::ApplicationWorld).toString()).isEmpty();
    });
    // Deleting the toast keeps a later ToastShown call from finding this one.
    delete toast;
    return shown;
}

// A page's toast text is markup (the origin gate vouches for the page); another process's title
// and text are text.
TEST_F(ScriptObjectTest, AToastFromAnotherProcessShowsItsTitleAndTextAsText)
{
    TestPlayer player(m_connection.baseService());
    const QString path = player.CreateInstance(kClass);
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("ShowPopoDialog"), {U("<i>t&amp;</i>"), U("<b>a&b</b>"), QString()}).hr,
              S_OK);
    const St_ToastShown shown = ToastShown();
    // The text from the bus is escaped: <b>a&b</b> appears as literal characters, not as bold
    // markup.
    EXPECT_EQ(shown.content, U("&lt;b&gt;a&amp;b&lt;/b&gt;"));
    EXPECT_EQ(shown.caption, U("<i>t&amp;</i>"));
    // The caption is kept as given and shown as plain text, so &amp; appears literally.
    EXPECT_EQ(shown.captionFormat, Qt::PlainText);
    EXPECT_EQ(player.Release(path), 0);
}

// The start-up: the class is registered, then the context makes its own instance with it.
class ClientContextActivexTest : public ConfigSandbox {};

TEST_F(ClientContextActivexTest, TheContextsInstanceIsThePagesObjectAndAddsThePlatformsTasks)
{
    // A connection of its own, separate from the fixtures' numbered ones.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("context-activex"));
    ASSERT_TRUE(connection.isConnected());
    auto server = std::make_unique<port::BusServer>(connection);
    // The class is registered before the context exists, so the context's instance and the
    // players' instances both use it.
    ASSERT_TRUE(RegisterLumapostActivexClass(*server));

    CClientContext* context = CClientContext::GetInstance();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->m_pActivex, nullptr);
    // The context's instance is the object that pages get as window.external.
    EXPECT_EQ(FindScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME)), dynamic_cast<QObject*>(context->m_pActivex.get()));
    context->m_fileDnMan.Init();

    // A download list reaches the context's download manager through the script object.
    const QString url = U("http://127.0.0.1:1/p/listed.zqn");
    // A downloadList response for request 1. Its paper list should pass through the script object
    // to the context's download manager.
    context->m_platformManager.NotifyRecvData(
        1, Response_OK,
        U("<root><head><command>downloadList</command></head><body><paperList><paper><publisherName>Pub</publisherName>"
          "<publisherID>PUB1</publisherID><paperName>日报</paperName><paperID>P1</paperID><fileList><file>"
          "<URL>%1</URL><date>2008-05-05</date></file></fileList></paper></paperList></body></root>")
            .arg(url));
    EXPECT_NE(context->m_fileDnMan.FindTask(url), nullptr);

    // So does a player's instance.
    TestPlayer player(connection.baseService());
    const QString path = player.CreateInstance(kClass);
    const QString played = U("http://127.0.0.1:1/p/played.zqn");
    EXPECT_EQ(player.CallHr(path, kIface, QStringLiteral("AddTask"), {U("Pub"), U("PUB1"), U("日报"), U("P1"), U("2008-05-06"), played, QString()})
                  .out,
              QVariantList{0});
    EXPECT_NE(context->m_fileDnMan.FindTask(played), nullptr);
    EXPECT_EQ(player.Release(path), 0);

    // The server goes before the context, so no bus call reaches an instance that is being
    // destroyed.
    server.reset();
    CClientContext::DestroyInstance();
    // Destroying the context also unregisters window.external.
    EXPECT_EQ(FindScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME)), nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("context-activex"));
}

} // namespace

int main(int argc, char** argv)
{
    // The shared runner from the pages test support sets up the application and runs every test.
    return RunTests(argc, argv);
}
