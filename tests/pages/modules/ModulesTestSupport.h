#pragma once

// Shared by the module page test programs: one client context for the program in a settings
// sandbox, a main window whose page registry records like the real one, window.external
// reaching the page factory, message boxes answered from a queue, and page screenshots.

#include <deque>
#include <map>
#include <vector>

#include <QDir>
#include <QSettings>
#include <QWidget>

#include "client/context/ClientContext.h"
#include "client/core/ClientConfig.h"
#include "client/download/DownloadShell.h"
#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PageMakers.h"
#include "client/pages/ScriptDispatch.h"
#include "client/pages/modules/ModulePages.h"
#include "port/DataFolder.h"
#include "tests/pages/PagesTestSupport.h"
#include "tests/support/XSession.h"

namespace modulestest {

// Bounds for a machine where a page load may take many seconds.
inline constexpr int kWaitMs = 120000;
inline constexpr int kEvalMs = 60000;
inline constexpr int kPollMs = 10000;

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

inline QVariant EvalWithin(QWebEnginePage* page, const QString& script, int timeoutMs)
{
    auto out = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [out](const QVariant& v) { *out = v; });
    WaitFor([&] { return out->has_value(); }, timeoutMs);
    return out->value_or(QVariant());
}

inline QVariant Eval(QWebEnginePage* page, const QString& script)
{
    return EvalWithin(page, script, kEvalMs);
}

// With a shorter bound, for polls: a page that navigates drops the answer.
inline QVariant Poll(QWebEnginePage* page, const QString& script)
{
    return EvalWithin(page, script, kPollMs);
}

inline QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// HOME, the XDG folders, the INI files and the program folder of the whole program.
struct St_Sandbox {
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    QString ProgramFolder() const { return Path(QStringLiteral("program/")); }
    QString ProfileFile() const { return Path(QStringLiteral("config/Norvale/Lumapost Client.ini")); }
    QString AutostartFile() const { return Path(QStringLiteral("config/autostart/ZQNClient.desktop")); }
};

inline St_Sandbox& Sandbox()
{
    static St_Sandbox sandbox;
    return sandbox;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A plain page standing in for the library page and the download list page.
class CListPage final : public QWidget, public ILocalPaperPage, public IFileDnloadPage {
public:
    using QWidget::QWidget;
    void UpdatePaperItem(const port::XmlNode&) override {}
    void RemovePaperItem(const port::XmlNode&) override {}
    void AddTaskRow(const St_DownTaskInfo*) override {}
    void UpdateRow(const St_DownTaskInfo*) override {}
    void UpdateRowAt(int, const St_DownTaskInfo*) override {}
    void UpdateStatus(const St_DownTaskInfo*) override {}
    void UpdateProgress(const St_DownTaskInfo*) override {}
    void DeleteTaskRow(const St_DownTaskInfo*) override {}
};

class CTestDownloadShell final : public IDownloadShell {
public:
    void ShowPopoDialog(const QString&, const QString&, std::uintptr_t) override {}
    void MessageBoxOk(const QString&) override {}
    bool MessageBoxOkCancel(const QString&) override { return false; }
    IFileDnloadPage* CreateDownloadDlg(void* parent, CFileDnMan*) override
    {
        return new CListPage(static_cast<QWidget*>(parent));
    }
};

// The main window's page registry as the main window keeps it, and its commands recorded.
class CRegistryShell final : public IPageShell {
public:
    struct St_Page {
        QString url;
        QWidget* wnd = nullptr;
    };

    QWidget* mainWindow = nullptr;
    std::map<int, St_Page> pages;
    int curPage = 0;
    std::vector<int> commands;
    int cleanupResets = 0;

    QRect GetWorkArea() override { return {0, 0, 1280, 1024}; }
    QWidget* GetMainWindow() override { return mainWindow; }
    int AddPage(int id, const QString& url, QWidget* page) override
    {
        if (pages.count(id))
            return 1;
        pages[id] = {url, page};
        page->setGeometry(0, 70, 900, 560);
        return 0;
    }
    int SelectPage(int id) override
    {
        const auto it = pages.find(id);
        if (it == pages.end())
            return 1;
        QWidget* previous = pages.count(curPage) ? pages[curPage].wnd : nullptr;
        curPage = id;
        it->second.wnd->show();
        if (id > MODULE_SETTINGS && PageMakers().loadWebModule)
            PageMakers().loadWebModule(it->second.wnd, it->second.url);
        if (previous && previous != it->second.wnd)
            previous->hide();
        return 0;
    }
    void SendCommand(int id) override { commands.push_back(id); }
    void ResetCleanupTimer() override { ++cleanupResets; }
    // The settings menu: what the user chooses in it (none: nothing).
    int ShowSystemPopupMenu(const QString&, int, int) override
    {
        if (systemMenuChoice)
            systemMenuChoice();
        return 0;
    }
    std::function<void()> systemMenuChoice;
};

// window.external of the pages: the module calls of the script object.
class CTestExternal final : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE int AddModule(int id, const QString& url) { return PageMakers().createModuleDialog(id, url); }
    Q_INVOKABLE int SelectModule(int id) { return GetPageShell() ? GetPageShell()->SelectPage(id) : 1; }
};

