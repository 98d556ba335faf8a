// labels: gui net dbus
// timeout: 900
// The download list page, its task strip, the task pages, the add-task probe and the exit
// dialog on the real web engine, with the download manager on nginx and a reader held by an
// outside player through the streaming loader.

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDBusConnection>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QTcpServer>
#include <QTimer>

#include "client/download/DownloadDefs.h"
#include "client/download/FlDnMan.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/download/ZQNFileDnLoader.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PageMakers.h"
#include "client/pages/lists/AddTaskDlg.h"
#include "client/pages/lists/DTaskBrowerDlg.h"
#include "client/pages/lists/ExitDlg.h"
#include "client/pages/lists/FileDnloadDlg.h"
#include "client/pages/lists/HtmlTaskInfoDialog.h"
#include "client/pages/lists/InstallListPages.h"
#include "client/pages/lists/ListsDefs.h"
#include "client/pages/lists/TaskCells.h"
#include "client/pages/lists/UrlProbe.h"
#include "port/BusServer.h"
#include "port/Registry.h"
#include "tests/pages/lists/ListsTestSupport.h"
#include "tests/support/Peer.h"
#include "tests/support/TestPlayer.h"


using namespace pagestest;
using namespace liststest;

namespace {

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A text as a script literal.
QString Json(const QString& text)
{
    // Wraps the text in a one-element JSON array, serialises it compactly and cuts off the first
    // and last bytes, leaving a quoted, escaped script string. For example, a"b becomes ["a\"b"]
    // and then "a\"b". Compact output is needed because it puts nothing between the brackets and
    // the quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// ---- cell formats ---------------------------------------------------------------------------

TEST(TaskCells, ColumnsFourToEightFollowTheDownloadersAnswers)
{
    // Each case gives a total and current byte count, an optional loader status and the texts
    // already on display (columns 4 to 8). It then expects the five texts MakeProgressCells
    // returns, with index 0 being COL_SIZE.
    constexpr std::uint32_t MiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::uint32_t total, current;
        std::optional<St_LoaderStatus> status;
        ProgressCells shown;
        ProgressCells expected;
    };
    // Texts already on display that some cases expect to survive, for example when no status is
    // given or the size is unknown.
    const ProgressCells kept{U("x"), U("x"), U("9 KB/s"), U("1 秒"), U("3")};
    // Builds a loader status of sources and speed in bytes per second, with one source unless the
    // caller says otherwise.
    const auto speed = [](std::uint32_t s, std::optional<std::uint32_t> sources = 1) { return St_LoaderStatus{sources, s}; };
    // Worked numbers from these cases. 3 MiB is 3145728 bytes, shown as 3072 KB. 5130 bytes at 513
    // B/s leave 10 s. 100 KB at 1 KB/s is 100 s, shown as 2 minutes, while 60 s stays in seconds.
    // 1500 of 2048 bytes is 73%. 25 of 1000 is 2.5%, expected as 2%. At 512 B/s or less the speed
    // reads 0 KB/s and the time is unknown.
    const std::vector<Case> cases{
        {"unknown size", 0, 0, speed(100), kept, {U("未知大小"), U(""), U("9 KB/s"), U("1 秒"), U("3")}},
        {"3 MiB, half done", 3 * MiB, 3 * MiB / 2, std::nullopt, {}, {U("3072 KB"), U("50%"), U(""), U(""), U("")}},
        {"speed 0 empties both", 3 * MiB, 1, speed(0), kept, {U("3072 KB"), U("0%"), U(""), U(""), U("1")}},
        {"400 B/s", 3 * MiB, 0, speed(400), {}, {U("3072 KB"), U("0%"), U("0 KB/s"), U("??:??:??"), U("1")}},
        {"512 B/s", 3 * MiB, 0, speed(512), {}, {U("3072 KB"), U("0%"), U("0 KB/s"), U("??:??:??"), U("1")}},
        {"513 B/s", 513 * 10, 0, speed(513), {}, {U("5 KB"), U("0%"), U("0 KB/s"), U("10 秒"), U("1")}},
        {"100 s", 100 * 1024, 0, speed(1024), {}, {U("100 KB"), U("0%"), U("1 KB/s"), U("2 分钟"), U("1")}},
        {"89 s", 89 * 1024, 0, speed(1024), {}, {U("89 KB"), U("0%"), U("1 KB/s"), U("1 分钟"), U("1")}},
        {"61 s", 61 * 1024, 0, speed(1024), {}, {U("61 KB"), U("0%"), U("1 KB/s"), U("1 分钟"), U("1")}},
        {"60 s", 60 * 1024, 0, speed(1024), {}, {U("60 KB"), U("0%"), U("1 KB/s"), U("60 秒"), U("1")}},
        {"23 s", 23 * 1024, 0, speed(1024), {}, {U("23 KB"), U("0%"), U("1 KB/s"), U("25 秒"), U("1")}},
        {"under 1 s", 2048, 1500, speed(1024), {}, {U("2 KB"), U("73%"), U("1 KB/s"), U("0 秒"), U("1")}},
        {"done: speed and time go", 2048, 2048, speed(1024), {U(""), U(""), U("1 KB/s"), U("1 秒"), U("2")},
         {U("2 KB"), U("100%"), U(""), U(""), U("1")}},
        {"no control keeps 6-8", 2048, 1024, std::nullopt, kept, {U("2 KB"), U("50%"), U("9 KB/s"), U("1 秒"), U("3")}},
        {"sources query failed", 2048, 1024, speed(2048, std::nullopt), kept,
         {U("2 KB"), U("50%"), U("2 KB/s"), U("0 秒"), U("3")}},
        {"2.5% rounds to even", 1000, 25, std::nullopt, {}, {U("0 KB"), U("2%"), U(""), U(""), U("")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The status pointer is null when the case has none, which is the "no control" path where
        // columns 6 to 8 are expected to pass through from the shown texts.
        const ProgressCells cells = MakeProgressCells(c.total, c.current, c.status ? &*c.status : nullptr, c.shown);
        // The column number in the failure message maps cell index i back to the list column
        // COL_SIZE + i.
        for (std::size_t i = 0; i < cells.size(); ++i)
            EXPECT_EQ(cells[i], c.expected[i]) << "column " << (COL_SIZE + i);
    }
    EXPECT_EQ(GetTaskStateText(TASK_STATE_DOWNLOADING), U("下载中"));
    EXPECT_EQ(GetTaskStateText(TASK_STATE_PAUSED), U("暂停"));
    EXPECT_EQ(GetTaskStateText(TASK_STATE_FAILED), U("失败"));
    EXPECT_EQ(GetTaskStateText(TASK_STATE_WAITING), U("等待"));
    // A task with no state shows the same text as a waiting one.
    EXPECT_EQ(GetTaskStateText(TASK_STATE_NONE), U("等待"));
}

// The one visible page of that class.
template <typename T>
T* OpenPage()
{
    // Hidden top-level widgets are skipped, so a dialog that has closed but is not yet deleted
    // does not count. Returns null when nothing of type T is visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* page = qobject_cast<T*>(w); page && page->isVisible())
            return page;
    return nullptr;
}

// ---- the page on the manager ----------------------------------------------------------------

class DownloadPageTest : public ListSandbox {
protected:
    void SetUp() override
    {
        // The shared cache path must be set before the library and manager are built, because the
        // tests expect local files and the task file under Cache().
        ListSandbox::SetUp();
        ASSERT_EQ(SetSharedPath(QString::fromLatin1(SHARED_CACHE_PATH), Cache()), 0);
        // With no task slots, added tasks are expected to stay in the waiting state here.
        // HeldTaskTest raises this to 5 before adding its tasks.
        m_config->MaxTaskNo = 0;
        m_library = std::make_unique<CLocalPaperLibrary>();
        m_library->Load();
        St_FileDnControlOptions options;
        // Zero worker delays and a 5 ms retry backoff keep the manager's reactions fast enough for
        // the WaitFor polls.
        options.timeouts.workerDelay = {std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
        options.timeouts.retryBackoff = std::chrono::milliseconds(5);
        m_manager = std::make_unique<CFileDnMan>(m_library.get(), options);
        // The library and manager refer to each other. TearDown clears this link before destroying
        // the manager.
        m_library->SetTaskAdder(m_manager.get());
        m_manager->Init();
        m_page = new CFileDnloadDlg(nullptr, m_manager.get());
        // The manager is given the page so its task changes reach the list rows.
        m_manager->SetDownloadDlg(m_page);
        m_page->resize(1000, 320);
        m_page->show();
        // The strip is an HTML page, and the tests evaluate script on it, so they must not start
        // before it has loaded.
        ASSERT_TRUE(WaitFor([&] { return m_page->Strip()->IsLoaded(); }));
    }
    void TearDown() override
    {
        // Teardown order matters. The page goes first (through the QPointer, which may already be
        // null), then the manager shuts down. The library drops its pointer to the manager before
        // the manager is destroyed, and the library, which the manager was built on, goes last.
        delete m_page.data();
        if (m_manager)
            m_manager->Shutdown();
        m_library->SetTaskAdder(nullptr);
        m_manager.reset();
        m_library.reset();
        ListSandbox::TearDown();
    }

    int Add(const QString& url, const QString& paperID = QStringLiteral("P1"))
    {
        // Publisher fields and date are fixed. The paper name is a fixed prefix plus paperID. The
        // tests treat a return of 0 as success.
        return m_manager->AddTask(U("报社"), U("PUB1"), U("报纸 ") + paperID, paperID, U("2026-12-01"), url, {});
    }
    QTableWidget* List() const { return m_page->List(); }
    QString Cell(const QString& url, int column) const
    {
        // Rows are looked up by exact URL. A missing row or missing item yields a marker text, so
        // comparisons fail with a readable value.
        const int row = m_page->FindRow(url);
        const QTableWidgetItem* item = row < 0 ? nullptr : List()->item(row, column);
        return item ? item->text() : U("<no row>");
    }
    int State(const QString& url) const
    {
        const St_DownTaskInfo* task = m_manager->FindTask(url);
        // A task the manager no longer knows reads as TASK_STATE_NONE.
        return task ? task->nState : TASK_STATE_NONE;
    }
    void Select(const std::vector<QString>& urls)
    {
        // Clears the selection first so each call sets exactly the given rows, selecting whole
        // rows as the list's SelectRows behaviour does.
        List()->clearSelection();
        for (const QString& url : urls) {
            const int row = m_page->FindRow(url);
            ASSERT_GE(row, 0);
            List()->selectionModel()->select(List()->model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QString TaskFileText() const
    {
        QFile file(Cache() + u'/' + QString::fromLatin1(TASKINFO_FILE_NAME));
        // An unreadable or missing task file reads as an empty string, which contains no URL.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QPoint RowCenter(int row) const { return List()->visualRect(List()->model()->index(row, 1)).center(); }
    void RightClick(const QPoint& pos)
    {
        // Builds a mouse context-menu event with the viewport-local position and its global
        // equivalent, and sends it directly, as a right click would. The resulting menus are
        // captured by the sandbox.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, List()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(List()->viewport(), &event);
    }
    // The strip's links that carry "disabled", in the order of the page.
    QString DisabledLinks() const
    {
        // Runs the filter on the strip's page and joins the ids of links that have the disabled
        // attribute with commas. The result is empty when no link is disabled.
        return Eval(m_page->Strip()->Page(),
                    QStringLiteral("['CreateTask','StartTask','PauseTask','DeleteTask','CurrTaskInfo']"
                                   ".filter(function (id) { return document.getElementById(id).hasAttribute('disabled'); }).join()"))
            .toString();
    }
    bool StripShows(const QString& disabled) const
    {
        // Polls until the strip's disabled set matches, since it is read back through script
        // evaluation on the web page.
        return WaitFor([&] { return DisabledLinks() == disabled; });
    }

    std::unique_ptr<CLocalPaperLibrary> m_library;
    std::unique_ptr<CFileDnMan> m_manager;
    QPointer<CFileDnloadDlg> m_page;
};

TEST_F(DownloadPageTest, TheListHasItsColumnsAndRowsFollowTheManager)
{
    ASSERT_EQ(List()->columnCount(), TASK_LIST_COLUMNS);
    const QStringList headers{U("状态"), U("报刊名"), U("期号"), U("文件名"), U("大小"), U("进度"),
                              U("速度"), U("剩余时间"), U("源个数"), U("URL"), U("相关信息")};
    for (int c = 0; c < TASK_LIST_COLUMNS; ++c) {
        EXPECT_EQ(List()->horizontalHeaderItem(c)->text(), headers[c]);
        EXPECT_GE(List()->columnWidth(c), TASK_LIST_COLUMN_TABLE[c].width);
    }
    EXPECT_FALSE(List()->verticalHeader()->isVisible());
    EXPECT_FALSE(List()->isSortingEnabled());
    EXPECT_TRUE(List()->showGrid());
    EXPECT_EQ(List()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The strip takes the top 27 pixels. The list sits below it, inset 5 pixels left, right and
    // bottom: 990 by 288 on a 1000 by 320 page.
    EXPECT_EQ(m_page->Strip()->height(), 27);
    EXPECT_EQ(List()->geometry(), QRect(5, 27, 1000 - 10, 320 - 5 - 27));

    const QString url = QStringLiteral("http://127.0.0.1:9/papers/issue.zqn");
    ASSERT_EQ(Add(url), 0);
    EXPECT_EQ(Cell(url, COL_STATE), U("等待"));
    EXPECT_EQ(Cell(url, COL_PAPER_NAME), U("报纸 P1"));
    EXPECT_EQ(Cell(url, COL_FILE_NAME), U("issue.zqn"));
    EXPECT_EQ(Cell(url, COL_SIZE), U("未知大小"));
    EXPECT_EQ(Cell(url, COL_LOCAL_FILE), Cache() + U("/issue.zqn"));
    // Upper-casing the URL makes the lookup fail, showing it is case-sensitive.
    EXPECT_EQ(m_page->FindRow(url.toUpper()), -1) << "rows are found by the exact URL";
    m_manager->PauseTaskByUrl(url, true);
    EXPECT_EQ(Cell(url, COL_STATE), U("暂停"));
    // Finishing the task with false is expected to remove its row.
    m_manager->FinishTask(url, false);
    EXPECT_EQ(List()->rowCount(), 0);
}

// The widths follow the font the list is drawn in: the widest texts of the columns that hold
// figures and states, and every header, fit whole, in the desktop's font and in a larger one.
// The figures' widest texts are what the cells' formats make of the largest numbers they get.
TEST_F(DownloadPageTest, ColumnsAreWideEnoughForTheirTextsInTheListsFont)
{
    const auto cells = [](std::uint32_t total, std::uint32_t speed) {
        const St_LoaderStatus status{1u, speed};
        // Cells for zero progress at a given speed, used only to obtain the widest texts the
        // formats produce.
        return MakeProgressCells(total, 0, &status, {});
    };
    // The largest size and speed give the widest size and speed texts. Just above TASK_SLOW_SPEED,
    // with the largest total, gives the longest remaining-time text.
    const ProgressCells fastest = cells(UINT32_MAX, UINT32_MAX);
    const ProgressCells longest = cells(UINT32_MAX, TASK_SLOW_SPEED + 1);
    // Maps a list column to its index in the five progress cells, which start at COL_SIZE.
    const auto cell = [](const ProgressCells& row, int column) { return row[std::size_t(column - COL_SIZE)]; };
    const std::vector<std::pair<int, QStringList>> texts{
        {COL_STATE, {U("下载中"), U("等待")}},
        {COL_DATE, {U("2026-12-17")}},
        {COL_SIZE, {U("24576 KB"), U("99999 KB"), U("未知大小"), cell(fastest, COL_SIZE)}},
        {COL_PROGRESS, {U("100%")}},
        {COL_SPEED, {U("260 KB/s"), U("1020 KB/s"), cell(fastest, COL_SPEED)}},
        {COL_REMAINING, {U("??:??:??"), U("60 秒"), cell(longest, COL_REMAINING)}},
        {COL_SOURCES, {U("3")}},
    };
    const QFont desktop = QApplication::font();
    QFont larger = desktop;
    // The second pass uses twice the desktop font's pixel size, so widths must grow with the font
    // rather than be fixed.
    larger.setPixelSize(QFontInfo(desktop).pixelSize() * 2);
    for (const QFont& font : {desktop, larger}) {
        SCOPED_TRACE(QFontInfo(font).pixelSize());
        QApplication::setFont(font);
        // A page with no manager, so rows are inserted by hand with the test texts.
        CFileDnloadDlg page(nullptr, nullptr);
        page.resize(1000, 320);
        page.show();
        QTableWidget* list = page.List();
        for (const auto& [column, cells] : texts) {
            for (const QString& text : cells) {
                const int row = list->rowCount();
                list->insertRow(row);
                list->setItem(row, column, new QTableWidgetItem(text));
            }
        }
        for (int c = 0; c < TASK_LIST_COLUMNS; ++c) {
            SCOPED_TRACE(c);
            EXPECT_GE(list->columnWidth(c), TASK_LIST_COLUMN_TABLE[c].width);
            // Both the header's size hint and the widest cell's size hint must fit within the
            // column width.
            EXPECT_LE(list->horizontalHeader()->sectionSizeHint(c), list->columnWidth(c));
            EXPECT_LE(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c), list->columnWidth(c));
        }
    }
    // The application font is restored so later tests see the desktop font.
    QApplication::setFont(desktop);
}

TEST_F(DownloadPageTest, MenuAndStripAreEnabledBySelection)
{
    // No rows: only "新建".
    EXPECT_TRUE(StripShows(U("StartTask,PauseTask,DeleteTask,CurrTaskInfo")));
    // With no rows, any point in the list is empty space, and every task action in the menu is
    // expected disabled.
    RightClick(QPoint(20, 20));
    ASSERT_EQ(menus.size(), 1u);
    for (int id : {ID_TASK_START, ID_TASK_PAUSE, ID_TASK_START_ALL, ID_TASK_PAUSE_ALL, ID_TASK_DELETE, ID_TASK_PROPERTIES})
        EXPECT_FALSE(menus[0][id]) << id;

    const QString a = QStringLiteral("http://127.0.0.1:9/a.zqn"), b = QStringLiteral("http://127.0.0.1:9/b.zqn");
    ASSERT_EQ(Add(a), 0);
    ASSERT_EQ(Add(b, U("P2")), 0);
    m_manager->PauseTaskByUrl(b, true);
    ASSERT_EQ(State(a), TASK_STATE_WAITING);
    ASSERT_EQ(State(b), TASK_STATE_PAUSED);

    struct Case {
        const char* what;
        std::vector<QString> selected;
        bool onEmptySpace;
        std::map<int, bool> menu;
        const char* disabled;
    };
    const std::vector<Case> cases{
        {"empty space with rows, none selected", {}, true,
         {{ID_TASK_START, false}, {ID_TASK_PAUSE, false}, {ID_TASK_START_ALL, true}, {ID_TASK_PAUSE_ALL, true},
          {ID_TASK_DELETE, false}, {ID_TASK_PROPERTIES, false}},
         "StartTask,PauseTask,DeleteTask,CurrTaskInfo"},
        {"one paused row", {b}, false,
         {{ID_TASK_START, true}, {ID_TASK_PAUSE, false}, {ID_TASK_START_ALL, true}, {ID_TASK_PAUSE_ALL, true},
          {ID_TASK_DELETE, true}, {ID_TASK_PROPERTIES, true}},
         "PauseTask"},
        {"a waiting and a paused row", {a, b}, false,
         {{ID_TASK_START, true}, {ID_TASK_PAUSE, true}, {ID_TASK_START_ALL, true}, {ID_TASK_PAUSE_ALL, true},
          {ID_TASK_DELETE, true}, {ID_TASK_PROPERTIES, false}},
         "CurrTaskInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menus.clear();
        Select(c.selected);
        // With rows present, a point 5 pixels above the viewport's bottom lies below the two rows,
        // so the click hits empty space and the current row becomes -1.
        const QPoint pos = c.onEmptySpace ? QPoint(20, List()->viewport()->height() - 5)
                                          : RowCenter(m_page->FindRow(c.selected.back()));
        RightClick(pos);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0], c.menu);
        EXPECT_EQ(m_page->CurrentRow(), c.onEmptySpace ? -1 : m_page->FindRow(c.selected.back()));
        // The strip must reach the case's disabled set; on failure the actual set is printed.
        EXPECT_TRUE(StripShows(QString::fromLatin1(c.disabled))) << DisabledLinks().toStdString();
    }

    // A greyed strip link does nothing: its handler asks first.
    Select({a, b});
    // CurrTaskInfo is disabled for two selected rows, so this click must open no properties page,
    // checked at the end.
    Eval(m_page->Strip()->Page(), QStringLiteral("document.getElementById('CurrTaskInfo').click()"));
    // StartTask is enabled, and is expected to resume the paused b.
    Eval(m_page->Strip()->Page(), QStringLiteral("document.getElementById('StartTask').click()"));
    EXPECT_TRUE(WaitFor([&] { return State(b) == TASK_STATE_WAITING; })) << "start resumes the paused row";
    EXPECT_EQ(OpenPage<CHtmlTaskInfoDialog>(), nullptr);
}

// A served issue that an outside player reads through the streaming loader, two others that
// only download; slow enough that none ends during the test.
class HeldTaskTest : public DownloadPageTest {
protected:
    void SetUp() override
    {
        DownloadPageTest::SetUp();
        // Three files of 4000000 bytes each, shown as 3906 KB (4000000 / 1024 = 3906.25).
        for (const char* name : {"a.zqn", "b.zqn", "c.zqn"}) {
            QFile file(m_served.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4000000, 'z'));
        }
        // nginx serves the files rate-limited to 20000 bytes per second, so each file takes about
        // 200 s, longer than the test runs.
        m_web = std::make_unique<testsupport::Peer>(QStringLiteral("nginx_harness.py"),
                                                    QStringList{QStringLiteral("--root"), m_served.path(),
                                                                QStringLiteral("--limit-rate"), QStringLiteral("20000")},
                                                    kPeerReady);
        ASSERT_TRUE(m_web->IsReady()) << m_web->Error().toStdString();
        a = m_web->Url(QStringLiteral("/a.zqn"));
        b = m_web->Url(QStringLiteral("/b.zqn"));
        c = m_web->Url(QStringLiteral("/c.zqn"));
        // Five slots let all three tasks run at once.
        m_config->MaxTaskNo = 5;
        for (const QString& url : {a, b, c})
            ASSERT_EQ(Add(url, url.right(5)), 0);

        // A private, named bus connection. TearDown disconnects it by the same name.
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lists-loader"));
        ASSERT_TRUE(m_connection.isConnected()) << "no session bus: run under scripts/test-session";
        m_server = std::make_unique<port::BusServer>(m_connection);
        // The loader class's factory returns the fixture's current manager each time it is called.
        ASSERT_TRUE(RegisterFileDnLoaderClass(*m_server, [this] { return m_manager.get(); })) << m_server->LastError().toStdString();
        m_player = std::make_unique<testsupport::TestPlayer>(m_connection.baseService());
        m_loader = m_player->CreateInstance(QString::fromLatin1(FILEDN_LOADER_CLASS));
        ASSERT_FALSE(m_loader.isEmpty()) << m_player->LastError().toStdString();
        // The player opens a reader on b through the loader. From then on the manager must report
        // b as busy, which the pause and delete tests rely on.
        ASSERT_EQ(m_player->CallHr(m_loader, QString::fromLatin1(FILEDN_LOADER_INTERFACE), QStringLiteral("Init"), {b, 1u, QString()}).hr,
                  S_OK);
        ASSERT_FALSE(m_manager->IsTaskIdle(b)) << "the player reads b";
    }
    void TearDown() override
    {
        // Player and server go before the connection. The held connection is replaced with an
        // invalid one before the named bus is disconnected. The web server is reset last, after
        // the manager has shut down its downloads.
        m_player.reset();
        m_server.reset();
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("lists-loader"));
        DownloadPageTest::TearDown();
        m_web.reset();
    }
    void ReleaseReader()
    {
        // Uninit, then Release, then a wait until the manager reports b idle, so the next steps
        // see an unheld task.
        m_player->CallHr(m_loader, QString::fromLatin1(FILEDN_LOADER_INTERFACE), QStringLiteral("Uninit"));
        m_player->Release(m_loader);
        ASSERT_TRUE(WaitFor([&] { return m_manager->IsTaskIdle(b); }));
    }
    QString Partial(const QString& url) const
    {
        // The partial file a download writes: the cache folder, the URL's last path segment and
        // the partial extension.
        return Cache() + u'/' + url.section(u'/', -1) + QLatin1String(DNLOAD_PARTIAL_EXT);
    }

    QTemporaryDir m_served;
    std::unique_ptr<testsupport::Peer> m_web;
    QString a, b, c;
    QDBusConnection m_connection{QString()};
    std::unique_ptr<port::BusServer> m_server;
    std::unique_ptr<testsupport::TestPlayer> m_player;
    QString m_loader;
};

TEST_F(HeldTaskTest, PauseAndDeletePassOverTheHeldRowWithOneBoxEach)
{
    const QString paused = QString::fromUtf8("文件正在播放中，无法进行暂停操作！");
    const QString deleted = QString::fromUtf8("文件正在播放中，无法进行删除操作！");

    // Real speeds reach the row.
    ASSERT_TRUE(WaitFor([&] { return Cell(a, COL_SPEED).endsWith(U(" KB/s")) && !Cell(a, COL_REMAINING).isEmpty(); }, 60000))
        << Cell(a, COL_SPEED).toStdString();
    EXPECT_EQ(Cell(a, COL_SIZE), U("3906 KB"));
    EXPECT_TRUE(Cell(a, COL_PROGRESS).endsWith(u'%'));
    // The built-in downloader counts as one source.
    EXPECT_EQ(Cell(a, COL_SOURCES), U("1")) << "the built-in downloader counts as one source";

    // Pause over a and the held b: a pauses and loses its speed, b stays; one box.
    Select({a, b});
    // Pausing a and the held b pauses a and clears its speed and time. It shows one box for b and
    // leaves b downloading.
    m_page->OnCommand(ID_TASK_PAUSE);
    EXPECT_EQ(boxes, QStringList{paused});
    EXPECT_EQ(State(a), TASK_STATE_PAUSED);
    EXPECT_EQ(Cell(a, COL_SPEED), U(""));
    EXPECT_EQ(Cell(a, COL_REMAINING), U(""));
    EXPECT_EQ(State(b), TASK_STATE_DOWNLOADING);

    // Pause-all passes the held row silently.
    boxes.clear();
    // Start-all resumes a. Pause-all then pauses a and c, passing the held b with no box.
    m_page->OnCommand(ID_TASK_START_ALL);
    m_page->OnCommand(ID_TASK_PAUSE_ALL);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(State(a), TASK_STATE_PAUSED);
    EXPECT_EQ(State(c), TASK_STATE_PAUSED);
    EXPECT_EQ(State(b), TASK_STATE_DOWNLOADING);

    // A double-click resumes a row, a second one pauses it and clears speed and time.
    const QPoint rowA = RowCenter(m_page->FindRow(a));
    // A double-click toggles the row: it resumes the paused a and, on the second click, pauses it
    // again.
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, rowA);
    EXPECT_EQ(State(a), TASK_STATE_DOWNLOADING);
    ASSERT_TRUE(WaitFor([&] { return !Cell(a, COL_SPEED).isEmpty(); }, 60000));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, rowA);
    EXPECT_EQ(State(a), TASK_STATE_PAUSED);
    EXPECT_EQ(Cell(a, COL_SPEED), U(""));
    EXPECT_EQ(Cell(a, COL_REMAINING), U(""));
    // The double-clicked row stays current.
    EXPECT_EQ(m_page->CurrentRow(), m_page->FindRow(a));

    // Delete three rows, the second held: one confirmation, one box, rows 1 and 3 and their files go.
    ASSERT_TRUE(QFile::exists(Partial(a)));
    boxes.clear();
    Select({a, b, c});
    // Deleting a, b and c asks for confirmation once, shows one box for the held b, and removes a
    // and c with their partial files.
    m_page->OnCommand(ID_TASK_DELETE);
    EXPECT_EQ(boxes, (QStringList{U("确定要删除当前下载任务吗？"), deleted}));
    EXPECT_EQ(List()->rowCount(), 1);
    EXPECT_EQ(m_page->FindRow(b), 0);
    EXPECT_EQ(m_manager->FindTask(a), nullptr);
    EXPECT_EQ(m_manager->FindTask(c), nullptr);
    EXPECT_FALSE(QFile::exists(Partial(a)));
    EXPECT_FALSE(QFile::exists(Partial(c)));
    // The surviving b moves to row 0 and is left current and selected.
    EXPECT_EQ(m_page->CurrentRow(), 0);
    EXPECT_TRUE(List()->selectionModel()->isRowSelected(0, {}));

    // Cancel keeps it; once the player is gone, the Delete key and OK remove it.
    ReleaseReader();
    boxes.clear();
    // Answering Cancel to the confirmation keeps the row. Answering OK on the next Delete key
    // removes it and drops it from the saved task file.
    boxAnswer = IDCANCEL;
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(boxes, QStringList{U("确定要删除当前下载任务吗？")});
    EXPECT_EQ(List()->rowCount(), 1);
    boxAnswer = IDOK;
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(List()->rowCount(), 0);
    EXPECT_EQ(m_manager->FindTask(b), nullptr);
    EXPECT_FALSE(TaskFileText().contains(b));
}

// ---- the add-task probe ---------------------------------------------------------------------

class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Files are shared by all probe cases and built once per suite. a.bin holds 5 bytes.
        // big.bin is extended to 100 MiB by resize, so the headers announce a large body.
        s_dir = std::make_unique<QTemporaryDir>();
        QFile small(s_dir->filePath(QStringLiteral("a.bin")));
        small.open(QIODevice::WriteOnly);
        small.write("issue");
        small.close();
        QFile big(s_dir->filePath(QStringLiteral("big.bin")));
        big.open(QIODevice::WriteOnly);
        big.resize(100 * 1024 * 1024);
        big.close();
        // Extra nginx locations give a 300, a 301 to a.bin on the same server, a 301 to an ftp
        // URL, and a 500.
        s_web = std::make_unique<testsupport::Peer>(
            QStringLiteral("nginx_harness.py"),
            QStringList{QStringLiteral("--root"), s_dir->path(), QStringLiteral("--extra"),
                        QStringLiteral("location = /three { return 300; }"), QStringLiteral("--extra"),
                        QStringLiteral("location = /moved { return 301 /a.bin; }"), QStringLiteral("--extra"),
                        QStringLiteral("location = /away { return 301 ftp://127.0.0.1/a.bin; }"), QStringLiteral("--extra"),
                        QStringLiteral("location = /broken { return 500; }")},
            kPeerReady);
    }
    static void TearDownTestSuite()
    {
        s_web.reset();
        s_dir.reset();
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<testsupport::Peer> s_web;
};

TEST_F(ProbeTest, StatusesAndFailuresGiveTheirAnswers)
{
    ASSERT_TRUE(s_web->IsReady()) << s_web->Error().toStdString();
    // A server that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Short timeouts of 2 s and 3 s keep the silent-server case quick.
    const St_ProbeTimeouts shortTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};

    struct Case {
        QString url;
        UrlProbeResult expected;
    };
    // A 300 and a same-server redirect are accepted. A redirect to ftp, a 404 and a 500 give
    // NotFound. Leading spaces are not trimmed by the probe, so that URL is Invalid. A closed
    // port, an unresolvable .invalid host and the silent server give NetFailed.
    const std::vector<Case> cases{
        {s_web->Url(QStringLiteral("/a.bin")), UrlProbeResult::Accepted},
        {s_web->Url(QStringLiteral("/three")), UrlProbeResult::Accepted},
        {s_web->Url(QStringLiteral("/moved")), UrlProbeResult::Accepted},
        {QStringLiteral("  ") + s_web->Url(QStringLiteral("/a.bin")), UrlProbeResult::Invalid},
        {s_web->Url(QStringLiteral("/missing.bin")), UrlProbeResult::NotFound},
        {s_web->Url(QStringLiteral("/broken")), UrlProbeResult::NotFound},
        {s_web->Url(QStringLiteral("/away")), UrlProbeResult::NotFound},
        {QStringLiteral("ftp://h/x"), UrlProbeResult::Invalid},
        {QStringLiteral("file:///x"), UrlProbeResult::Invalid},
        {QStringLiteral("abc"), UrlProbeResult::Invalid},
        {QStringLiteral("http://127.0.0.1:%1/a.bin").arg(testsupport::FreeTcpPort()), UrlProbeResult::NetFailed},
        {QStringLiteral("http://no-such-host.invalid/a.bin"), UrlProbeResult::NetFailed},
        {QStringLiteral("http://127.0.0.1:%1/a.bin").arg(silent.serverPort()), UrlProbeResult::NetFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(ProbeDownloadUrl(c.url, shortTimeouts), c.expected);
    }

    // A large file: the probe ends with the headers, the body is not fetched.
    EXPECT_EQ(ProbeDownloadUrl(s_web->Url(QStringLiteral("/big.bin"))), UrlProbeResult::Accepted);
    std::int64_t sent = -1;
    // Polls the server's access log for the bytes it sent on /big.bin. Under 16 MiB shows the body
    // was cut off early.
    ASSERT_TRUE(WaitFor([&] {
        for (const testsupport::AccessLogLine& line : testsupport::ReadAccessLog(s_web->Value(QStringLiteral("log"))))
            if (line.uri == QStringLiteral("/big.bin"))
                sent = line.bytesSent;
        return sent >= 0;
    }));
    EXPECT_LT(sent, 16 * 1024 * 1024) << "of 100 MiB";
}

// ---- the new-task page and the properties page ---------------------------------------------


void SetValue(CDHtmlDialogEx* page, const QString& id, const QString& value)
{
    // The id and value are quoted through Json, so spaces, quotes and non-Latin text reach the
    // script intact.
    Eval(page->Page(), QStringLiteral("document.getElementById(%1).value = %2").arg(Json(id), Json(value)));
}

QString Value(CDHtmlDialogEx* page, const QString& id)
{
    return Eval(page->Page(), QStringLiteral("document.getElementById(%1).value").arg(Json(id))).toString();
}

void Click(CDHtmlDialogEx* page, const QString& id)
{
    Eval(page->Page(), QStringLiteral("document.getElementById(%1).click()").arg(Json(id)));
    // Queued page handlers are run so the click's effects are done before the caller checks them.
    RunQueuedPageHandlers();
}

TEST_F(DownloadPageTest, ANewTaskThroughPage132IsCheckedProbedAndAdded)
{
    QTemporaryDir served;
    QFile issue(served.filePath(QStringLiteral("new.zqn")));
    ASSERT_TRUE(issue.open(QIODevice::WriteOnly));
    issue.write("issue");
    issue.close();
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), served.path()}, kPeerReady);
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url(QStringLiteral("/new.zqn"));

    // The page runs modally: the test works inside its loop.
    bool created = false;
    // OnAddTask runs the page modally, so this timer fires inside the page's event loop. The test
    // acts from there, and OnAddTask returns only when the page closes.
    QTimer::singleShot(0, m_page, [&] {
        CAddTaskDlg* page = nullptr;
        // Waits both for the page and for its OK button, so script is not evaluated before the
        // page has loaded.
        if (!WaitFor([&] { return (page = OpenPage<CAddTaskDlg>()) && Eval(page->Page(), QStringLiteral("!!document.getElementById('NewOK')")).toBool(); })) {
            ADD_FAILURE() << "page 132 did not open";
            return;
        }
        EXPECT_EQ(page->windowTitle(), U("新建任务"));
        EXPECT_EQ(Eval(page->Page(), QStringLiteral("document.body.id")).toString(), U("CIEDlgTestDlg"));

        // Blank URL, blank name, a missing file: a box each and the page stays.
        SetValue(page, U("URL"), U("   "));
        Click(page, U("NewOK"));
        SetValue(page, U("URL"), web.Url(QStringLiteral("/missing.zqn")));
        SetValue(page, U("PaperName"), U(" "));
        Click(page, U("NewOK"));
        SetValue(page, U("PaperName"), U("新报"));
        Click(page, U("NewOK"));
        EXPECT_EQ(boxes, (QStringList{U("链接地址（URL）不能为空！"), U("报刊名称不能为空！"), U("文件不存在！")}));
        EXPECT_TRUE(page->isVisible());

        // The URL is given with a leading space. The task is later found under the bare URL, so
        // the page trims it before probing and adding.
        for (const auto& [id, value] : {std::pair{U("PublName"), U("报社")}, {U("PublID"), U("PUB9")}, {U("PaperID"), U("P9")},
                                        {U("PaperDate"), U("2026-12-09")}, {U("URL"), U(" ") + url}})
            SetValue(page, id, value);
        // Set before the final click, because that click ends the modal loop and OnAddTask
        // returns.
        created = true;
        Click(page, U("NewOK"));
    });
    m_page->OnAddTask();
    ASSERT_TRUE(created);
    const St_DownTaskInfo* task = m_manager->FindTask(url);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->strPaperName, U("新报"));
    EXPECT_EQ(task->strPaperID, U("P9"));
    EXPECT_EQ(task->strPublisherID, U("PUB9"));
    EXPECT_EQ(task->strDate, U("2026-12-09"));
    EXPECT_GE(m_page->FindRow(url), 0);
}

