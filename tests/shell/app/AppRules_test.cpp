// labels: gui
// timeout: 120

// The client program's rules that need no running client: its command line, the tray and
// settings menus, the library's reconcile step, the help address, the update check through the
// stand-in updater library, and the proxy login's one-dialog-at-a-time rule.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/core/ClientConfig.h"
#include "client/core/XmlHelper.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PagesDef.h"
#include "client/res/StringTable.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/app/CmdLine.h"
#include "client/shell/app/HelpUrl.h"
#include "client/shell/app/ProxyCredentialsDlg.h"
#include "client/shell/app/Reconcile.h"
#include "client/shell/app/TrayMenus.h"
#include "client/shell/app/UpdateCheck.h"
#include "client/shell/app/VXClient.h"
#include "client/shell/app/VXClientDefs.h"
#include "tests/support/EventWait.h"
#include "tests/support/XSession.h"

namespace {

// The test environment is installed through a namespace-scope initializer, so it is in place
// before any test in this file runs; kGui itself is not read again here.
auto* const kGui = testsupport::GuiTestEnvironment::Install();

// Creates any missing parent folders first, so a nested path such as folder + "/A/kept.zqn" works
// in a fresh temporary directory, and truncates earlier content; a failed open only records a test
// failure, and the path is returned either way so callers can use it directly.
QString Write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

// Every message box answered and recorded.
struct BoxRecorder {
    // Text and caption of each box, in the order the boxes were raised.
    std::vector<std::pair<QString, QString>> boxes;
    BoxRecorder()
    {
        // Every box gets IDOK at once, so no dialog waits for a user; the hook captures this, so
        // the recorder must outlive any box raised while it is installed.
        SetMessageBoxHook([this](const QString& text, const QString& caption, unsigned) {
            boxes.emplace_back(text, caption);
            return IDOK;
        });
    }
    // Clearing the hook stops a later box from writing into a destroyed recorder.
    ~BoxRecorder() { SetMessageBoxHook({}); }
};

TEST(CommandLine, SwitchesInAnyCaseAndFilesAsTheFrameworkParsesThem)
{
    struct Case {
        QStringList args;
        bool hidden;
        CVXClientCmdLine::Action action;
        QString file;
    };
    // A real file named like the switch: given by its full path it must still count as a file
    // name, not as "quiet".
    const QString existing = QDir::temp().filePath(QStringLiteral("quiet"));
    Write(existing, "x");
    const Case cases[] = {
        {{QStringLiteral("/quiet")}, true, CVXClientCmdLine::Action::Normal, {}},
        {{QStringLiteral("-QUIET")}, true, CVXClientCmdLine::Action::Normal, {}},
        {{QStringLiteral("/Embedding")}, true, CVXClientCmdLine::Action::Normal, {}},
        {{QStringLiteral("-Automation")}, true, CVXClientCmdLine::Action::Normal, {}},
        {{QStringLiteral("quiet")}, false, CVXClientCmdLine::Action::Normal, QStringLiteral("quiet")},
        {{QStringLiteral("/home/u/a.zqn")}, false, CVXClientCmdLine::Action::Normal, QStringLiteral("/home/u/a.zqn")},
        {{existing}, false, CVXClientCmdLine::Action::Normal, existing},
        {{QStringLiteral("/REGSERVER")}, false, CVXClientCmdLine::Action::Register, {}},
        {{QStringLiteral("-register")}, false, CVXClientCmdLine::Action::Register, {}},
        {{QStringLiteral("/Unregserver")}, false, CVXClientCmdLine::Action::Unregister, {}},
        {{QStringLiteral("-unregister")}, false, CVXClientCmdLine::Action::Unregister, {}},
        {{QStringLiteral("/quietly")}, false, CVXClientCmdLine::Action::Normal, {}},
        {{}, false, CVXClientCmdLine::Action::Normal, {}},
    };
    // A fresh parser for each case keeps one parse from leaking hidden state, action or file name
    // into the next; "/quietly" shows that a prefixed word that is not an exact switch is neither
    // a switch nor a file.
    for (const Case& c : cases) {
        CVXClientCmdLine cmd;
        cmd.Parse(c.args);
        // The joined arguments label each failure with its case.
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(cmd.StartsHidden(), c.hidden) << what;
        EXPECT_EQ(cmd.m_nAction, c.action) << what;
        EXPECT_EQ(cmd.m_strFileName, c.file) << what;
    }
    // Switch names match regardless of case: "qUiEt" gives 1, while "Embedding" and an empty name
    // give 0.
    EXPECT_EQ(FindCmdLineSwitch(QStringLiteral("qUiEt")), 1);
    EXPECT_EQ(FindCmdLineSwitch(QStringLiteral("Embedding")), 0);
    EXPECT_EQ(FindCmdLineSwitch(QString()), 0);
}

// Separators become "-" so one list checks both the item order and where the separators fall.
QStringList Texts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Returns the first item that carries a submenu, or null; the callers take that submenu to be the
// history one.
QMenu* HistorySubmenu(const QMenu& menu)
{
    for (const QAction* action : menu.actions())
        if (action->menu())
            return action->menu();
    return nullptr;
}

TEST(Menus, TrayAndSettingsMenusHoldTheirItemsInOrder)
{
    // Installed before any menu resource is loaded, so the menus are built with these texts.
    InstallStringTable();
    QMenu tray;
    ASSERT_TRUE(LoadMenuResource(IDR_TRAY_MENU, &tray));
    EXPECT_EQ(Texts(tray), (QStringList{u"关于(&A)"_qs, u"-"_qs, u"打开Orvik Zuzaro(&R)"_qs, u"消息历史记录(&M)"_qs,
                                        u"选项(&C)..."_qs, u"-"_qs, u"退出(&X)"_qs}));
    // Positions 1 and 5 are separators and 3 holds the history submenu, so only 0, 2, 4 and 6
    // carry command ids.
    const QList<QAction*> actions = tray.actions();
    EXPECT_EQ(MenuCommandId(actions[0]), ID_ABOUT);
    EXPECT_EQ(MenuCommandId(actions[2]), ID_OPEN_ZUZARO);
    EXPECT_EQ(MenuCommandId(actions[4]), ID_OPTION);
    EXPECT_EQ(MenuCommandId(actions[6]), ID_TRAY_EXIT);
    // An unfilled history submenu holds only the "历史记录为空" placeholder.
    ASSERT_NE(HistorySubmenu(tray), nullptr);
    EXPECT_EQ(Texts(*HistorySubmenu(tray)), QStringList{u"历史记录为空"_qs});

    // MsgEnable 1: neither the reader item nor the history submenu.
    EXPECT_TRUE(DeleteMenuItemByText(IDS_OPEN_ZUZARO, &tray));
    EXPECT_TRUE(DeleteMenuItemByText(IDS_MSG_HISTORY, &tray));
    // The second delete of the same text finds nothing and returns false, so a missing item is
    // reported rather than ignored.
    EXPECT_FALSE(DeleteMenuItemByText(IDS_MSG_HISTORY, &tray));
    // The separators around the deleted items stay where they were.
    EXPECT_EQ(Texts(tray), (QStringList{u"关于(&A)"_qs, u"-"_qs, u"选项(&C)..."_qs, u"-"_qs, u"退出(&X)"_qs}));

    QMenu settings;
    ASSERT_TRUE(LoadMenuResource(IDR_SYSTEM_MENU, &settings));
    EXPECT_EQ(Texts(settings), (QStringList{u"配置(&O)"_qs, u"-"_qs, u"帮助(&H)"_qs, u"关于(&A)"_qs, u"-"_qs, u"退出(&X)"_qs}));
    // The settings menu has its own exit id, distinct from the tray's ID_TRAY_EXIT.
    EXPECT_EQ(MenuCommandId(settings.actions()[2]), ID_HELP_URL);
    EXPECT_EQ(MenuCommandId(settings.actions()[5]), ID_MENU_EXIT);
}

// Builds one history file's feed; "& co" is written as "&amp; co" so the XML parses and the loaded
// title holds a bare "&"; the guid follows n, and the pubDate day is n+10 padded to two digits (n
// = 3 gives "13"), so a larger n is newer.
QByteArray Message(int n)
{
    return QStringLiteral("<rss><channel><title>消息 %1 & co</title><guid>guid-%1</guid><pubDate>2026-01-%2</pubDate>"
                          "<image><url>http://a/b.png</url></image></channel></rss>")
        .arg(n)
        .arg(n + 10, 2, 10, QLatin1Char('0'))
        .replace(u"& co"_qs, u"&amp; co"_qs)
        .toUtf8();
}

TEST(Menus, HistorySubmenuListsTheFirstTenItemsNewestFirst)
{
    InstallStringTable();
    // With 0 items the placeholder is checked; 12 items are more than the submenu holds, so its
    // cut-off is checked too.
    for (const int count : {0, 12}) {
        QTemporaryDir dir;
        for (int i = 0; i < count; ++i)
            Write(dir.filePath(QStringLiteral("m%1.xml").arg(i, 2, 10, QLatin1Char('0'))), Message(i));
        CHistoryCenter history(dir.path() + u'/');
        history.LoadAll();
        ASSERT_EQ(history.GetCount(), count);
        QMenu tray;
        LoadMenuResource(IDR_TRAY_MENU, &tray);
        FillHistoryMenu(&tray, history);
        // The tray menu is loaded fresh for each count, so FillHistoryMenu always starts from the
        // placeholder state.
        const QList<QAction*> items = HistorySubmenu(tray)->actions();
        if (count == 0) {
            ASSERT_EQ(items.size(), 1);
            EXPECT_EQ(items[0]->text(), u"历史记录为空"_qs);
            // With no history, only the placeholder is checked.
            continue;
        }
        ASSERT_EQ(items.size(), HISTORY_MENU_ITEMS);
        for (int i = 0; i < HISTORY_MENU_ITEMS; ++i) {
            EXPECT_EQ(MenuCommandId(items[i]), ID_HISTORY_FIRST + i);
            // Item i carries the guid of history entry i, so the menu follows the history's own
            // order.
            EXPECT_EQ(MenuHistoryGuid(items[i]), history.GetAt(i)->guid);
            // A title's "&" is shown, not taken as a mnemonic.
            EXPECT_EQ(items[i]->text(), QString(history.GetAt(i)->title).replace(u"&"_qs, u"&&"_qs));
        }
        // Message 11 has the largest day (21), so newest-first puts guid-11 on top even though m00
        // is the first file.
        EXPECT_EQ(MenuHistoryGuid(items[0]), u"guid-11"_qs); // the newest
    }
}

// Traced: paper A keeps issue 1 (its file exists) and loses 2 (file missing) and 3 (no localFile);
// B loses its only issue and then goes; C has no fileList and stays; D has an empty fileList and
// goes.
TEST(Reconcile, IssuesWithoutFilesAndEmptiedPapersLeaveTheLibrary)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("papers"));
    Write(folder + u"/A/kept.zqn"_qs, "x");
    const QString xml = QStringLiteral(
        "<root><paperList>"
        "<item><paperID>A</paperID><fileList>"
        "<item><date>1</date><localFile>A/kept.zqn</localFile></item>"
        "<item><date>2</date><localFile>A/gone.zqn</localFile></item>"
        "<item><date>3</date></item>"
        "</fileList></item>"
        "<item><paperID>B</paperID><fileList><item><localFile>B/gone.zqn</localFile></item></fileList></item>"
        "<item><paperID>C</paperID></item>"
        "<item><paperID>D</paperID><fileList/></item>"
        "</paperList></root>");
    const port::XmlDocument doc = LoadXmlString(xml);
    // The document is changed in place through its const handle, and the same doc is then read
    // back.
    ASSERT_TRUE(ReconcileLibraryDocument(doc, folder));
    QStringList papers;
    for (const port::XmlNode& paper : SelectNodes(u"//root/paperList/item", doc))
        papers << GetXPathTextDef(paper, u"paperID", {});
    EXPECT_EQ(papers, (QStringList{u"A"_qs, u"C"_qs})); // C has no file list and stays
    QStringList dates;
    for (const port::XmlNode& issue : SelectNodes(u"//root/paperList/item/fileList/item", doc))
        dates << GetXPathTextDef(issue, u"date", {});
    EXPECT_EQ(dates, QStringList{u"1"_qs});

    // The paper folder missing (an unmounted disk): nothing is removed.
    const port::XmlDocument untouched = LoadXmlString(xml);
    // A missing folder gives false and keeps all four papers, so an absent disk is not taken to
    // mean that every file is gone.
    EXPECT_FALSE(ReconcileLibraryDocument(untouched, dir.filePath(QStringLiteral("unmounted"))));
    EXPECT_EQ(SelectNodes(u"//root/paperList/item", untouched).size(), 4u);
}

