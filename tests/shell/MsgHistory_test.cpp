// labels: core net
#include <algorithm>
#include <memory>
#include <set>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include "client/shell/HistoryCenter.h"
#include "client/shell/MsgPromptHtml.h"
#include "client/shell/PromptReceiver.h"
#include "tests/shell/MsgCenterTestSupport.h"

namespace {

using msgtest::FeedXml;
using msgtest::St_Feed;
using msgtest::WriteFile;

// Each test gets its own temporary MsgHistory folder and CHistoryCenter; the whole suite shares
// one feed server, and each Fetch overwrites the single file it serves.
class MsgHistoryTest : public ::testing::Test {
protected:
    // Runs once per suite, so InitOnce and the nginx start happen before any test and the server
    // lives until TearDownTestSuite.
    static void SetUpTestSuite()
    {
        msgtest::InitOnce();
        s_server = std::make_unique<msgtest::CFeedServer>();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        // A server that failed to start fails every test here, reporting its error.
        ASSERT_TRUE(s_server->IsReady()) << s_server->Error().toStdString();
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("MsgHistory")));
        m_folder = m_root.path() + QStringLiteral("/MsgHistory/");
        m_history = std::make_unique<CHistoryCenter>(m_folder);
    }

    // Writes a feed document straight into the history folder, as if it had been fetched earlier.
    void Store(const QString& name, const St_Feed& feed) { ASSERT_TRUE(WriteFile(m_folder + name, FeedXml(feed))); }

    // A full history of g01..g15, g01 newest (index 0) and g15 at index 14.
    void LoadFifteen()
    {
        // pubDate is "2007-05-" followed by 40 - i: g01 gets day 39 and g15 day 25, so the
        // descending text sort puts g01 at index 0 and g15 last.
        for (int i = 1; i <= HISTORY_LIMIT; ++i) {
            const QString guid = QStringLiteral("g%1").arg(i, 2, 10, QLatin1Char('0'));
            Store(guid + QStringLiteral(".xml"), {guid, QStringLiteral("2007-05-%1").arg(40 - i)});
        }
        m_history->LoadAll();
        ASSERT_EQ(m_history->GetCount(), HISTORY_LIMIT);
        ASSERT_EQ(m_history->GetAt(HISTORY_LIMIT - 1)->guid, QStringLiteral("g15"));
    }

    // Serves the feed, then fetches it through AddFromUrl and returns its result; on success path
    // holds the stored file.
    int Fetch(const St_Feed& feed, QString& path)
    {
        EXPECT_TRUE(s_server->Serve(feed));
        return m_history->AddFromUrl(s_server->Url(), path);
    }

    static inline std::unique_ptr<msgtest::CFeedServer> s_server;
    QTemporaryDir m_root;
    QString m_folder;
    std::unique_ptr<CHistoryCenter> m_history;
};

TEST_F(MsgHistoryTest, ItemLoadsEveryFieldOnlyFromAMessageDocument)
{
    // FeedXml fills the remaining fields from St_Feed's defaults and its own fixed channel and
    // image texts.
    Store(QStringLiteral("m.xml"), {QStringLiteral("G-1"), QStringLiteral("Tue, 01 May 2008")});
    HistoryItem item;
    // Load returns 1 for a message and records the file it read.
    ASSERT_EQ(item.Load(m_folder + QStringLiteral("m.xml")), 1);
    EXPECT_EQ(item.file, m_folder + QStringLiteral("m.xml"));
    const QString expected[] = {QStringLiteral("G-1"), QStringLiteral("Title"), QStringLiteral("http://example.com/news"),
                                QStringLiteral("Description"), QStringLiteral("zh-cn"), QStringLiteral("Norvale"),
                                QStringLiteral("Tue, 01 May 2008"), QStringLiteral("http://example.com/logo.png"),
                                QStringLiteral("Logo"), QStringLiteral("http://example.com/")};
    const QString actual[] = {item.guid,     item.title,   item.link,     item.description, item.language,
                              item.copyright, item.pubDate, item.imageUrl, item.imageTitle,  item.imageLink};
    // The index streamed on failure names the field that mismatched.
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(actual[i], expected[i]) << i;

    // Without the image, or not RSS, or not XML, or missing: no message.
    St_Feed noImage{QStringLiteral("G-2")};
    noImage.image = false;
    Store(QStringLiteral("noimage.xml"), noImage);
    ASSERT_TRUE(WriteFile(m_folder + QStringLiteral("other.xml"), "<root><channel><image/></channel></root>"));
    ASSERT_TRUE(WriteFile(m_folder + QStringLiteral("broken.xml"), "<rss><channel>"));
    // Each of these must give 0 and leave file empty: no image element, a root other than rss,
    // unclosed XML, a file that does not exist.
    for (const char* name : {"noimage.xml", "other.xml", "broken.xml", "missing.xml"}) {
        HistoryItem other;
        EXPECT_EQ(other.Load(m_folder + QLatin1String(name)), 0) << name;
        EXPECT_TRUE(other.file.isEmpty()) << name;
    }
}