struct St_Box {
    QString text;
    unsigned flags = 0;
};

// A test with the context, a shown main window, the page makers and recorded message boxes.
class ModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_context = CClientContext::GetInstance();
        ASSERT_NE(m_context, nullptr);
        m_main = new QWidget;
        m_main->setGeometry(20, 20, 900, 640);
        m_main->show();
        m_shell.mainWindow = m_main;
        SetPageShell(&m_shell);
        SetDownloadShell(&m_downloadShell);
        InstallModulePages();
        PageMakers().makeLocalPaperDlg = [this](QWidget* parent) -> ILocalPaperPage* {
            auto* page = new CListPage(parent);
            m_context->m_localLibrary.SetLocalPaperDlg(page);
            return page;
        };
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), &m_external);
        SetMessageBoxHook([this](const QString& text, const QString&, unsigned flags) {
            m_boxes.push_back({text, flags});
            if (m_answers.empty())
                return (flags & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    void TearDown() override
    {
        SetMessageBoxHook({});
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), nullptr);
        m_context->m_localLibrary.SetLocalPaperDlg(nullptr);
        m_context->m_fileDnMan.SetDownloadDlg(nullptr);
        delete m_main; // the pages go with it
        PageMakers() = {};
        SetDownloadShell(nullptr);
        SetPageShell(nullptr);
    }

    // The text of an element of a page ("" when missing).
    static QString Text(CDHtmlDialogEx* page, const QString& id)
    {
        return Poll(page->Page(), QStringLiteral("(function(){var e=document.getElementById('%1');"
                                                 "return e ? e.innerText : '';})()")
                                      .arg(id))
            .toString();
    }
    static bool PageLoaded(CDHtmlDialogEx* page, const QString& elementId)
    {
        return Poll(page->Page(), QStringLiteral("!!document.getElementById('%1')").arg(elementId)).toBool();
    }

    // Saves a picture of the widget under the build's screenshot folder.
    static void Screenshot(QWidget* widget, const QString& name)
    {
        const QString dir = QStringLiteral(ZQN_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(widget->grab().save(dir + u'/' + name + QStringLiteral(".png")));
    }

    CClientContext* m_context = nullptr;
    QWidget* m_main = nullptr;
    CRegistryShell m_shell;
    CTestDownloadShell m_downloadShell;
    CTestExternal m_external;
    std::vector<St_Box> m_boxes;
    std::deque<int> m_answers;
};

// The program: the sandbox before the context, the pages as the client sets them up, and the
// context destroyed before the application goes. With a window manager when asked.
inline int RunModuleTests(int argc, char** argv, bool windowManager)
{
    St_Sandbox& box = Sandbox();
    for (const char* sub : {"home", "config", "data", "program"})
        QDir().mkpath(box.Path(QString::fromLatin1(sub)));
    qputenv("HOME", QFile::encodeName(box.Path(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(box.Path(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(box.Path(QStringLiteral("data"))));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, box.Path(QStringLiteral("config")));
    port::SetProgramFolderOverride(box.ProgramFolder());

    std::unique_ptr<testsupport::XSession> session;
    if (windowManager) {
        session = std::make_unique<testsupport::XSession>(QSize(1280, 1024));
        if (!session->IsReady()) {
            fprintf(stderr, "no X session: %s\n", qPrintable(session->Error()));
            return 1;
        }
        qputenv("DISPLAY", session->Display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    RegisterPageSchemes();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InstallStringTable();
    SetPageModulePath(QStringLiteral("/opt/Lumapost Client/ZQNClient"));
    CreateSysLog(pagestest::TempDir().path() + QStringLiteral("/trace"), TRACELVL_ALL);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    CClientContext::DestroyInstance();
    ReleaseSysLog();
    port::SetProgramFolderOverride({});
    return rc;
}

} // namespace modulestest
