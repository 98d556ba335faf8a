// labels: gui
// timeout: 600
#include <cerrno>
#include <cstring>

#include <QCheckBox>
#include <QDir>
#include <QProcess>

#include "client/core/FileHelper.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/pages/modules/SetOptionDlg.h"
#include "client/pages/modules/VXConfigDialog.h"
#include "client/res/Resource.h"
#include "port/HResult.h"
#include "port/Registry.h"
#include "tests/pages/modules/ModulesTestSupport.h"

namespace {

using namespace modulestest;

// The expected box text, built by the same formatter the page uses, from a string id and a path.
QString Formatted(std::uint32_t id, const QString& path)
{
    QString text;
    LoadFormattedString(text, id, path);
    return text;
}

class ConfigPage : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        SetAutoRun(false);
        CClientConfig& config = *g_pClientConfig;
        // Both folders exist before the tests, so applying the current paths never asks to create
        // them.
        m_paper = Sandbox().Path(QStringLiteral("papers"));
        m_cache = Sandbox().Path(QStringLiteral("cache"));
        QDir().mkpath(m_paper);
        QDir().mkpath(m_cache);
        config.MyPaperPath = m_paper;
        config.MyCachePath = m_cache;
        // Stored in seconds: 1800 shows as 30 minutes and 7200 as 2 hours.
        config.DownloadPeriod = 1800;
        config.CleanUpPeriod = 7200;
        config.MaxTaskNo = 3;
        config.HoldingDays = 30;
        config.MsgEnable = 0;
        config.AutoRun = 0;
        config.ProxyInfo.ProxyServerName = QStringLiteral("proxy.example");
        config.ProxyInfo.ProxyServerPort = 8080;
        // Written once, so the tests that compare profile bytes start from this saved state.
        config.Save();
    }

    // The module page, shown with the configuration's values.
    CVXConfigDialog* ShowPage(QWidget* parent = nullptr)
    {
        // With a parent, the page comes from GetConfigDialog; without one, or when that gives
        // nothing, a new parentless page is made and created.
        CVXConfigDialog* page = parent ? GetConfigDialog(m_context->m_pConfigDlg, parent) : nullptr;
        if (!page) {
            page = new CVXConfigDialog(nullptr);
            page->Create();
        }
        page->setGeometry(0, 70, 900, 560);
        page->show();
        // The page fills its fields after loading; waiting for the task count shows the values are
        // in.
        EXPECT_TRUE(WaitFor([&] { return Value(page, CFG_MAX_TASKS) == QString::number(g_pClientConfig->MaxTaskNo); }));
        return page;
    }
    static QVariant Value(CVXConfigDialog* page, const char* id)
    {
        // Checkboxes give their checked state and other fields their value; a missing element
        // gives null.
        return Poll(page->Page(), QStringLiteral("(function(){var e=document.getElementById('%1');"
                                                 "return !e ? null : e.type == 'checkbox' ? e.checked : e.value;})()")
                                      .arg(QLatin1String(id)));
    }
    static void Set(CVXConfigDialog* page, const char* id, const QVariant& value)
    {
        // Text is percent-encoded and decoded inside the page, so quotes or non-ASCII text cannot
        // break the script literal; the trailing 1 gives the script a plain result.
        const QString script = value.typeId() == QMetaType::Bool
            ? QStringLiteral("document.getElementById('%1').checked = %2; 1").arg(QLatin1String(id), value.toBool() ? "true" : "false")
            : QStringLiteral("document.getElementById('%1').value = decodeURIComponent('%2'); 1")
                  .arg(QLatin1String(id), QString::fromLatin1(QUrl::toPercentEncoding(value.toString())));
        Eval(page->Page(), script);
    }
    void Click(CVXConfigDialog* page, const char* id)
    {
        // Earlier boxes and commands are cleared, so each check sees only what this click
        // produced.
        m_boxes.clear();
        m_shell.commands.clear();
        Eval(page->Page(), QStringLiteral("document.getElementById('%1').click(); 1").arg(QLatin1String(id)));
        // Runs the handlers the click queued, so the apply has finished before the test looks at
        // the results.
        pagestest::RunQueuedPageHandlers();
    }
    std::vector<QString> BoxTexts() const
    {
        std::vector<QString> texts;
        for (const St_Box& box : m_boxes)
            texts.push_back(box.text);
        return texts;
    }
    // The success message every good apply shows.
    static QString Applied() { return LoadTableString(IDS_CONFIG_APPLIED); }

    QString m_paper;
    QString m_cache;
};