TEST_F(MsgHistoryTest, LoadAllTakesTheFirstFifteenByNameAndLeavesTheRestOnDisk)
{
    // n01..n20 have pubDates 2007-01-01..20, so pubDate order follows name order here.
    for (int i = 1; i <= 20; ++i) {
        const QString guid = QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0'));
        Store(guid + QStringLiteral(".xml"), {guid, QStringLiteral("2007-01-%1").arg(i, 2, 10, QLatin1Char('0'))});
    }
    // These extras must not take any of the fifteen places: a second n01 guid, a file named
    // downloadtempfile.xml, a document without an image, and a file that is not .xml.
    Store(QStringLiteral("n01x.xml"), {QStringLiteral("n01")});        // a repeated guid
    Store(QStringLiteral("downloadtempfile.xml"), {QStringLiteral("tmp")});
    St_Feed notMessage{QStringLiteral("n02x")};
    notMessage.image = false;
    Store(QStringLiteral("n02x.xml"), notMessage);
    Store(QStringLiteral("n00.txt"), {QStringLiteral("txt")});
    const QStringList before = msgtest::ListTree(m_root.path());

    // By name, n01.xml sorts before n01x.xml, so the first copy of guid n01 is kept; once the
    // extras are skipped, the first fifteen are n01..n15 and n16..n20 stay out.
    m_history->LoadAll();

    ASSERT_EQ(m_history->GetCount(), HISTORY_LIMIT);
    std::set<QString> guids;
    for (int i = 0; i < HISTORY_LIMIT; ++i)
        guids.insert(m_history->GetAt(i)->guid);
    std::set<QString> expected;
    for (int i = 1; i <= HISTORY_LIMIT; ++i)
        expected.insert(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(guids, expected);
    // Newest pubDate first.
    EXPECT_EQ(m_history->GetAt(0)->guid, QStringLiteral("n15"));
    EXPECT_EQ(m_history->GetAt(0)->file, m_folder + QStringLiteral("n15.xml"));
    EXPECT_EQ(m_history->GetAt(HISTORY_LIMIT - 1)->guid, QStringLiteral("n01"));
    // LoadAll only reads: every file is still on disk, including the five left out and the extras.
    EXPECT_EQ(msgtest::ListTree(m_root.path()), before);
    // Out-of-range indexes give nullptr rather than an item.
    EXPECT_EQ(m_history->GetAt(-1), nullptr);
    EXPECT_EQ(m_history->GetAt(HISTORY_LIMIT), nullptr);
}

TEST_F(MsgHistoryTest, LoadAllSortsByPubDateTextGreatestFirst)
{
    // The comparison is on text: "Wed, 02 May 2007" comes first because 'W' > 'T' despite the
    // earlier year, and "b" is greater than the empty text.
    const struct {
        const char* first; // expected at index 0
        const char* second;
    } rows[] = {
        {"2007-05-01", "2007-04-30"},
        {"Wed, 02 May 2007", "Tue, 01 May 2008"}, // texts, not dates
        {"b", ""},
    };
    // Each row gets a fresh folder, where b.xml holds the row's first text and a.xml the second.
    for (const auto& row : rows) {
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        // File-name order is the reverse of the expected order.
        ASSERT_TRUE(WriteFile(folder + QStringLiteral("a.xml"), FeedXml({QStringLiteral("A"), QLatin1String(row.second)})));
        ASSERT_TRUE(WriteFile(folder + QStringLiteral("b.xml"), FeedXml({QStringLiteral("B"), QLatin1String(row.first)})));
        // A separate history on the row's folder, apart from the fixture's.
        CHistoryCenter history(folder);
        history.LoadAll();
        ASSERT_EQ(history.GetCount(), 2) << row.first;
        EXPECT_EQ(history.GetAt(0)->pubDate, QLatin1String(row.first));
        EXPECT_EQ(history.GetAt(1)->pubDate, QLatin1String(row.second));
    }
}

TEST_F(MsgHistoryTest, RemoveAtDeletesTheFileAndRemoveItemKeepsIt)
{
    LoadFifteen();
    // Out-of-range indexes remove nothing, and both calls return 0.
    EXPECT_EQ(m_history->RemoveAt(-1), 0);
    EXPECT_EQ(m_history->RemoveAt(HISTORY_LIMIT), 0);
    EXPECT_EQ(m_history->RemoveItem(HISTORY_LIMIT), 0);
    EXPECT_EQ(m_history->GetCount(), HISTORY_LIMIT);

    // RemoveAt(0) drops g01 and deletes g01.xml; then RemoveItem(0) drops g02 from the list but
    // keeps g02.xml.
    EXPECT_EQ(m_history->RemoveAt(0), 1);
    EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("g01.xml")));
    EXPECT_EQ(m_history->RemoveItem(0), 1);
    EXPECT_TRUE(QFile::exists(m_folder + QStringLiteral("g02.xml")));
    EXPECT_EQ(m_history->GetCount(), HISTORY_LIMIT - 2);
    EXPECT_EQ(m_history->GetAt(0)->guid, QStringLiteral("g03"));
    // FindByGuid returns 1 when the guid is listed and 0 otherwise; the match is case-sensitive,
    // and the removed g02 is no longer found.
    EXPECT_EQ(m_history->FindByGuid(QStringLiteral("g03")), 1);
    EXPECT_EQ(m_history->FindByGuid(QStringLiteral("G03")), 0);
    EXPECT_EQ(m_history->FindByGuid(QStringLiteral("g02")), 0);

    // The destruction keeps the files.
    m_history.reset();
    // Fifteen g files, less the deleted g01.xml, leave fourteen.
    EXPECT_EQ(QDir(m_folder).entryList({QStringLiteral("g*.xml")}, QDir::Files).size(), HISTORY_LIMIT - 1);
}

