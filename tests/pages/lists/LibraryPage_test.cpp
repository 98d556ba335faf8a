// labels: gui
// timeout: 600
// The library page and its paper browser on the real web engine, over a fixture library with
// the XSL templates of the source tree (libxslt), a stand-in script object for the browser's
// window.external and a fake desktop opener.

#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTreeWidget>

#include "client/core/XmlHelper.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PageMakers.h"
#include "client/pages/ResScheme.h"
#include "client/pages/ScriptDispatch.h"
#include "client/pages/lists/InstallListPages.h"
#include "client/pages/lists/ListsDefs.h"
#include "client/pages/lists/LocalPaperDlg.h"
#include "client/pages/lists/PaperBrowerDlg.h"
#include "tests/pages/lists/ListsTestSupport.h"
#include "tests/support/Peer.h"

using namespace pagestest;
using namespace liststest;

namespace {

// Source literals here hold UTF-8 Chinese text, so every expected label and box text goes through
// fromUtf8 to compare equal with what the page produces.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The script object's library members as the browser's pages call them.
class CLibraryExternal final : public QObject {
    Q_OBJECT
public:
    // Keeps a non-owning pointer; TearDown unregisters this object and destroys it before the
    // library it points at.
    explicit CLibraryExternal(CLocalPaperLibrary* library) : m_library(library) {}
    // The page's read link reaches this through window.external; the library's result goes back to
    // the script as an int.
    Q_INVOKABLE int ReadPaper(const QString& paperID, const QString& date) { return m_library->OpenIssue(paperID, date); }
    // The library's bool answer is turned into 0 or 1 so the page script gets a plain number.
    Q_INVOKABLE int RemovePaper(const QString& paperID, const QString& date)
    {
        return int(m_library->ConfirmRemovePaper(paperID, date));
    }

private:
    CLocalPaperLibrary* m_library;
};

// The library's own boxes go through the download shell: answered OK and recorded with the pages'.
class CBoxShell final : public IDownloadShell {
public:
    // Holds a reference to the sandbox's boxes list, so texts shown through the download shell and
    // through the message box hook land in one list in the order they were shown.
    explicit CBoxShell(QStringList& boxes) : m_boxes(boxes) {}
    // Popo dialogs are dropped: none of these tests expects one.
    void ShowPopoDialog(const QString&, const QString&, std::uintptr_t) override {}
    void MessageBoxOk(const QString& text) override { m_boxes << text; }
    // Always confirms, whatever boxAnswer says; only the message box hook installed by ListSandbox
    // reads boxAnswer.
    bool MessageBoxOkCancel(const QString& text) override
    {
        m_boxes << text;
        return true;
    }

private:
    QStringList& m_boxes;
};

class LibraryPageTest : public ListSandbox {
protected:
    // The box shell goes in after the sandbox's own setup, and the opener log is removed so
    // Opened() only sees calls made by this test.
    void SetUp() override
    {
        ListSandbox::SetUp();
        SetDownloadShell(&m_shell);
        // The page is handed this path through its links, and ShowsPaper compares the browser's
        // URL against the same path.
        m_browerPath = m_dir.filePath(QStringLiteral("data/brower.htm"));
        QFile::remove(OpenLogPath());
    }
    // Order matters: the page goes first while the library it shows still exists, the script
    // object is unregistered before it is destroyed, and the external goes before the library it
    // points into.
    void TearDown() override
    {
        // data() is null if the widget was already destroyed, and deleting null does nothing, so
        // TearDown also works when a test never opened the page.
        delete m_page.data();
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), nullptr);
        m_external.reset();
        m_library.reset();
        SetDownloadShell(nullptr);
        ListSandbox::TearDown();
    }

    // The fixture library with its issue files (or none), and the page over it.
    void Open(bool withFixture = true)
    {
        // With the fixture, MyPapers.xml is copied in and each of the three folders gets issues
        // 1.zqn to 5.zqn; without it the paper folder stays empty.
        if (withFixture) {
            QFile::copy(testsupport::SourceDir() + QStringLiteral("/tests/pages/lists/data/MyPapers.xml"),
                        Papers() + QStringLiteral("/MyPapers.xml"));
            for (const char* folder : {"Daily", "Weekly", "Weekly2"}) {
                QDir().mkpath(Papers() + u'/' + QLatin1String(folder));
                for (int i = 1; i <= 5; ++i) {
                    QFile issue(Papers() + QStringLiteral("/%1/%2.zqn").arg(QLatin1String(folder)).arg(i));
                    // The open result is not checked; the file only has to exist with a few bytes.
                    issue.open(QIODevice::WriteOnly);
                    issue.write("issue");
                }
            }
        }
        // The library is made and loaded only after the files are in place, so Load sees them.
        m_library = std::make_unique<CLocalPaperLibrary>();
        m_library->Load();
        m_external = std::make_unique<CLibraryExternal>(m_library.get());
        // Registered before the page is made, so the first page its browser loads already finds
        // window.external.
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), m_external.get());
        St_LocalPaperDlgLinks links;
        // Each download request is recorded; now is read through this at call time, so a test may
        // set now before or after Open.
        links.requestDownloadList = [this](const CBacknumberParam& p) { requests.push_back(p); };
        links.now = [this] { return now; };
        links.browerPath = m_browerPath;
        // No parent: the QPointer member owns the page in practice, and TearDown deletes it.
        m_page = new CLocalPaperDlg(nullptr, m_library.get(), links);
        // The layout checks of the empty-library test rely on this 900 x 420 size.
        m_page->resize(900, 420);
        m_page->show();
    }

    QTreeWidget* Tree() const { return m_page->Tree(); }
    QStringList Items() const
    {
        QStringList texts;
        // The root is checked on every round, so an empty or missing tree gives an empty list.
        for (int i = 0; m_page->RootItem() && i < m_page->RootItem()->childCount(); ++i)
            texts << m_page->RootItem()->child(i)->text(0);
        return texts;
    }
    // No bounds check: QTreeWidgetItem::child gives null for an index past the last child.
    QTreeWidgetItem* Item(int index) const { return m_page->RootItem()->child(index); }
    QUrl BrowserUrl() const { return m_page->Browser()->Page()->url(); }
    // Waits until the browser shows the page's own resource with the paper-browser id, rather than
    // brower.htm or anything else.
    bool ShowsEmptyPage() const
    {
        return WaitFor([&] {
            int id = 0;
            return IsOwnResUrl(BrowserUrl(), &id) && id == IDR_HTML_PAPERBROWER;
        });
    }
    // The browser shows brower.htm, loaded, with this title.
    bool ShowsPaper(const QString& title) const
    {
        // Both the URL and a complete load are required, so a page still loading, or brower.htm
        // still carrying the previous title, does not count.
        return WaitFor([&] {
            return BrowserUrl() == QUrl::fromLocalFile(m_browerPath)
                && Eval(m_page->Browser()->Page(), QStringLiteral("document.readyState + '|' + document.title")).toString()
                       == QStringLiteral("complete|") + title;
        });
    }
    void RightClick(const QPoint& pos)
    {
        // The event is sent straight to the viewport with the mouse reason, its position in
        // viewport coordinates and the matching global point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, Tree()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(Tree()->viewport(), &event);
    }
    QPoint LabelOf(QTreeWidgetItem* item) const
    {
        // A point on the item's row, 24 px in from its left edge, stands for a click on the label;
        // the off-label case moves x to the viewport's right edge instead.
        const QRect rect = Tree()->visualItemRect(item);
        return QPoint(rect.left() + 24, rect.center().y());
    }

    // boxes belongs to the ListSandbox base, so it is constructed before this member binds its
    // reference.
    CBoxShell m_shell{boxes};
    QString m_browerPath;
    std::unique_ptr<CLocalPaperLibrary> m_library;
    std::unique_ptr<CLibraryExternal> m_external;
    QPointer<CLocalPaperDlg> m_page;
    std::vector<CBacknumberParam> requests;
    // Zero until a test sets it; the back-number test sets it before Open.
    std::int64_t now = 0;
};

