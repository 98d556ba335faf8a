// labels: net tsan
// timeout: 240
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/ZQNFileDnLoader.h"
#include "tests/download/FileDnManSandbox.h"
#include "tests/support/Peer.h"

namespace {

using namespace dltest;

const QString kAdded = QStringLiteral("|<center>添加下载任务成功<p>报纸:Paper P1<br>2026-12-01</center>");
const QString kCompleted = QStringLiteral("|<center>下载任务完成<p>报纸:Paper P1<br>2026-12-01</center>");
const QString kFailed = QStringLiteral("|<center>下载任务失败<p>报纸:Paper P1<br>2026-12-01</center>");

class FileDnManTest : public FileDnManSandbox {};

TEST_F(FileDnManTest, AddingAsksTheLibraryFirstAndASecondAddOnlyRefreshes)
{
    m_config->MaxTaskNo = 0; // nothing starts: no server needed
    const QString url = QStringLiteral("http://127.0.0.1:9/issue.zqn");

    // An issue the library holds with its file is not downloaded again.
    const QString filed = Cached(QStringLiteral("held.zqn"));
    WriteFile(filed, "issue");
    St_DownTaskInfoBase held(QStringLiteral("Publisher"), QStringLiteral("PUB1"), QStringLiteral("Paper H"),
                             QStringLiteral("H"), QStringLiteral("2026-11-30"), QStringLiteral("http://x/held.zqn"), {});
    held.strLocalFile = filed;
    held.dwTotalSize = held.dwCurrentSize = 5;
    ASSERT_TRUE(m_library->AddDownloadedIssue(held.ToXml()));
    EXPECT_EQ(AddTask(QStringLiteral("http://x/held.zqn"), QStringLiteral("H"), QStringLiteral("2026-11-30")), 1);
    EXPECT_EQ(m_manager->FindTask(QStringLiteral("http://x/held.zqn")), nullptr);
    EXPECT_EQ(m_manager->GetTaskState(QStringLiteral("http://x/held.zqn")), TASK_STATE_FINISHED);

    // Listed without its file: the entry goes and the issue is a new task.
    QString paperID, date, name, path;
    ASSERT_TRUE(m_library->FindIssueByURL(QStringLiteral("http://x/held.zqn"), paperID, date, name, path));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(AddTask(QStringLiteral("http://x/held.zqn"), QStringLiteral("H"), QStringLiteral("2026-11-30")), 0);
    EXPECT_EQ(State(QStringLiteral("http://x/held.zqn")), TASK_STATE_WAITING);
    EXPECT_FALSE(m_library->FindIssueByURL(QStringLiteral("http://x/held.zqn"), paperID, date, name, path));

    m_shell.toasts.clear();
    EXPECT_EQ(AddTask(url), 0);
    EXPECT_EQ(State(url), TASK_STATE_WAITING) << "MaxTaskNo 0: added tasks wait";
    EXPECT_EQ(m_shell.toasts, QStringList{kAdded});
    const QString localFile = m_manager->FindTask(url)->strLocalFile;
    EXPECT_EQ(localFile, Cached(QStringLiteral("issue.zqn")));

    EXPECT_EQ(m_manager->AddTask(QStringLiteral("Other"), QStringLiteral("PUB2"), QStringLiteral("New name"),
                                 QStringLiteral("P1"), QStringLiteral("2026-12-01"), url, QStringLiteral("p.png")),
              1);
    EXPECT_EQ(m_shell.toasts, QStringList{kAdded}) << "no second toast";
    const St_DownTaskInfo* task = m_manager->FindTask(url);
    EXPECT_EQ(task->strPaperName, QStringLiteral("New name"));
    EXPECT_EQ(task->strPublisherName, QStringLiteral("Other"));
    EXPECT_EQ(task->strPreviewImg, QStringLiteral("p.png"));
    EXPECT_EQ(task->strLocalFile, localFile);
    EXPECT_EQ(m_manager->Tasks().size(), 2u);
    EXPECT_TRUE(m_page.calls.contains(QStringLiteral("row ") + url));

    // Names are text in the toast's markup.
    m_shell.toasts.clear();
    EXPECT_EQ(m_manager->AddTask(QStringLiteral("Pub"), QStringLiteral("PUB1"), QStringLiteral("<b>A&B</b>"),
                                 QStringLiteral("P3"), QStringLiteral("<i>"), QStringLiteral("http://127.0.0.1:9/p3.zqn"), {}),
              0);
    EXPECT_EQ(m_shell.toasts,
              QStringList{QStringLiteral("|<center>添加下载任务成功<p>报纸:&lt;b&gt;A&amp;B&lt;/b&gt;<br>&lt;i&gt;</center>")});

    // A second task of the same file name gets a name of its own.
    EXPECT_EQ(AddTask(QStringLiteral("http://127.0.0.1:9/other/issue.zqn"), QStringLiteral("P2")), 0);
    EXPECT_EQ(m_manager->FindTask(QStringLiteral("http://127.0.0.1:9/other/issue.zqn"))->strLocalFile,
              Cached(QStringLiteral("issue[1].zqn")));
}

TEST_F(FileDnManTest, ALookupOfAnIssueWhoseFileIsGoneRemovesOnlyThatIssue)
{
    m_config->MaxTaskNo = 0;
    for (const QString& date : {QString(), QStringLiteral("2026-12-01")}) {
        SCOPED_TRACE(date.toStdString());
        const QString a = QStringLiteral("http://x/a%1.zqn").arg(date), b = QStringLiteral("http://x/b%1.zqn").arg(date);
        const QString aFile = FileTwoIssuesAndDeleteTheSecond(a, b, QStringLiteral("P"), date);
        QString paperID, issueDate, name, bFile;

        EXPECT_EQ(m_manager->GetTaskState(b), TASK_STATE_NONE);
        EXPECT_FALSE(m_library->FindIssueByURL(b, paperID, issueDate, name, bFile));
        EXPECT_TRUE(QFile::exists(aFile));
        EXPECT_EQ(m_manager->GetTaskState(a), TASK_STATE_FINISHED);
        const QString saved = QString::fromUtf8(ReadFile(Paper(QString::fromLatin1(LIBRARY_INDEX_FILE))));
        EXPECT_TRUE(saved.contains(a));
        EXPECT_FALSE(saved.contains(b));
    }
}

TEST_F(FileDnManTest, TracedUrlsLeaveOutTheirUserAndPassword)
{
    QTemporaryDir logDir;
    CreateSysLog(logDir.filePath(QStringLiteral("trace")), TRACELVL_ALL);
    m_config->MaxTaskNo = 1; // nothing listens there: the control fails to start
    const QString url = QStringLiteral("http://user:secret@127.0.0.1:9/issue.zqn");
    EXPECT_EQ(AddTask(url), 0);
    m_manager->FinishTask(url, false);
    {
        CFileDnLoader* loader = new CFileDnLoader(m_manager.get());
        std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
        QString file;
        loader->Init(url, &type, &file);
        loader->Uninit();
        loader->Release();
    }
    ReleaseSysLog();
    QFile log(logDir.filePath(QStringLiteral("trace.lg0")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_FALSE(text.contains(QStringLiteral("secret"))) << text.toStdString();
    for (const char* line : {"QueryFileDnControl Url http://127.0.0.1:9/issue.zqn", "Task Finish Url is http://127.0.0.1:9/issue.zqn",
                             "Init szURL = http://127.0.0.1:9/issue.zqn", "Uninit szURL = http://127.0.0.1:9/issue.zqn"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
}

TEST_F(FileDnManTest, TasksRunUpToTheLimitAndWaitingOnesStartOldestFirst)
{
    // Slow enough that no download ends during the test.
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"a.zqn", 4000000}, {"b.zqn", 4000000},
                                                                     {"c.zqn", 4000000}, {"d.zqn", 4000000}}),
                                               "--limit-rate", "20000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    m_config->MaxTaskNo = 2;
    const QString a = web.Url("/a.zqn"), b = web.Url("/b.zqn"), c = web.Url("/c.zqn"), d = web.Url("/d.zqn");
    for (const QString& url : {a, b, c, d})
        EXPECT_EQ(AddTask(url), 0);
    EXPECT_EQ(State(a), TASK_STATE_DOWNLOADING);
    EXPECT_EQ(State(b), TASK_STATE_DOWNLOADING);
    EXPECT_EQ(State(c), TASK_STATE_WAITING);
    EXPECT_EQ(State(d), TASK_STATE_WAITING);
    EXPECT_EQ(m_shell.toasts.size(), 4);

    ASSERT_TRUE(PumpUntil([&] { return m_manager->FindTask(a)->dwTotalSize == 4000000; })) << "progress reaches the task";

    // A pause frees a slot for the oldest waiting task.
    EXPECT_EQ(m_manager->PauseTaskByUrl(a, true), S_OK);
    EXPECT_EQ(State(a), TASK_STATE_PAUSED);
    EXPECT_EQ(m_manager->FindTask(a)->pControl, nullptr);
    EXPECT_EQ(State(c), TASK_STATE_DOWNLOADING);
    EXPECT_EQ(State(d), TASK_STATE_WAITING);
    EXPECT_TRUE(QFile::exists(StateFile(m_manager->FindTask(a)->strLocalFile))) << "the paused download kept its state";

    // Resumed while the slots are busy, it waits; as the oldest it is the next to start.
    EXPECT_EQ(m_manager->ResumeTask(a), S_OK);
    EXPECT_EQ(State(a), TASK_STATE_WAITING);
    m_manager->ToggleTask(b); // the page's double-click pauses
    EXPECT_EQ(State(b), TASK_STATE_PAUSED);
    EXPECT_EQ(State(a), TASK_STATE_DOWNLOADING);
    EXPECT_EQ(State(d), TASK_STATE_WAITING);

    // The page's delete: the task and its partial and state files go.
    const QString bFile = m_manager->FindTask(b)->strLocalFile;
    ASSERT_TRUE(QFile::exists(Partial(bFile)));
    m_manager->FinishTask(b, false);
    EXPECT_EQ(m_manager->FindTask(b), nullptr);
    EXPECT_FALSE(QFile::exists(Partial(bFile)));
    EXPECT_FALSE(QFile::exists(StateFile(bFile)));
    EXPECT_TRUE(m_page.calls.contains(QStringLiteral("delete ") + b));

    // Unknown URLs and held tasks.
    EXPECT_EQ(m_manager->ResumeTask(QStringLiteral("http://nowhere/")), E_FAIL);
    EXPECT_EQ(m_manager->PauseTaskByUrl(QStringLiteral("http://nowhere/"), true), E_FAIL);
    m_manager->FindTask(a)->dwReaders = 1;
    EXPECT_EQ(m_manager->PauseTaskByUrl(a, true), E_FAIL) << "a task readers hold is not paused";
    m_manager->ToggleTask(a);
    EXPECT_EQ(State(a), TASK_STATE_DOWNLOADING);
    EXPECT_FALSE(m_manager->IsTaskIdle(a));
    m_manager->FindTask(a)->dwReaders = 0;
}

// A waiting task of a served file whose companion lies beside its local file; started once the
// limit allows.
class FileDnManFilingTest : public FileDnManTest {
protected:
    QString AddWaiting(const QString& url)
    {
        m_config->MaxTaskNo = 0;
        EXPECT_EQ(AddTask(url), 0);
        const QString localFile = m_manager->FindTask(url)->strLocalFile;
        WriteFile(localFile + QStringLiteral(".pdf"), "companion");
        m_config->MaxTaskNo = 1;
        return localFile;
    }
};

TEST_F(FileDnManFilingTest, ACompletedTaskIsFiledWithItsCompanionsAndItsSideFilesGo)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"one.zqn", 700000}, {"two.zqn", 300000}})});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString one = web.Url("/one.zqn");
    const QString two = web.Url("/two.zqn");
    const QString localFile = AddWaiting(one);
    m_config->MaxTaskNo = 0;
    EXPECT_EQ(AddTask(two, QStringLiteral("P2")), 0);
    m_config->MaxTaskNo = 1;
    m_shell.toasts.clear();

    EXPECT_EQ(m_manager->ResumeTask(one), S_OK);
    EXPECT_EQ(State(two), TASK_STATE_WAITING);
    // The second waits for the first, then starts by itself and is filed too.
    ASSERT_TRUE(PumpUntil([&] { return m_manager->Tasks().empty(); }));

    QString paperID, date, name, filed;
    ASSERT_TRUE(m_library->FindIssueByURL(one, paperID, date, name, filed));
    EXPECT_EQ(QFile(filed).size(), 700000);
    EXPECT_TRUE(filed.startsWith(Papers()));
    EXPECT_EQ(ReadFile(filed + QStringLiteral(".pdf")), "companion");
    EXPECT_TRUE(m_library->FindIssueByURL(two, paperID, date, name, filed));
    for (const QString& gone : {localFile, localFile + QStringLiteral(".pdf"), Partial(localFile), StateFile(localFile)})
        EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
    EXPECT_EQ(m_shell.toasts.first(), kCompleted);
    EXPECT_EQ(m_shell.toasts.size(), 2);
    EXPECT_FALSE(TaskFileText().contains(QStringLiteral("one.zqn"))) << "saved after completion";
    EXPECT_EQ(m_manager->GetTaskState(one), TASK_STATE_FINISHED);
    EXPECT_EQ(m_manager->QueryTaskInfo(QStringLiteral("P1"), QStringLiteral("2026-12-01")), TASK_STATE_FINISHED);
}