TEST(Help, OnlyWebAddressesAndFilesTheDesktopMayOpen)
{
    QTemporaryDir dir;
    const QString page = Write(dir.filePath(QStringLiteral("help.html")), "<html></html>");
    const QString program = Write(dir.filePath(QStringLiteral("help.sh")), "#!/bin/sh\n");
    // Made owner-executable so the case is an existing program file, not a missing one.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A desktop entry that would launch a command; like the script, it must not be opened.
    const QString entry = Write(dir.filePath(QStringLiteral("help.desktop")), "[Desktop Entry]\nType=Application\nExec=x\n");
    struct Case {
        QString value;
        QUrl opened; // empty: the message
    };
    // Accepted: http and https in any case, opened as given, and an existing local page given
    // either as a path or as a file URL; every other case shows the message and opens nothing.
    const Case cases[] = {
        {u"http://help.example/zqn"_qs, QUrl(u"http://help.example/zqn"_qs)},
        {u"HTTPS://help.example/a?b=c"_qs, QUrl(u"HTTPS://help.example/a?b=c"_qs)},
        {{}, {}},
        {page, QUrl::fromLocalFile(page)},
        {QUrl::fromLocalFile(page).toString(), QUrl::fromLocalFile(page)},
        {program, {}},
        {entry, {}},
        {dir.filePath(QStringLiteral("missing.html")), {}},
        {u"javascript:alert(1)"_qs, {}},
        {u"relative/help.html"_qs, {}},
    };
    for (const Case& c : cases) {
        BoxRecorder boxes;
        std::vector<QUrl> opened;
        // The opener records each URL instead of launching it and reports success; a null parent
        // is passed for the message box.
        OpenHelpUrl(c.value, nullptr, [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // An empty expected URL marks the cases that must show exactly one "未找到帮助文件！" box.
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(opened.empty()) << c.value.toStdString();
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.value.toStdString();
            EXPECT_EQ(boxes.boxes[0].first, u"未找到帮助文件！"_qs);
            EXPECT_EQ(boxes.boxes[0].second, u"错误"_qs);
        } else {
            ASSERT_EQ(opened.size(), 1u) << c.value.toStdString();
            EXPECT_EQ(opened[0], c.opened);
            EXPECT_TRUE(boxes.boxes.empty());
        }
    }
}

// F1 is caught for any widget while the app object lives: F2 opens nothing, and F1 after the app
// is destroyed opens nothing, so exactly one URL is expected.
TEST(Help, F1AnywhereOpensTheConfiguredHelp)
{
    CClientConfig config;
    config.HelpUrl = u"http://help.example/f1"_qs;
    // The global points at a local object and must be reset to null before the config goes out of
    // scope.
    g_pClientConfig = &config;
    std::vector<QUrl> opened;
    St_ClientOptions options;
    options.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    {
        CVXClientApp app(options);
        QWidget widget;
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(&widget, &f1);
        QKeyEvent other(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QApplication::sendEvent(&widget, &other);
    }
    QWidget widget;
    QKeyEvent after(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&widget, &after);
    g_pClientConfig = nullptr;
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(u"http://help.example/f1"_qs)});
}