TEST_F(LibraryPageTest, AnEmptyLibraryShowsTheRootAndTheEmptyPage)
{
    // No MyPapers.xml, so the library has no papers and the tree only has its root.
    Open(false);
    ASSERT_NE(m_page->RootItem(), nullptr);
    EXPECT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(m_page->RootItem()->text(0), U("我的报刊"));
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_TRUE(ShowsEmptyPage());
    // The empty page is the paper-browser resource, whose body carries this id.
    EXPECT_EQ(Eval(m_page->Browser()->Page(), QStringLiteral("document.body.id")).toString(), U("CPaperBrowerDlg"));
    // Layout: tree and browser side by side inside the margins.
    EXPECT_EQ(Tree()->geometry().topLeft(), QPoint(5, 5));
    // QRect::bottom is top + height - 1, so the tree ends one margin above the 420 px bottom: 420
    // - 5 - 1 = 414.
    EXPECT_EQ(Tree()->geometry().bottom(), 420 - 5 - 1);
    // The browser starts one margin to the right of the tree: 5 + tree width + 5.
    EXPECT_EQ(m_page->Browser()->geometry().left(), 5 + Tree()->width() + 5);
    EXPECT_EQ(m_page->Browser()->geometry().right(), 900 - 5 - 1);
}

TEST_F(LibraryPageTest, ReadingAnUnreadIssueInTheBrowserCountsItAndShowsItsPaper)
{
    Open();
    // Labels read name(unread/total), as the counts below show: reading one issue turns 2/5 into
    // 1/5 and removing one turns 1/5 into 1/4.
    EXPECT_EQ(Items(), (QStringList{U("每日新闻(2/5)"), U("周刊(1/1)"), U("周刊(2/2)")}));
    EXPECT_TRUE(m_page->RootItem()->isExpanded());
    // Selecting the root also shows brower.htm, titled with the root's label.
    Tree()->setCurrentItem(m_page->RootItem());
    EXPECT_TRUE(ShowsPaper(U("我的报刊"))) << "the root shows the whole list";
    Tree()->setCurrentItem(Item(0));
    ASSERT_TRUE(ShowsPaper(U("每日新闻")));

    // The page's read link goes through window.external to the library and the desktop.
    Eval(m_page->Browser()->Page(), QStringLiteral("document.querySelector('a[data-action=read][data-date=\"2026-12-02\"]').click()"));
    // ReadPaper goes through OpenIssue to the opener script that main installs, which appends its
    // argument to the log.
    ASSERT_TRUE(WaitFor([&] { return !Opened().isEmpty(); })) << "the desktop opener was called";
    // The issue dated 2026-12-02 in the fixture is the file Daily/2.zqn.
    EXPECT_EQ(Opened(), QStringList{QUrl::fromLocalFile(Papers() + QStringLiteral("/Daily/2.zqn")).toString()});
    EXPECT_TRUE(WaitFor([&] { return Items().value(0) == U("每日新闻(1/5)"); }));
    // The browser shows the paper again, the issue no longer unread.
    EXPECT_TRUE(WaitFor([&] {
        return Eval(m_page->Browser()->Page(),
                    QStringLiteral("(function () { var a = document.querySelector('a[data-action=read][data-date=\"2026-12-02\"]');"
                                   " return a ? a.parentNode.className : ''; })()"))
                   .toString()
            == U("issue");
    }));

    // Its delete link asks and removes the issue.
    Eval(m_page->Browser()->Page(), QStringLiteral("document.querySelector('a[data-action=remove][data-date=\"2026-12-05\"]').click()"));
    // One confirmation box is recorded, and it is answered yes.
    EXPECT_EQ(boxes, QStringList{U("确定要删除这期报刊吗？")});
    // The removed issue was already read, so only the total drops, from 5 to 4.
    EXPECT_TRUE(WaitFor([&] { return Items().value(0) == U("每日新闻(1/4)"); }));
}