TEST_F(FileDnManFilingTest, AFilingFailureFailsTheTaskAndKeepsItsFiles)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"one.zqn", 300000}})});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString one = web.Url("/one.zqn");
    const QString localFile = AddWaiting(one);
    const QString notAFolder = Cached(QStringLiteral("plain-file"));
    WriteFile(notAFolder, "x");
    m_config->MyPaperPath = notAFolder; // no paper folder can be made
    m_shell.toasts.clear();

    EXPECT_EQ(m_manager->ResumeTask(one), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return State(one) == TASK_STATE_FAILED; }));
    EXPECT_EQ(QFile(localFile).size(), 300000) << "the downloaded issue stays";
    EXPECT_TRUE(QFile::exists(localFile + QStringLiteral(".pdf")));
    EXPECT_TRUE(QFile::exists(StateFile(localFile)));
    EXPECT_EQ(m_shell.toasts, (QStringList{kCompleted, kFailed}));
    EXPECT_EQ(m_manager->FindTask(one)->pControl, nullptr);
    EXPECT_TRUE(TaskFileText().contains(one));
}

TEST_F(FileDnManTest, TheTaskFileIsWrittenAtItsSavingPointsAndReloadsPaused)
{
    m_config->MaxTaskNo = 0;
    const QString url = QStringLiteral("http://127.0.0.1:9/saved.zqn");
    EXPECT_EQ(AddTask(url), 0);
    port::XmlDocument saved = LoadXmlString(TaskFileText());
    EXPECT_EQ(GetXPathTextDef(saved, u"//root/paperList/item/fileList/item/URL", QString()), url);
    EXPECT_EQ(GetXPathInt(saved, u"//root/paperList/item/fileList/item/state", 0), TASK_STATE_WAITING);

    // Field edits wait for the next save.
    EXPECT_EQ(m_manager->SetTaskInfo(url, QStringLiteral("<item><paperName>Renamed</paperName><publisherID/></item>")), 0);
    EXPECT_EQ(m_manager->FindTask(url)->strPaperName, QStringLiteral("Renamed"));
    EXPECT_EQ(m_manager->FindTask(url)->strPaperID, QStringLiteral("P1")) << "absent elements keep their field";
    EXPECT_EQ(m_manager->FindTask(url)->strPublisherID, QString());
    EXPECT_EQ(m_manager->SetTaskInfo(QStringLiteral("http://nowhere/"), {}), 1);
    EXPECT_FALSE(TaskFileText().contains(QStringLiteral("Renamed")));
    StopManager();
    EXPECT_TRUE(TaskFileText().contains(QStringLiteral("Renamed"))) << "Shutdown saves";

    StartManager();
    ASSERT_EQ(m_manager->Tasks().size(), 1u);
    const St_DownTaskInfo* task = m_manager->FindTask(url);
    EXPECT_EQ(task->nState, TASK_STATE_PAUSED);
    EXPECT_TRUE(task->dwFlags & TASK_FLAG_WANTED);
    EXPECT_EQ(task->strPaperName, QStringLiteral("Renamed"));
    // The file still says waiting until the next save; the paper ID matches in any case.
    EXPECT_EQ(m_manager->QueryTaskInfo(QStringLiteral("p1"), QStringLiteral("2026-12-01")), TASK_STATE_WAITING);
    m_config->MaxTaskNo = 3;
    m_shell.toasts.clear();
    EXPECT_EQ(AddTask(url), 1) << "a loaded task is wanted already";
    EXPECT_EQ(State(url), TASK_STATE_PAUSED);
    EXPECT_TRUE(m_shell.toasts.isEmpty());
}