TEST(UpdateCheck, CallsTheUpdaterWithUpgradeParamAndIsSilentWhenAnythingIsMissing)
{
    QTemporaryDir dir;
    // System-scope settings are redirected into the temporary folder, so the updater's key file is
    // read from there.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("system")));
    const QString key = dir.filePath(QStringLiteral("system/Norvale/Orvik AutoPatch.ini"));
    const QString log = dir.filePath(QStringLiteral("updater.log"));
    // The updater library named through Path writes each call's parameter to this log, so a
    // missing log means no call was made.
    qputenv("ZQN_TEST_PATCHPROBE_LOG", QFile::encodeName(log));
    CClientConfig config;
    config.UpgradeParam = QString::fromUtf8(DEF_UPGRADE_PARAM);
    g_pClientConfig = &config;

    struct Case {
        const char* keyText; // null: no key file
        bool called;
    };
    // good and slash differ only by a trailing "/", which must not matter.
    const QByteArray good = QByteArray("[General]\nPath=") + ZQN_UPDATER_DIR + "\n";
    const QByteArray slash = QByteArray("[General]\nPath=") + ZQN_UPDATER_DIR + "/\n";
    const QByteArray noEntry = QByteArray("[General]\nPath=") + ZQN_UPDATER_NOENTRY_DIR + "\n";
    // The temporary folder holds no updater library at all.
    const QByteArray noLibrary = QByteArray("[General]\nPath=") + QFile::encodeName(dir.path()) + "\n";
    // Only the two Path values leading to the updater's folder may call it; no key file, no Path
    // entry, an empty Path, a folder without the library and ZQN_UPDATER_NOENTRY_DIR all stay
    // silent with no box and no log.
    const Case cases[] = {
        {good.constData(), true},  {slash.constData(), true},        {nullptr, false},
        {"[General]\nOther=1\n", false}, {"[General]\nPath=\n", false}, {noLibrary.constData(), false},
        {noEntry.constData(), false},
    };
    for (const Case& c : cases) {
        // Both files are removed first, so a log or key file left by the previous case cannot make
        // this one pass.
        QFile::remove(log);
        QFile::remove(key);
        if (c.keyText)
            Write(key, c.keyText);
        CheckForUpdate();
        QFile file(log);
        if (!c.called) {
            EXPECT_FALSE(file.exists()) << (c.keyText ? c.keyText : "no key");
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.keyText;
        // Exactly the configured parameter and one newline: one call, with UpgradeParam unchanged.
        EXPECT_EQ(QString::fromUtf8(file.readAll()), QString::fromUtf8(DEF_UPGRADE_PARAM) + u'\n');
    }
    // Global state is restored so later tests see no config and no log variable.
    g_pClientConfig = nullptr;
    qunsetenv("ZQN_TEST_PATCHPROBE_LOG");
}

TEST(ProxyLogin, OneQuestionAtATimeAndEveryWaiterAnsweredAtExit)
{
    int open = 0;
    int most = 0;
    std::atomic<int> asked{0};
    bool release = false;
    InstallProxyCredentialsPrompt([&](const QString& proxy, const QString& realm) -> std::optional<St_ProxyCredentials> {
        // open counts prompts in progress; most records the peak, so a value above 1 would mean a
        // second dialog opened while another was still up.
        most = std::max(most, ++open);
        ++asked;
        if (realm == u"late"_qs)
            CancelProxyCredentialPrompts(); // the exit comes while the dialog is open
        // A nested loop, as a dialog runs one: other questions arrive meanwhile.
        testsupport::WaitFor([&] { return release; }, std::chrono::milliseconds(5000));
        --open;
        // The answer names its own realm, so each thread can check that it got its own answer and
        // not another's.
        return St_ProxyCredentials{proxy + u'/' + realm, u"pw"_qs};
    });
    // The timer fires only while this thread's event loop runs, which the WaitFor calls below
    // provide.
    QTimer::singleShot(300, [&] { release = true; });
    std::vector<std::optional<St_ProxyCredentials>> answers(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { answers[i] = AskProxyCredentials(QStringLiteral("proxy"), QString::number(i)); });
    // Joining only after all three questions are answered keeps this thread's event loop running,
    // since the timer that sets release fires in it.
    ASSERT_TRUE(testsupport::WaitFor([&] { return asked.load() == 3 && open == 0; }));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(most, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(answers[i].has_value());
        EXPECT_EQ(answers[i]->user, u"proxy/"_qs + QString::number(i));
    }

    // The exit answers an open question "cancelled", and every later one at once.
    std::optional<St_ProxyCredentials> late{St_ProxyCredentials{}};
    std::atomic<bool> lateDone{false};
    std::thread waiter([&] {
        // The realm "late" makes the prompt cancel while it is open; release is already true, so
        // the prompt returns at once, yet the caller still gets no credentials.
        late = AskProxyCredentials(QStringLiteral("proxy"), QStringLiteral("late"));
        lateDone = true;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return lateDone.load(); }));
    waiter.join();
    EXPECT_FALSE(late.has_value());
    // After the cancel, a new question is answered at once without a prompt, so asked stays at 4
    // (three plus "late").
    EXPECT_FALSE(AskProxyCredentials(QStringLiteral("proxy"), QStringLiteral("after")).has_value());
    EXPECT_EQ(asked.load(), 4);
    // Removes the prompt so later tests start without one.
    RemoveProxyCredentialsPrompt();
}

} // namespace