TEST_F(MsgHistoryTest, SixteenthMessageDeletesTheFileAtIndexFourteenAndBecomesIndexZero)
{
    LoadFifteen();
    QString path;
    // The history is full, so adding new16 evicts the item at index 14, g15, and deletes its file.
    ASSERT_EQ(Fetch({QStringLiteral("new16")}, path), 1);
    EXPECT_EQ(path, m_folder + QStringLiteral("new16.xml"));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("g15.xml")));
    // After a successful store the temporary download file is gone.
    EXPECT_FALSE(QFile::exists(m_history->GetTempFile()));
    ASSERT_EQ(m_history->GetCount(), HISTORY_LIMIT);
    EXPECT_EQ(m_history->GetAt(0)->guid, QStringLiteral("new16"));
    EXPECT_EQ(m_history->GetAt(0)->file, path);
    EXPECT_EQ(m_history->GetAt(1)->guid, QStringLiteral("g01"));
    // Every old item moved down one place: g01 is now at 1 and g14 at the last index.
    EXPECT_EQ(m_history->GetAt(HISTORY_LIMIT - 1)->guid, QStringLiteral("g14"));
    // The stored file is the fetched document.
    HistoryItem stored;
    // Loading the stored file back yields the served guid.
    ASSERT_EQ(stored.Load(path), 1);
    EXPECT_EQ(stored.guid, QStringLiteral("new16"));
}