TEST_F(FileDnManTest, PropertiesOfAPausedTaskChangeItsKeyAndKeepItsFileInTheCacheFolder)
{
    m_config->MaxTaskNo = 0;
    const QString url = QStringLiteral("http://127.0.0.1:9/p.zqn");
    const QString moved = QStringLiteral("http://127.0.0.1:9/moved.zqn");
    AddTask(url);
    m_manager->PauseTaskByUrl(url, false);
    const QString localFile = m_manager->FindTask(url)->strLocalFile;
    WriteFile(Cached(QStringLiteral("taken.zqn")), "x");

    struct Case {
        const char* what;
        QString localFile;
        QString expected;
    } const cases[] = {
        {"outside the cache folder", Papers() + QStringLiteral("/p.zqn"), localFile},
        {"a path that climbs out", Cache() + QStringLiteral("/../p.zqn"), localFile},
        {"an existing file", Cached(QStringLiteral("taken.zqn")), localFile},
        {"a free name in the cache folder", Cached(QStringLiteral("renamed.zqn")), Cached(QStringLiteral("renamed.zqn"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = m_manager->FindTask(url) ? url : moved;
        EXPECT_EQ(m_manager->SetTaskProperties(QStringLiteral("N"), QStringLiteral("D"), QStringLiteral(" 12 KB"),
                                               QStringLiteral("x"), c.localFile, key, key),
                  0);
        EXPECT_EQ(m_manager->FindTask(key)->strLocalFile, c.expected);
        EXPECT_EQ(m_manager->FindTask(key)->dwTotalSize, 12u);
        EXPECT_EQ(m_manager->FindTask(key)->dwCurrentSize, 0u);
    }
    EXPECT_EQ(m_manager->SetTaskProperties({}, {}, {}, {}, localFile, url, moved), 0);
    EXPECT_NE(m_manager->FindTask(moved), nullptr);
    EXPECT_EQ(m_manager->FindTask(url), nullptr);
    EXPECT_TRUE(m_page.calls.contains(QStringLiteral("row 0 ") + moved));

    // Readers keep the URL; a downloading task refuses with a box.
    m_manager->FindTask(moved)->dwReaders = 1;
    m_manager->SetTaskProperties({}, {}, {}, {}, localFile, moved, url);
    EXPECT_NE(m_manager->FindTask(moved), nullptr);
    m_manager->FindTask(moved)->dwReaders = 0;
    m_manager->FindTask(moved)->nState = TASK_STATE_DOWNLOADING;
    m_manager->SetTaskProperties(QStringLiteral("X"), {}, {}, {}, localFile, moved, url);
    EXPECT_EQ(m_shell.boxes, QStringList{QStringLiteral("下载中，修改属性无效!")});
    EXPECT_EQ(m_manager->FindTask(moved)->strPaperName, QString()) << "nothing changed";
    m_manager->FindTask(moved)->nState = TASK_STATE_PAUSED;
    EXPECT_EQ(m_manager->SetTaskProperties({}, {}, {}, {}, {}, QStringLiteral("http://nowhere/"), {}), 1);
}

TEST_F(FileDnManTest, APlayersLoaderThatOutlivesTheManagerLetsGoOfItsDownloadSafely)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"kept.zqn", 4000000}}), "--limit-rate", "20000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString url = web.Url("/kept.zqn");
    auto* loader = new CFileDnLoader(m_manager.get());
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file;
    ASSERT_EQ(loader->Init(url, &type, &file), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return m_manager->FindTask(url)->dwTotalSize == 4000000; }));

    // The exit destroys the manager while the player still holds its loader.
    StopManager();
    EXPECT_EQ(loader->Start(), E_FAIL) << "no downloader is left";
    EXPECT_EQ(loader->Uninit(), S_OK);
    loader->Release();
    QCoreApplication::processEvents(); // reports still queued reach nobody freed
}