// "新建" clicked on the strip as a user clicks it: the new-task page opens, loads and its buttons
// work (the click reaches the client inside the page's synchronous call).
TEST_F(DownloadPageTest, NewOnTheStripOpensALivePage)
{
    bool done = false;
    QTimer watch;
    watch.setInterval(20);
    // The strip's click opens the page modally from inside its own call, so a 20 ms timer polls
    // for the page. Once found, the timer stops and the rest runs inside the page's loop.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        CAddTaskDlg* page = OpenPage<CAddTaskDlg>();
        if (!page)
            return;
        // From here the test runs inside the page's modal loop.
        watch.stop();
        const bool live = WaitFor([&] {
            // Evaluated in the application world, apart from the page's own scripts.
            return Eval(page->Page(), QStringLiteral("document.readyState == 'complete' && !!document.getElementById('NewOK')"),
                        QWebEngineScript::ApplicationWorld).toBool();
        });
        EXPECT_TRUE(live) << "the new-task page did not load";
        if (live) {
            Click(page, U("NewOK"));
            // OK with an empty form must show at least one box, proving the button reaches the
            // client.
            EXPECT_TRUE(WaitFor([&] { return !boxes.isEmpty(); })) << "its OK does nothing";
            Click(page, U("Cancel"));
            EXPECT_TRUE(WaitFor([&] { return !page->isVisible(); })) << "its Cancel does nothing";
        }
        // A page still open after failed checks is rejected so the modal loop ends and the test
        // can finish.
        if (page->isVisible())
            page->reject();
        done = true;
    });
    watch.start();
    ASSERT_TRUE(MouseClickElement(m_page->Strip()->View(), U("CreateTask")));
    ASSERT_TRUE(WaitFor([&] { return done; }));
    // Exactly one box: the blank-URL check, from the OK click. No task is added.
    EXPECT_EQ(boxes, QStringList{U("链接地址（URL）不能为空！")});
    EXPECT_EQ(m_page->List()->rowCount(), 0);
}