TEST_F(MsgHistoryTest, NewMessageIsDroppedWhenTheOldestFileCannotBeDeleted)
{
    LoadFifteen();
    const QString oldest = m_folder + QStringLiteral("g15.xml");
    // g15.xml becomes a folder with content in it, so deleting the oldest file fails.
    ASSERT_TRUE(QFile::remove(oldest));
    ASSERT_TRUE(QDir().mkpath(oldest + QStringLiteral("/inside")));
    const QStringList before = msgtest::ListTree(m_root.path());

    QString path;
    // The eviction fails, so the new message is dropped and the list keeps g01..g15 unchanged.
    EXPECT_EQ(Fetch({QStringLiteral("new16")}, path), 0);
    EXPECT_EQ(m_history->GetCount(), HISTORY_LIMIT);
    EXPECT_EQ(m_history->GetAt(0)->guid, QStringLiteral("g01"));
    EXPECT_EQ(m_history->GetAt(HISTORY_LIMIT - 1)->guid, QStringLiteral("g15"));
    QStringList after = msgtest::ListTree(m_root.path());
    // Only the temporary download file may differ from the earlier tree.
    after.removeAll(QStringLiteral("MsgHistory/downloadtempfile.xml"));
    EXPECT_EQ(after, before);

    // An oldest file that is already gone counts as deleted.
    ASSERT_TRUE(QDir(oldest).removeRecursively());
    // With g15.xml absent, the eviction succeeds and new16 goes to index 0.
    EXPECT_EQ(Fetch({QStringLiteral("new16")}, path), 1);
    EXPECT_EQ(m_history->GetAt(0)->guid, QStringLiteral("new16"));
}

TEST_F(MsgHistoryTest, MessageWhoseNameIsTakenIsListedButItsFileIsNotReplaced)
{
    const QString taken = m_folder + QStringLiteral("taken.xml");
    // A folder sits where the new message's file would go.
    ASSERT_TRUE(QDir().mkpath(taken));
    QString path;
    // The result is 0 and the folder is kept, yet the item is listed and the temporary file stays
    // behind.
    EXPECT_EQ(Fetch({QStringLiteral("taken")}, path), 0);
    ASSERT_EQ(m_history->GetCount(), 1);
    EXPECT_EQ(m_history->GetAt(0)->guid, QStringLiteral("taken"));
    EXPECT_TRUE(QFileInfo(taken).isDir());
    EXPECT_TRUE(QFile::exists(m_history->GetTempFile()));

    // The same guid again: nothing.
    EXPECT_EQ(Fetch({QStringLiteral("taken")}, path), 0);
    EXPECT_EQ(m_history->GetCount(), 1);
}

TEST_F(MsgHistoryTest, OnlyHttpAddressesAreFetched)
{
    Store(QStringLiteral("local.xml"), {QStringLiteral("local")});
    for (const QString& address : {m_folder + QStringLiteral("local.xml"), QStringLiteral("file://") + m_folder + QStringLiteral("local.xml"),
                                   QString()}) {
        QString path;
        EXPECT_EQ(m_history->AddFromUrl(address, path), 0) << address.toStdString();
    }
    EXPECT_EQ(m_history->GetCount(), 0);
}