TEST_F(FileDnManTest, AWantedDownloadThatAPlayerPausedRunsAgainAndItsSlotIsFreedByCompletion)
{
    // Ten blocks: the blocks in flight when the player pauses cannot complete the file.
    constexpr std::uint32_t kSize = 10 * DNLOAD_BLOCK_SIZE;
    struct Case {
        const char* what;
        QString name;
        bool playerCloses; // else the user starts the task while the player still holds it
    } const cases[] = {{"the player closes", QStringLiteral("closed"), true},
                       {"the user starts the task", QStringLiteral("started"), false}};
    std::vector<std::pair<QByteArray, QByteArray>> served;
    for (const Case& c : cases)
        served.emplace_back(ServeRandomFile(c.name + QStringLiteral(".zqn"), kSize),
                            ServeRandomFile(c.name + QStringLiteral("-next.zqn"), 300000));
    testsupport::Peer web("nginx_harness.py", {"--root", m_served.path(), "--limit-rate", "250000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    m_config->MaxTaskNo = 1;

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QString url = web.Url(u'/' + c.name + QStringLiteral(".zqn"));
        const QString next = web.Url(u'/' + c.name + QStringLiteral("-next.zqn"));
        ASSERT_EQ(AddTask(url), 0);
        ASSERT_EQ(AddTask(next, QStringLiteral("P2")), 0);
        ASSERT_EQ(State(url), TASK_STATE_DOWNLOADING);
        ASSERT_EQ(State(next), TASK_STATE_WAITING);

        // A player opens the issue the user is downloading and pauses the shared download.
        auto* loader = new CFileDnLoader(m_manager.get());
        std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
        QString file;
        ASSERT_EQ(loader->Init(url, &type, &file), S_OK);
        EXPECT_EQ(m_manager->FindTask(url)->dwReaders, 1u);
        EXPECT_EQ(loader->Stop(), S_OK);
        if (c.playerCloses) {
            EXPECT_EQ(loader->Uninit(), S_OK);
            loader->Release();
        } else {
            EXPECT_EQ(m_manager->ResumeTask(url), S_OK);
        }
        ASSERT_EQ(State(url), TASK_STATE_DOWNLOADING);
        ASSERT_LT(m_manager->FindTask(url)->dwCurrentSize, kSize) << "paused before it completed";

        if (!c.playerCloses) {
            ASSERT_TRUE(PumpUntil([&] { return m_manager->FindTask(url)->dwCurrentSize == kSize; },
                                  std::chrono::minutes(2)))
                << "the started task's download runs while the player holds it";
            EXPECT_EQ(loader->Uninit(), S_OK);
            loader->Release();
        }
        // The issue completes whole and its slot goes to the task that waited for it.
        ASSERT_TRUE(PumpUntil([&] { return m_manager->Tasks().empty(); }, std::chrono::minutes(2)))
            << "the downloading task's download ran again";
        EXPECT_TRUE(FiledBytes(url) == served[i].first) << "the filed issue is what the server served";
        EXPECT_TRUE(FiledBytes(next) == served[i].second);
    }
}

TEST_F(FileDnManTest, ALocalFileAPlayersDownloadWritesIsNotGivenToANewTask)
{
    testsupport::Peer web("nginx_harness.py", {"--root", ServeFiles({{"same.zqn", 4000000}}), "--limit-rate", "20000"});
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    m_config->MaxTaskNo = 0;
    const QString url = web.Url("/same.zqn");
    auto* loader = new CFileDnLoader(m_manager.get());
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file;
    ASSERT_EQ(loader->Init(url, &type, &file), S_OK);
    ASSERT_EQ(file, Partial(Cached(QStringLiteral("same.zqn"))));
    // The page deletes the reader's task: its partial file goes, the player's download runs on.
    m_manager->FinishTask(url, false);
    ASSERT_EQ(m_manager->FindTask(url), nullptr);

    for (const QString& other : {QStringLiteral("http://127.0.0.1:9/a/same.zqn"), QStringLiteral("http://127.0.0.1:9/b/same.zqn")}) {
        EXPECT_EQ(AddTask(other), 0);
        EXPECT_NE(m_manager->FindTask(other)->strLocalFile, Cached(QStringLiteral("same.zqn"))) << other.toStdString();
    }
    const St_DownTaskInfo* task = m_manager->FindTask(QStringLiteral("http://127.0.0.1:9/a/same.zqn"));
    // Nor through the task's properties.
    EXPECT_EQ(m_manager->SetTaskProperties({}, {}, {}, {}, Cached(QStringLiteral("same.zqn")), task->strURL, task->strURL), 0);
    EXPECT_NE(task->strLocalFile, Cached(QStringLiteral("same.zqn")));
    loader->Uninit();
    loader->Release();
}

TEST_F(FileDnManTest, ShutdownStopsADownloadWhoseServerStalls)
{
    StopManager();
    St_FileDnControlOptions options = Fast();
    options.timeouts.receive = std::chrono::minutes(10); // the stall would outlast the test's limit
    options.timeouts.send = std::chrono::minutes(10);
    StartManager(options);
    testsupport::Peer stalling("fault_server.py", {"--root", ServeFiles({{"s.zqn", 2000000}}), "--stall-seconds", "900"},
                               std::chrono::minutes(1));
    ASSERT_TRUE(stalling.IsReady()) << stalling.Error().toStdString();
    m_config->MaxTaskNo = 3;
    const QString url = stalling.Url("/stall/s.zqn");
    EXPECT_EQ(AddTask(url), 0);
    ASSERT_EQ(State(url), TASK_STATE_DOWNLOADING);
    // Every worker is inside a stalled block reply.
    ASSERT_TRUE(PumpUntil([&] {
        int blocks = 0;
        for (const auto& line : testsupport::ReadRequestLog(stalling.Value("log")))
            blocks += line.method == QStringLiteral("GET") && line.Header(QStringLiteral("Range")) != QStringLiteral("bytes=0-0");
        return blocks >= 3;
    }, std::chrono::minutes(1)));

    // Returning at all is the rule: the stalled replies would hold it past the test's time limit.
    EXPECT_EQ(m_manager->Shutdown(), S_OK);
    EXPECT_TRUE(m_manager->Tasks().empty());
    EXPECT_TRUE(TaskFileText().contains(url));
}

} // namespace