TEST_F(DownloadPageTest, ThePropertiesPageChecksItsFieldsAndKeepsTheTasksSizes)
{
    const QString url = QStringLiteral("http://127.0.0.1:9/a.zqn");
    ASSERT_EQ(Add(url), 0);
    St_DownTaskInfo* task = m_manager->FindTask(url);
    // Sizes set directly on the task, 3 MiB total and half done, then pushed to the row.
    task->dwTotalSize = 3 * 1024 * 1024;
    task->dwCurrentSize = 3 * 1024 * 1024 / 2;
    m_page->UpdateProgress(task);
    const QString ownFile = task->strLocalFile;
    // Installs the page makers with getters for this fixture's manager and library, so page script
    // can open task pages.
    InstallListPages({[&] { return m_manager.get(); }, [&] { return m_library.get(); }, {}});

    // From the list: the cell texts, shown read-only.
    Select({url});
    // The properties page opened from the list shows the cell texts. The one opened from page
    // script is filled from the task. An unknown URL opens nothing.
    m_page->OnListClick(m_page->FindRow(url));
    m_page->OnCommand(ID_TASK_PROPERTIES);
    // From page script: filled from the task; an unknown URL opens nothing.
    PageMakers().showInfoDialog(url);
    PageMakers().showInfoDialog(QStringLiteral("http://127.0.0.1:9/unknown.zqn"));
    std::vector<CHtmlTaskInfoDialog*> pages;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<CHtmlTaskInfoDialog*>(w); p && p->isVisible())
            pages.push_back(p);
    ASSERT_EQ(pages.size(), 2u) << "two pages for one task, none for an unknown URL";
    for (CHtmlTaskInfoDialog* p : pages) {
        EXPECT_EQ(p->windowTitle(), U("任务属性"));
        ASSERT_TRUE(WaitFor([&] { return Value(p, U("Url")) == url; }));
        EXPECT_TRUE(Eval(p->Page(), QStringLiteral("document.getElementById('TotalSize').readOnly")).toBool());
    }
    const QStringList sizes{Value(pages[0], U("TotalSize")), Value(pages[1], U("TotalSize"))};
    // One page shows the cell text 3072 KB, the other the raw 3145728 bytes. Which is which is not
    // assumed.
    EXPECT_TRUE(sizes.contains(U("3072 KB")) && sizes.contains(U("3145728"))) << sizes.join(u'|').toStdString();

    // Blank URL, then blank name: a box each, the page stays.
    CHtmlTaskInfoDialog* first = pages[0];
    // Held as a QPointer so its deletion after Esc can be seen.
    QPointer<CHtmlTaskInfoDialog> second = pages[1];
    // Blank URL, then blank name: each gives a box and the page stays open.
    SetValue(first, U("Url"), U(" "));
    Click(first, U("EditOK"));
    SetValue(first, U("Url"), url);
    SetValue(first, U("PaperName"), U("  "));
    Click(first, U("EditOK"));
    EXPECT_EQ(boxes, (QStringList{U("链接地址（URL）不能为空！"), U("报刊名称不能为空！")}));
    EXPECT_TRUE(first->isVisible());

    // OK: the name changes, the sizes typed over and a foreign local file do not.
    SetValue(first, U("PaperName"), U("改名"));
    // The total size typed over and a path outside the task's own file are both expected to be
    // ignored. Only the name change is applied.
    SetValue(first, U("TotalSize"), U("1"));
    SetValue(first, U("LocalPath"), U("/etc/passwd"));
    Click(first, U("EditOK"));
    EXPECT_TRUE(WaitFor([&] { return !first->isVisible(); }));
    task = m_manager->FindTask(url);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->strPaperName, U("改名"));
    EXPECT_EQ(task->dwTotalSize, 3u * 1024 * 1024);
    EXPECT_EQ(task->dwCurrentSize, 3u * 1024 * 1024 / 2);
    EXPECT_EQ(task->strLocalFile, ownFile);
    EXPECT_EQ(Cell(url, COL_PAPER_NAME), U("改名"));
    m_manager->SaveTasks();
    // The saved task file keeps the real sizes: 3145728 total and 1572864 current, which is half
    // of it.
    EXPECT_TRUE(TaskFileText().contains(U("<filesize>3145728</filesize>")));
    EXPECT_TRUE(TaskFileText().contains(U("<currentSize>1572864</currentSize>")));

    // The second page applies to the task as the first left it; Esc closes, and the page goes.
    ASSERT_TRUE(second);
    // The key goes to the view's focus proxy when there is one, as real keystrokes reach a web
    // view.
    QTest::keyClick(second->View()->focusProxy() ? second->View()->focusProxy() : second->View(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return second.isNull(); })) << "closed and deleted";
    // Clears the page makers so later tests do not call getters that point at this fixture's
    // destroyed manager.
    PageMakers() = {};
}