TEST_F(LibraryPageTest, TwoPapersOfOneNameShareTheFirstItemForUpdates)
{
    Open();
    // P3 is the second paper with P2's name, shown as the third item.
    const port::XmlNode second = m_library->FindPaper(U("P3"));
    ASSERT_TRUE(second);
    // Marks P3's first issue read and reports the change to the page.
    SetChildInt(SelectNodes(u"fileList/item", second)[0], U("state"), ISSUE_STATE_READ);
    m_page->UpdatePaperItem(second);
    // The update lands on the first item of that name, which is P2's: it now reads 1/2, while P3's
    // own item stays 2/2.
    EXPECT_EQ(Items(), (QStringList{U("每日新闻(2/5)"), U("周刊(1/2)"), U("周刊(2/2)")}));
    // The item's node still is P2's, even though its label now shows P3's counts.
    EXPECT_TRUE(m_page->GetItemNode(Item(1)) == m_library->FindPaper(U("P2"))) << "the item keeps its own paper";

    // A new paper is added at the end; a removed one goes by identity, not by name.
    ASSERT_TRUE(m_library->AddDownloadedIssue(
        U("<item><paperName>新报</paperName><paperID>P9</paperID><fileList><item><date>d</date><URL>http://x/9</URL>"
          "<localFile>") + Papers() + U("/Daily/5.zqn</localFile><state>1</state></item></fileList></item>")));
    // The library call alone is expected to put the new paper in the tree, after the others; its
    // one issue has state 1 and counts 1/1.
    EXPECT_EQ(Items().value(3), U("新报(1/1)"));
    // Removal matches P3's node, so its own item goes and P2's item, which shares the name and
    // still shows 1/2 from the update, stays.
    m_page->RemovePaperItem(m_library->FindPaper(U("P3")));
    EXPECT_EQ(Items(), (QStringList{U("每日新闻(2/5)"), U("周刊(1/2)"), U("新报(1/1)")}));
}