TEST_F(MsgHistoryTest, ShowHistoryItemHandsTheFileOverOrDropsAnItemWhoseFileIsGone)
{
    LoadFifteen();
    msgtest::CRecordingReceiver window;
    const auto receiver = CPromptReceiver::Create(&window);

    // Index 0 posts g01.xml's path and returns 1; sendPostedEvents then delivers it to the window.
    EXPECT_EQ(ShowHistoryItem(*m_history, 0, receiver.get()), 1);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(window.paths.size(), 1u);
    EXPECT_EQ(window.paths[0], m_folder + QStringLiteral("g01.xml"));

    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("g02.xml")));
    // A listed item whose file is gone returns 0 and is removed from the history.
    EXPECT_EQ(ShowHistoryItem(*m_history, 1, receiver.get()), 0);
    EXPECT_EQ(m_history->GetCount(), HISTORY_LIMIT - 1);
    EXPECT_EQ(m_history->FindByGuid(QStringLiteral("g02")), 0);
    // An out-of-range index returns 0 and posts nothing.
    EXPECT_EQ(ShowHistoryItem(*m_history, HISTORY_LIMIT, receiver.get()), 0);
    QCoreApplication::sendPostedEvents();
    // Only the first call posted anything.
    EXPECT_EQ(window.paths.size(), 1u);
    EXPECT_EQ(window.others, 0);
}

TEST(PromptReceiver, HandsPathsOfAtMost259CharactersToALiveWindowOnly)
{
    msgtest::InitOnce();
    auto window = std::make_unique<msgtest::CRecordingReceiver>();
    const auto receiver = CPromptReceiver::Create(window.get());
    // The limit is on the path's length: 259 characters are posted, while 260 are refused with
    // false.
    EXPECT_TRUE(receiver->PostShowPrompt(QString(259, u'a')));
    EXPECT_FALSE(receiver->PostShowPrompt(QString(260, u'a')));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(window->paths.size(), 1u);
    EXPECT_EQ(window->paths[0].size(), 259);

    // Posted but not delivered when the window goes: dropped with it; later posts go nowhere.
    EXPECT_TRUE(receiver->PostShowPrompt(QStringLiteral("/a.xml")));
    // Destroying a QObject discards the events still posted to it, so the /a.xml post is never
    // delivered.
    window.reset();
    // Once the window is gone the receiver refuses further posts.
    EXPECT_FALSE(receiver->PostShowPrompt(QStringLiteral("/b.xml")));
    QCoreApplication::sendPostedEvents();
}

// The prompt's page of a message: every element and attribute the page may hold.
struct St_PageScan {
    // Tag names of every element, in document order, nested ones included.
    std::vector<std::string> elements;
    std::vector<std::string> badAttributes; // event handlers, or addresses that are not http(s)
    // Every href and src value as the parsed page holds it.
    std::vector<std::string> urls;
    // All text-node content joined together, so escaped markup reads back as plain characters.
    std::string text;
};

// Walks the siblings from node onwards and recurses into each element's children, filling scan
// depth-first.
void Scan(xmlNodePtr node, St_PageScan& scan)
{
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE && node->content) {
            scan.text += reinterpret_cast<const char*>(node->content);
        } else if (node->type == XML_ELEMENT_NODE) {
            scan.elements.emplace_back(reinterpret_cast<const char*>(node->name));
            for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
                const std::string name = reinterpret_cast<const char*>(attr->name);
                // xmlNodeGetContent returns a newly allocated copy, which is freed right after
                // being copied into text.
                xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
                const std::string text = value ? reinterpret_cast<const char*>(value) : "";
                xmlFree(value);
                // rfind at position 0 is a starts-with test, so any attribute whose name begins
                // with "on" counts as an event handler.
                if (name.rfind("on", 0) == 0)
                    scan.badAttributes.push_back(name);
                if (name == "href" || name == "src") {
                    scan.urls.push_back(text);
                    const std::string lower = QString::fromStdString(text).toLower().toStdString();
                    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
                        scan.badAttributes.push_back(name + "=" + text);
                }
            }
            Scan(node->children, scan);
        }
    }
}

// Parses the page with libxml2's HTML parser, with network access off and errors and warnings
// silenced; if no document comes back, the scan stays empty.
St_PageScan ScanPage(const QString& html)
{
    St_PageScan scan;
    const QByteArray bytes = html.toUtf8();
    htmlDocPtr doc = htmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (doc) {
        Scan(xmlDocGetRootElement(doc), scan);
        xmlFreeDoc(doc);
    }
    return scan;
}