TEST_F(ConfigPage, PeriodsAreEditedInMinutesAndHoursAndZeroKeepsThem)
{
    // 100 s shows as 1 minute, so applying unchanged fields stores 60 s, as the first row expects.
    g_pClientConfig->DownloadPeriod = 100;
    CVXConfigDialog* page = ShowPage(m_main);
    EXPECT_EQ(Value(page, CFG_DOWNLOAD_PERIOD).toString(), QStringLiteral("1"));
    EXPECT_EQ(Value(page, CFG_CLEANUP_PERIOD).toString(), QStringLiteral("2"));
    Screenshot(page, QStringLiteral("settings-general"));

    struct Row {
        const char* name;
        QString minutes;
        QString hours;
        int downloadPeriod;
        int cleanupPeriod;
    };
    // Zero keeps the previous values, 60 and 7200 after the first row; spaces around 45 are
    // accepted, giving 45 x 60 = 2700 and 3 x 3600 = 10800.
    const Row rows[] = {
        {"unchanged", QStringLiteral("1"), QStringLiteral("2"), 60, 7200},
        {"zero keeps", QStringLiteral("0"), QStringLiteral("0"), 60, 7200},
        {"45 minutes, 3 hours", QStringLiteral(" 45 "), QStringLiteral("3"), 2700, 10800},
        {"the largest", QString::number(CFG_MINUTES_MAX), QString::number(CFG_HOURS_MAX), CFG_MINUTES_MAX * 60, CFG_HOURS_MAX * 3600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Set(page, CFG_DOWNLOAD_PERIOD, row.minutes);
        Set(page, CFG_CLEANUP_PERIOD, row.hours);
        Click(page, CFG_BUTTON_APPLY);
        EXPECT_EQ(BoxTexts(), std::vector<QString>{Applied()});
        EXPECT_EQ(g_pClientConfig->DownloadPeriod, row.downloadPeriod);
        EXPECT_EQ(g_pClientConfig->CleanUpPeriod, row.cleanupPeriod);
        // Each apply writes the download period into the profile as well.
        EXPECT_EQ(port::GetProfileInt(QString::fromLatin1(CLIENT_PROFILE_KEY), {}, QStringLiteral("DownloadPeriod"), -1),
                  row.downloadPeriod);
    }
    // One reset per apply: all four rows, the unchanged and zero ones included.
    EXPECT_EQ(m_shell.cleanupResets, 4);
}

TEST_F(ConfigPage, ANumberThatDoesNotConvertOrFitChangesNothing)
{
    CVXConfigDialog* page = ShowPage(m_main);
    // The profile before any bad apply; every row must leave it byte for byte the same.
    const QByteArray profile = ReadBytes(Sandbox().ProfileFile());
    struct Row {
        const char* id;
        QString text;
        QString message;
    };
    const QString notInteger = U("请输入一个整数。");
    // Each bad field gives one box with its own message; a number beyond int range counts as not
    // an integer, and empty text as well.
    const Row rows[] = {
        {CFG_DOWNLOAD_PERIOD, QStringLiteral("abc"), notInteger},
        {CFG_DOWNLOAD_PERIOD, QStringLiteral("4 5"), notInteger},
        {CFG_DOWNLOAD_PERIOD, QStringLiteral("35792"), U("请输入一个介于 0 和 35791 之间的整数。")},
        {CFG_CLEANUP_PERIOD, QStringLiteral("597"), U("请输入一个介于 0 和 596 之间的整数。")},
        {CFG_PROXY_PORT, QStringLiteral("0"), U("请输入一个介于 1 和 65535 之间的整数。")},
        {CFG_PROXY_PORT, QStringLiteral("65536"), U("请输入一个介于 1 和 65535 之间的整数。")},
        {CFG_MAX_TASKS, QStringLiteral("-1"), U("请输入一个介于 0 和 2147483647 之间的整数。")},
        {CFG_KEPT_DAYS, QStringLiteral("99999999999"), notInteger},
        {CFG_KEPT_DAYS, QString(), notInteger},
    };
    // A valid change typed before the rows shows that a single bad field stops the whole apply,
    // this name included.
    Set(page, "edit_proxyServerName", QStringLiteral("typed.proxy"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // The good value is put back after each row, so only one field is bad at a time.
        const QString good = Value(page, row.id).toString();
        Set(page, row.id, row.text);
        Click(page, CFG_BUTTON_APPLY);
        EXPECT_EQ(BoxTexts(), std::vector<QString>{row.message});
        EXPECT_EQ(g_pClientConfig->ProxyInfo.ProxyServerName, QStringLiteral("proxy.example"));
        EXPECT_EQ(g_pClientConfig->DownloadPeriod, 1800);
        EXPECT_EQ(g_pClientConfig->ProxyInfo.ProxyServerPort, 8080);
        EXPECT_EQ(ReadBytes(Sandbox().ProfileFile()), profile);
        EXPECT_TRUE(m_shell.commands.empty());
        Set(page, row.id, good);
    }
    // No apply got through, so no reset either.
    EXPECT_EQ(m_shell.cleanupResets, 0);
}

TEST_F(ConfigPage, FoldersAreCheckedAndMadeBeforeAnythingIsApplied)
{
    CVXConfigDialog* page = ShowPage(m_main);
    const QByteArray profile = ReadBytes(Sandbox().ProfileFile());
    const QString paper = Sandbox().Path(QStringLiteral("new/papers"));
    const QString cache = Sandbox().Path(QStringLiteral("new/cache"));
    Set(page, CFG_PAPER_PATH, paper);
    Set(page, CFG_CACHE_PATH, cache);
    Set(page, "edit_proxyServerName", QStringLiteral("typed.proxy"));
    // Typed together with the new folders, so the cancel below shows these changes are held back
    // as well.
    Set(page, CFG_DOWNLOAD_PERIOD, QStringLiteral("45"));

    // Cancel: nothing made, changed or saved, and the cache folder not looked at.
    m_answers = {IDCANCEL};
    // The paper folder is asked about first; cancelling it ends the apply before the cache folder
    // is asked about.
    Click(page, CFG_BUTTON_APPLY);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{Formatted(IDS_CREATE_FOLDER_ASK, paper)});
    EXPECT_FALSE(QFileInfo::exists(paper));
    EXPECT_EQ(g_pClientConfig->MyPaperPath, m_paper);
    EXPECT_EQ(g_pClientConfig->ProxyInfo.ProxyServerName, QStringLiteral("proxy.example"));
    EXPECT_EQ(g_pClientConfig->DownloadPeriod, 1800);
    EXPECT_EQ(ReadBytes(Sandbox().ProfileFile()), profile);
    EXPECT_EQ(m_shell.cleanupResets, 0);

    // Folders that cannot be: a file in the way, a relative path, one too long.
    const QString file = Sandbox().Path(QStringLiteral("afile"));
    WriteBytes(file, "x");
    // MAX_PATH characters after /tmp/ make the path longer than the limit.
    const QString tooLong = QStringLiteral("/tmp/") + QString(MAX_PATH, u'd');
    // Each path that cannot be made gives the failure box and no question, and the paper path
    // stays as it was.
    for (const QString& bad : {file, QStringLiteral("rel/papers"), tooLong}) {
        Set(page, CFG_PAPER_PATH, bad);
        Click(page, CFG_BUTTON_APPLY);
        EXPECT_EQ(BoxTexts(), std::vector<QString>{Formatted(IDS_CREATE_FOLDER_FAILED, bad)});
        EXPECT_EQ(g_pClientConfig->MyPaperPath, m_paper);
    }

    // OK twice: both folders made, then everything applied and saved.
    Set(page, CFG_PAPER_PATH, paper);
    // One OK for each folder question, paper first, then cache.
    m_answers = {IDOK, IDOK};
    Click(page, CFG_BUTTON_APPLY);
    EXPECT_EQ(BoxTexts(), (std::vector<QString>{Formatted(IDS_CREATE_FOLDER_ASK, paper),
                                                Formatted(IDS_CREATE_FOLDER_ASK, cache), Applied()}));
    EXPECT_TRUE(QFileInfo(paper).isDir());
    EXPECT_TRUE(QFileInfo(cache).isDir());
    EXPECT_EQ(g_pClientConfig->MyPaperPath, paper);
    EXPECT_EQ(g_pClientConfig->MyCachePath, cache);
    EXPECT_EQ(g_pClientConfig->ProxyInfo.ProxyServerName, QStringLiteral("typed.proxy"));
    EXPECT_EQ(g_pClientConfig->DownloadPeriod, 2700);
    EXPECT_NE(ReadBytes(Sandbox().ProfileFile()), profile);
    // The download manager's task file now uses the new cache folder.
    EXPECT_EQ(m_context->m_fileDnMan.TaskFile().GetCacheDir(), cache);
}

TEST_F(ConfigPage, TheMessagePromptBoxStartsOrStopsTheMessageCentreOnlyWhenItChanges)
{
    CVXConfigDialog* module = ShowPage(m_main);
    // Hidden so only one page is on screen while the parentless one is used.
    module->hide();
    // The settings command's own instance has no parent and reaches the main window all the same.
    std::unique_ptr<CVXConfigDialog> modal(ShowPage());
    // The parentless page registers itself as the open settings dialog.
    EXPECT_EQ(g_pOpenConfigDialog, modal.get());
    for (CVXConfigDialog* page : {module, modal.get()}) {
        page->show();
        // Commands go out only when the box changes: stop and wait when it is turned on, start
        // when it is turned off, none when it stays.
        const std::pair<bool, std::vector<int>> rows[] = {
            {true, {ID_MSGTHREAD_STOP, ID_MSGTHREAD_WAIT}},
            {true, {}},
            {false, {ID_MSGTHREAD_START}},
            {false, {}},
        };
        for (const auto& [off, commands] : rows) {
            Set(page, CFG_MSG_PROMPT, off);
            Click(page, CFG_BUTTON_APPLY);
            EXPECT_EQ(m_shell.commands, commands);
            // A true value in the first field gives MsgEnable 1.
            EXPECT_EQ(g_pClientConfig->MsgEnable, off ? 1 : 0);
        }
        page->hide();
    }
    modal.reset();
    // Destroying the parentless page clears the pointer to it.
    EXPECT_EQ(g_pOpenConfigDialog, nullptr) << "the module page set it before the modal one";
}

TEST_F(ConfigPage, ResetShowsTheFileInThePageOnlyAndTheAutostartEntryIsReadWhenShown)
{
    // Values in the program folder's file are what reset loads: 600 s shows as 10 minutes, 5
    // tasks, autorun off.
    WriteBytes(Sandbox().ProgramFolder() + QStringLiteral("zqnclient.conf"),
               "<?xml version=\"1.0\"?><root><config><DownloadPeriod>600</DownloadPeriod><MaxTaskNo>5</MaxTaskNo>"
               "<AutoRun>0</AutoRun></config></root>");
    // Saving with AutoRun 1 writes the autostart entry checked below.
    g_pClientConfig->AutoRun = 1;
    g_pClientConfig->Save();
    const QByteArray profile = ReadBytes(Sandbox().ProfileFile());
    const QByteArray autostart = ReadBytes(Sandbox().AutostartFile());
    ASSERT_FALSE(autostart.isEmpty());

    CVXConfigDialog* page = ShowPage(m_main);
    ASSERT_TRUE(WaitFor([&] { return Value(page, CFG_AUTORUN) == QVariant(true); }));
    // Declining keeps the page's values: still 3 tasks.
    m_answers = {IDNO};
    Click(page, CFG_BUTTON_RESET);
    EXPECT_EQ(BoxTexts(), std::vector<QString>{U("要对修改的参数进行重置吗？")});
    EXPECT_EQ(Value(page, CFG_MAX_TASKS).toString(), QStringLiteral("3"));

    // The second reset goes ahead and fills the page from the program folder's file.
    Click(page, CFG_BUTTON_RESET);
    ASSERT_TRUE(WaitFor([&] { return Value(page, CFG_MAX_TASKS).toString() == QStringLiteral("5"); }));
    EXPECT_EQ(Value(page, CFG_DOWNLOAD_PERIOD).toString(), QStringLiteral("10"));
    EXPECT_EQ(Value(page, CFG_AUTORUN), QVariant(false));
    // Reset changes only the page, not the configuration.
    EXPECT_EQ(g_pClientConfig->MaxTaskNo, 3);
    EXPECT_EQ(g_pClientConfig->DownloadPeriod, 1800);
    EXPECT_EQ(g_pClientConfig->AutoRun, 1);
    // Saving now writes the same bytes as before, so nothing reset reached the profile or the
    // autostart entry.
    g_pClientConfig->Save(); // leaving without applying
    EXPECT_EQ(ReadBytes(Sandbox().ProfileFile()), profile);
    EXPECT_EQ(ReadBytes(Sandbox().AutostartFile()), autostart);

    // The entry deleted outside the client is unchecked the next time the page is shown.
    page->hide();
    // Removed while the page is hidden; the page reads the entry again when it is shown.
    ASSERT_TRUE(QFile::remove(Sandbox().AutostartFile()));
    page->show();
    EXPECT_TRUE(WaitFor([&] { return Value(page, CFG_AUTORUN) == QVariant(false); }));
    // The configuration follows the missing entry as well.
    EXPECT_EQ(g_pClientConfig->AutoRun, 0);
    QFile::remove(Sandbox().ProgramFolder() + QStringLiteral("zqnclient.conf"));
}

TEST_F(ConfigPage, TheProxyTabShowsItsSettings)
{
    CVXConfigDialog* page = ShowPage(m_main);
    // The second tab's button hides the first tab's panel.
    Eval(page->Page(), QStringLiteral("document.getElementById('taba2').click(); 1"));
    ASSERT_TRUE(WaitFor([&] {
        return Poll(page->Page(), QStringLiteral("document.getElementById('tab1').style.display")).toString()
            == QStringLiteral("none");
    }));
    EXPECT_EQ(Value(page, "edit_proxyServerName").toString(), QStringLiteral("proxy.example"));
    EXPECT_EQ(Value(page, CFG_PROXY_PORT).toString(), QStringLiteral("8080"));
    // Gives the page time to repaint before the picture is taken.
    QTest::qWait(300); // let the page repaint before the picture
    Screenshot(page, QStringLiteral("settings-proxy"));
}

TEST_F(ConfigPage, TheOptionDialogWritesTheAutostartEntryAndConfirmCloseOnOkOnly)
{
    const QString profileKey = QString::fromLatin1(CLIENT_PROFILE_KEY);
    const QString confirm = QString::fromLatin1(PROFILE_CONFIRM_CLOSE);
    // Removed so the dialog sees the value as absent.
    port::DeleteProfileValue(profileKey, {}, confirm);
    {
        CSetOptionDlg dialog;
        EXPECT_FALSE(dialog.AutoRunBox()->isChecked());
        EXPECT_TRUE(dialog.NoConfirmCloseBox()->isChecked()) << "ConfirmClose is 1 when absent";
        dialog.show();
        dialog.AutoRunBox()->setChecked(true);
        dialog.NoConfirmCloseBox()->setChecked(false);
        // Escape rejects, and neither the autostart entry nor the confirm-close value is written.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(QFileInfo::exists(Sandbox().AutostartFile()));
    EXPECT_EQ(port::GetProfileInt(profileKey, {}, confirm, -1), -1);

    // A new dialog, since the first one was closed and destroyed.
    CSetOptionDlg dialog;
    dialog.show();
    dialog.AutoRunBox()->setChecked(true);
    dialog.NoConfirmCloseBox()->setChecked(false);
    // Return accepts, and both settings are written.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(g_pClientConfig->AutoRun, 1);
    EXPECT_EQ(port::GetProfileInt(profileKey, {}, confirm, -1), 0);
    QProcess validate;
    // The written autostart entry must pass the desktop-entry validator, waiting up to 60 s for
    // it.
    validate.start(QStringLiteral("desktop-file-validate"), {Sandbox().AutostartFile()});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    // The entry starts the client with /quiet.
    EXPECT_TRUE(ReadBytes(Sandbox().AutostartFile()).contains("/quiet"));
}

// The profile cannot be written (a folder stands where its file belongs): the settings page and
// the option dialog show the failure with the system's reason, never the success message.
TEST_F(ConfigPage, AFailedSaveIsShownWithTheSystemsReason)
{
    // The profile file is replaced by a folder of the same name, so writing it fails with EISDIR.
    const QString profile = Sandbox().ProfileFile();
    const QByteArray kept = ReadBytes(profile);
    ASSERT_TRUE(QFile::remove(profile));
    ASSERT_TRUE(QDir().mkpath(profile));
    // The system's own text for that error, which the boxes must contain.
    const QString reason = QString::fromLocal8Bit(std::strerror(EISDIR));

    CVXConfigDialog* page = ShowPage(m_main);
    Set(page, CFG_MAX_TASKS, QStringLiteral("5"));
    Click(page, CFG_BUTTON_APPLY);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0], Applied());
    EXPECT_TRUE(BoxTexts()[0].contains(reason)) << BoxTexts()[0].toStdString();
    EXPECT_TRUE(BoxTexts()[0].contains(profile)) << BoxTexts()[0].toStdString();

    // The dialog is not driven through Click, so the boxes are cleared here by hand.
    m_boxes.clear();
    {
        CSetOptionDlg dialog;
        dialog.show();
        dialog.NoConfirmCloseBox()->setChecked(false);
        QTest::keyClick(&dialog, Qt::Key_Return);
    }
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_TRUE(BoxTexts()[0].contains(reason)) << BoxTexts()[0].toStdString();

    // The folder is removed and the saved bytes written back so the profile is a file again.
    ASSERT_TRUE(QDir(profile).removeRecursively());
    WriteBytes(profile, kept);
}

} // namespace

int main(int argc, char** argv)
{
    return RunModuleTests(argc, argv, false);
}