TEST_F(LibraryPageTest, DeleteKeyAsksAndRemovesThePaperButNeverTheRoot)
{
    Open();
    Tree()->setCurrentItem(m_page->RootItem());
    // The root gets no confirmation box at all.
    QTest::keyClick(Tree(), Qt::Key_Delete);
    EXPECT_TRUE(boxes.isEmpty()) << "nothing for the root";

    Tree()->setCurrentItem(Item(0));
    // boxAnswer is what the message box hook returns; with cancel the paper and all three items
    // stay.
    boxAnswer = IDCANCEL;
    QTest::keyClick(Tree(), Qt::Key_Delete);
    EXPECT_EQ(boxes, QStringList{U("确定要删除报刊 [每日新闻] 吗？")});
    EXPECT_EQ(Items().size(), 3);

    // With OK the paper goes from the tree and the library, and so do its issue files on disk.
    boxAnswer = IDOK;
    QTest::keyClick(Tree(), Qt::Key_Delete);
    EXPECT_EQ(Items(), (QStringList{U("周刊(1/1)"), U("周刊(2/2)")}));
    EXPECT_FALSE(m_library->FindPaper(U("P1")));
    EXPECT_FALSE(QFile::exists(Papers() + QStringLiteral("/Daily/2.zqn")));

    // boxAnswer is still IDOK, so each press removes the first remaining paper.
    for (int i = 0; i < 2; ++i) {
        Tree()->setCurrentItem(Item(0));
        QTest::keyClick(Tree(), Qt::Key_Delete);
    }
    EXPECT_TRUE(Items().isEmpty());
    // With no papers left, the browser falls back to the empty page.
    EXPECT_TRUE(ShowsEmptyPage()) << "the last paper gone";
}