TEST_F(MsgHistoryTest, PromptPageShowsEveryTextAsTextAndOnlyWebAddresses)
{
    // The title and description carry tags, a handler attribute, quotes and an ampersand, all of
    // which the page must show as text.
    St_Feed hostile{QStringLiteral("h1"), QStringLiteral("2008-01-01")};
    hostile.title = QStringLiteral("<script>alert('t')</script><b>bold</b>");
    hostile.description = QStringLiteral("<img src=x onerror=alert(1)><script>alert(2)</script>\"quoted\" & more");
    const struct {
        const char* link;
        const char* imageUrl;
        bool linked;
        bool imaged;
    } rows[] = {
        {"javascript:alert(3)", "file:///etc/passwd", false, false},
        {" java\tscript:alert(3)", "data:image/png;base64,AAAA", false, false},
        {"JavaScript://%0aalert(3)", "//evil.example/x.png", false, false},
        {"HTTPS://news.example/a?b=1&c=\"2\"", " http://img.example/logo.png ", true, true},
    };
    // Each row rewrites h1.xml with its link and image address; only the last row, with http(s)
    // addresses in mixed case or padded with spaces, expects a link and an image.
    for (const auto& row : rows) {
        hostile.link = QString::fromUtf8(row.link);
        hostile.imageUrl = QString::fromUtf8(row.imageUrl);
        Store(QStringLiteral("h1.xml"), hostile);
        const QString html = MakeMsgPromptHtml(m_folder + QStringLiteral("h1.xml"));
        ASSERT_FALSE(html.isEmpty()) << row.link;
        const St_PageScan scan = ScanPage(html);

        // Any element outside this list fails, so a script or a tag taken from the feed text would
        // show up here.
        const std::set<std::string> allowed{"html", "head", "meta", "title", "style", "body", "h1", "p", "img", "a"};
        for (const std::string& element : scan.elements)
            EXPECT_TRUE(allowed.count(element)) << element << " in " << html.toStdString();
        // gtest evaluates the streamed message only on failure, so front() is read only when the
        // list is not empty.
        EXPECT_TRUE(scan.badAttributes.empty()) << scan.badAttributes.front() << " in " << html.toStdString();
        EXPECT_EQ(std::count(scan.elements.begin(), scan.elements.end(), "a"), row.linked ? 1 : 0) << row.link;
        EXPECT_EQ(std::count(scan.elements.begin(), scan.elements.end(), "img"), row.imaged ? 1 : 0) << row.imageUrl;
        // The markup of the feed comes out as text.
        EXPECT_NE(scan.text.find(hostile.title.toStdString()), std::string::npos) << html.toStdString();
        EXPECT_NE(scan.text.find(hostile.description.toStdString()), std::string::npos) << html.toStdString();
        EXPECT_NE(html.indexOf(QStringLiteral("Content-Security-Policy")), -1);
        EXPECT_EQ(html.indexOf(QStringLiteral("<script"), 0, Qt::CaseInsensitive), -1);
        if (row.linked) {
            // The page's serialiser writes the quote of the address as %22.
            const std::vector<std::string> urls{"http://img.example/logo.png", "HTTPS://news.example/a?b=1&c=%222%22"};
            // scan.urls is in document order, so the image's src comes before the link's href; the
            // image address comes back without its padding.
            EXPECT_EQ(scan.urls, urls) << html.toStdString();
        }
    }

    // Not a message: no page.
    St_Feed noImage{QStringLiteral("h2")};
    noImage.image = false;
    Store(QStringLiteral("h2.xml"), noImage);
    // A file without an image element is not a message, and neither is a missing file: both give
    // an empty page.
    EXPECT_TRUE(MakeMsgPromptHtml(m_folder + QStringLiteral("h2.xml")).isEmpty());
    EXPECT_TRUE(MakeMsgPromptHtml(m_folder + QStringLiteral("none.xml")).isEmpty());
}

} // namespace