// ---- the exit dialog -------------------------------------------------------------------------

class ExitDialogTest : public ListSandbox {};

TEST_F(ExitDialogTest, OkWritesTheBoxAndCancelWritesNothing)
{
    const QString key = QString::fromLatin1(CLIENT_PROFILE_KEY);
    const QString entry = QString::fromLatin1(PROFILE_CONFIRM_CLOSE);
    struct Case {
        bool checked;
        bool ok;
        int expected;
    };
    // Each case resets the entry to 0 first. Checked and cancelled leaves 0, checked and OK writes
    // 1, unchecked and OK leaves 0.
    for (const Case& c : {Case{true, false, 0}, Case{true, true, 1}, Case{false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << c.checked << c.ok);
        ASSERT_TRUE(port::WriteProfileInt(key, {}, entry, 0));
        CExitDlg dialog(nullptr);
        dialog.OnInitDialog();
        EXPECT_FALSE(dialog.NoAskBox()->isChecked());
        EXPECT_EQ(dialog.windowTitle(), U("览讯通"));
        EXPECT_EQ(dialog.NoAskBox()->text(), U("下次不再提示此信息"));
        dialog.NoAskBox()->setChecked(c.checked);
        if (c.ok)
            dialog.accept();
        else
            dialog.reject();
        // The default -1 would show if the entry were missing altogether.
        EXPECT_EQ(port::GetProfileInt(key, {}, entry, -1), c.expected);
    }
}

// The profile cannot be written (a folder stands where its file belongs): OK says so with the
// system's reason, and the exit goes on.
TEST_F(ExitDialogTest, AFailedWriteIsShownWithTheSystemsReason)
{
    const QString profile = ProfileFile();
    QFile::remove(profile);
    // A folder at the profile's path makes the write fail with EISDIR.
    ASSERT_TRUE(QDir().mkpath(profile));
    CExitDlg dialog(nullptr);
    dialog.OnInitDialog();
    dialog.NoAskBox()->setChecked(false);
    dialog.accept();
    // The dialog still closes as accepted. The one box must carry both the system's error text and
    // the profile path.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QString::fromLocal8Bit(std::strerror(EISDIR)))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(profile)) << boxes[0].toStdString();
    // The folder is removed so the sandbox's later profile writes work.
    ASSERT_TRUE(QDir(profile).removeRecursively());
}

// ---- screenshot --------------------------------------------------------------------------------

TEST_F(DownloadPageTest, Screenshot)
{
    // Three tasks. The second is paused at 1 MiB of 3 MiB and selected, so the strip shows only
    // Pause as disabled.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Add(QStringLiteral("http://127.0.0.1:9/issue%1.zqn").arg(i), QStringLiteral("P%1").arg(i)), 0);
    St_DownTaskInfo* task = m_manager->FindTask(QStringLiteral("http://127.0.0.1:9/issue1.zqn"));
    task->dwTotalSize = 3 * 1024 * 1024;
    task->dwCurrentSize = 1024 * 1024;
    m_manager->PauseTaskByUrl(task->strURL, true);
    m_page->UpdateProgress(task);
    Select({task->strURL});
    m_page->OnListClick(m_page->FindRow(task->strURL));
    ASSERT_TRUE(StripShows(U("PauseTask")));
    // A short wait before grabbing, so the page is painted.
    QTest::qWait(300);
    // Saved under ZQN_SCREENSHOTS when that variable is set, otherwise in a temporary folder.
    const QString dir = qEnvironmentVariableIsSet("ZQN_SCREENSHOTS") ? qEnvironmentVariable("ZQN_SCREENSHOTS") : TempDir().path();
    EXPECT_TRUE(m_page->grab().save(dir + QStringLiteral("/download-list.png")));
}

} // namespace

int main(int argc, char** argv)
{
    return RunTests(argc, argv);
}