TEST_F(LibraryPageTest, RightClickSelectsOnTheLabelAndOffersTheMenuOnPapersOnly)
{
    Open();
    // A known current item lets the cases that must not select anything show that the selection
    // stayed where it was.
    Tree()->setCurrentItem(Item(2));
    struct Case {
        const char* what;
        QTreeWidgetItem* item; // null: beside the items
        bool onLabel;
        bool menu;
    };
    const std::vector<Case> cases{
        {"paper label", Item(0), true, true},
        {"root label", m_page->RootItem(), true, false},
        {"blank below the items", nullptr, false, false},
        {"beside a paper's label", Item(1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menus.clear();
        QTreeWidgetItem* before = Tree()->currentItem();
        // With no item, the point is 10 px in and 5 px above the viewport's bottom, below the last
        // of the four rows.
        QPoint pos = c.item ? LabelOf(c.item) : QPoint(10, Tree()->viewport()->height() - 5);
        // The off-label case keeps the item's row but moves to 3 px inside the viewport's right
        // edge.
        if (c.item && !c.onLabel)
            pos.setX(Tree()->viewport()->width() - 3);
        RightClick(pos);
        // The selection moves only when the click is on a label.
        EXPECT_EQ(Tree()->currentItem(), c.onLabel ? c.item : before);
        // menuChoice is 0, so the hook records the menu and answers with no action, and no command
        // runs.
        ASSERT_EQ(menus.size(), c.menu ? 1u : 0u);
        if (c.menu)
            EXPECT_EQ(menus[0], (std::map<int, bool>{{ID_PAPER_DELETE, true}, {ID_BACKNUMBER_3, true}, {ID_BACKNUMBER_7, true},
                                                      {ID_BACKNUMBER_30, true}, {ID_DOWNLOAD_LATEST, true}}));
    }
}

TEST_F(LibraryPageTest, BackNumbersAskForExactDaysOfSecondsInLocalTime)
{
    // Days across the change to summer time in Berlin (29 March): 7 x 86400 s before noon is 11:00.
    const QByteArray tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library read the new TZ before mktime.
    tzset();
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 2 is March.
    noon.tm_mon = 2;
    noon.tm_mday = 31;
    noon.tm_hour = 12;
    // -1 lets mktime decide whether summer time applies: 31 March noon is summer time, giving
    // local 12:00.
    noon.tm_isdst = -1;
    // now is that noon in seconds; 7 x 86400 s earlier falls before the 29 March change, so it
    // reads 24 March 11:00 in local time.
    now = std::mktime(&noon);

    Open();
    struct Case {
        int command;
        const char* from;
    };
    // 3 days back is 28 March, still before the change, so also 11:00; 30 days back is 1 March
    // 11:00; latest asks with no start date.
    for (const Case& c : {Case{ID_BACKNUMBER_7, "2026-03-24 11:00:00"}, Case{ID_BACKNUMBER_3, "2026-03-28 11:00:00"},
                          Case{ID_BACKNUMBER_30, "2026-03-01 11:00:00"}, Case{ID_DOWNLOAD_LATEST, ""}}) {
        SCOPED_TRACE(c.command);
        requests.clear();
        // The popup hook answers with the action for this command, so the right-click runs it.
        menuChoice = c.command;
        // Item 1 is P2's item, so each request names P2.
        RightClick(LabelOf(Item(1)));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].paperID, U("P2"));
        EXPECT_EQ(requests[0].fromDate, U(c.from));
        // No case sets an end date.
        EXPECT_EQ(requests[0].toDate, QString());
    }
    // Nothing for the root.
    requests.clear();
    Tree()->setCurrentItem(m_page->RootItem());
    // With the root current, the commands sent directly must not ask for anything.
    m_page->OnCommand(ID_BACKNUMBER_7);
    m_page->OnCommand(ID_DOWNLOAD_LATEST);
    EXPECT_TRUE(requests.empty());

    // qgetenv gives a null array when TZ was unset, and then TZ is removed rather than set to an
    // empty value.
    if (tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
    tzset();
}

TEST_F(LibraryPageTest, AFailedTransformShowsTheEmptyPageNeverThePreviousPaper)
{
    Open();
    Tree()->setCurrentItem(Item(0));
    ASSERT_TRUE(ShowsPaper(U("每日新闻")));
    // Points the single-paper template at a file that does not exist, so the next transform fails.
    m_config->OnePaperBrowTmpl = m_dir.filePath(QStringLiteral("missing.xsl"));
    Tree()->setCurrentItem(Item(1));
    // The browser must not be left on brower.htm still showing the first paper.
    EXPECT_TRUE(ShowsEmptyPage());
    EXPECT_TRUE(ReadTrace().contains(QStringLiteral("CLocalPaperDlg: no paper page")));
}

TEST_F(LibraryPageTest, LinksInTheBrowserGoToTheDesktopOrNowhere)
{
    Open();
    QFile page(m_browerPath);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // brower.htm is overwritten with one web link and one file link, then shown again.
    page.write("<html><head><title>links</title></head><body>"
               "<a id='web' href='http://127.0.0.1:9/news.htm'>web</a>"
               "<a id='file' href='file:///etc/hostname'>file</a></body></html>");
    page.close();
    m_page->Browser()->ShowBrowerPage();
    ASSERT_TRUE(ShowsPaper(U("links")));
    EXPECT_EQ(Eval(m_page->Browser()->Page(), QStringLiteral("typeof window.external.ReadPaper")).toString(), U("function"))
        << "brower.htm gets window.external";

    // The file link is clicked first; only the web URL reaches the opener log, so the file link
    // opened nothing.
    Eval(m_page->Browser()->Page(), QStringLiteral("document.getElementById('file').click()"));
    Eval(m_page->Browser()->Page(), QStringLiteral("document.getElementById('web').click()"));
    ASSERT_TRUE(WaitFor([&] { return !Opened().isEmpty(); }));
    EXPECT_EQ(Opened(), QStringList{U("http://127.0.0.1:9/news.htm")});
    // Leaves time for any navigation either click could start, before checking the browser is
    // still on brower.htm.
    QTest::qWait(200);
    EXPECT_EQ(BrowserUrl(), QUrl::fromLocalFile(m_browerPath)) << "the browser stays";
}

TEST_F(LibraryPageTest, PreviewImagesComeFromTheWebAndNothingElseDoes)
{
    QTemporaryDir www;
    // A 30 px wide image, so naturalWidth below proves the real file was loaded.
    QImage preview(30, 40, QImage::Format_RGB32);
    preview.fill(Qt::darkRed);
    ASSERT_TRUE(preview.save(www.filePath(QStringLiteral("p1.png"))));
    // Serves the temporary folder over HTTP; its access log is read back through the log value.
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), www.path()}, kPeerReady);
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    // Shadows the fixture's requests vector inside this test: here it lists the URIs the web
    // server has logged.
    const auto requests = [&] {
        QStringList uris;
        for (const auto& line : testsupport::ReadAccessLog(web.Value(QStringLiteral("log"))))
            uris << line.uri;
        return uris;
    };

    // The first issue of the first paper has a preview on the web.
    Open();
    const QString index = Papers() + QStringLiteral("/MyPapers.xml");
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    const QByteArray img = "<previewImg>" + web.Url(QStringLiteral("/p1.png")).toUtf8() + "</previewImg>";
    // The first empty previewImg element in the index becomes one holding the server's image URL.
    text.replace(text.indexOf("<previewImg/>"), int(qstrlen("<previewImg/>")), img);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    // The library reads the edited index and the tree is filled again, so the page picks up the
    // preview.
    m_library->Load();
    m_page->FillTree();
    Tree()->setCurrentItem(Item(0));
    ASSERT_TRUE(ShowsPaper(U("每日新闻")));

    QWebEnginePage* page = m_page->Browser()->Page();
    EXPECT_TRUE(WaitFor([&] { return Eval(page, QStringLiteral("document.images.length && document.images[0].complete")).toBool(); }));
    EXPECT_EQ(Eval(page, QStringLiteral("document.images[0].naturalWidth")).toInt(), 30);
    // The preview is the only thing fetched so far.
    EXPECT_TRUE(WaitFor([&] { return requests() == QStringList{QStringLiteral("/p1.png")}; }));

    // The page's script reaches nothing else on the web: its fetch never gets to the server (an
    // image asked for after it shows the server has seen all it was sent).
    Eval(page, QStringLiteral("window.__fetched = 'pending'; fetch('%1').then(function () { window.__fetched = 'read'; },"
                              " function () { window.__fetched = 'refused'; });").arg(web.Url(QStringLiteral("/data.txt"))));
    // Waits until the fetch promise is settled either way.
    EXPECT_TRUE(WaitFor([&] { return Eval(page, QStringLiteral("window.__fetched")).toString() != QLatin1String("pending"); }));
    EXPECT_EQ(Eval(page, QStringLiteral("window.__fetched")).toString(), QStringLiteral("refused"));
    // An image asked for after the fetch: once the server logs it, any request from the fetch
    // would have been logged too.
    Eval(page, QStringLiteral("new Image().src = '%1';").arg(web.Url(QStringLiteral("/p2.png"))));
    EXPECT_TRUE(WaitFor([&] { return requests().contains(QStringLiteral("/p2.png")); }));
    EXPECT_FALSE(requests().contains(QStringLiteral("/data.txt")));
}

TEST_F(LibraryPageTest, ReloadAndFillTreeWithItemsHeld)
{
    Open();
    Tree()->setCurrentItem(Item(0));
    // Holds the node of the first item, taken from the document loaded by Open.
    const port::XmlNode held = m_page->GetItemNode(Item(0));
    // The main window's reconcile: the library reloads its file, then the tree is filled again.
    m_library->Load();
    m_page->FillTree();
    EXPECT_EQ(Items(), (QStringList{U("每日新闻(2/5)"), U("周刊(1/1)"), U("周刊(2/2)")}));
    EXPECT_EQ(GetXPathTextDef(held, u"paperName", {}), U("每日新闻")) << "a held element outlives its document";
    EXPECT_FALSE(m_page->GetItemNode(Item(0)) == held);
    // Removal matches by node, and the old node matches no item, so nothing goes.
    m_page->RemovePaperItem(held);
    EXPECT_EQ(Items().size(), 3) << "an element of the old document matches no item";
    // The update is matched by name, so it changes the existing item instead of adding one.
    m_page->UpdatePaperItem(held);
    EXPECT_EQ(Items().size(), 3) << "updated by name";

    // Through the page makers, as the main window calls it.
    InstallListPages({{}, [&] { return m_library.get(); }, {}});
    m_library->DeletePaper(U("P2"), {});
    PageMakers().fillLibraryTree();
    EXPECT_EQ(Items(), (QStringList{U("每日新闻(2/5)"), U("周刊(2/2)")}));
    // Reset so no later code reaches this test's library through the page makers once TearDown has
    // freed it.
    PageMakers() = {};
}

TEST_F(LibraryPageTest, Screenshot)
{
    Open();
    Tree()->setCurrentItem(Item(0));
    ASSERT_TRUE(ShowsPaper(U("每日新闻")));
    // Gives the web view time to paint before the grab.
    QTest::qWait(500);
    // The picture goes to the folder named by ZQN_SCREENSHOTS, or to the test's temporary folder
    // when that is unset.
    const QString dir = qEnvironmentVariableIsSet("ZQN_SCREENSHOTS") ? qEnvironmentVariable("ZQN_SCREENSHOTS") : TempDir().path();
    EXPECT_TRUE(m_page->grab().save(dir + QStringLiteral("/library.png")));
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before any test: the desktop services remember the first opener they find on PATH.
    InstallFakeOpener();
    return RunTests(argc, argv);
}

#include "LibraryPage_test.moc"
