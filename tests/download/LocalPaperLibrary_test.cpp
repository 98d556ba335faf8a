// labels: core
// timeout: 300
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "client/core/XmlHelper.h"
#include "client/download/DownTaskInfo.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LibraryPath.h"
#include "client/download/LocalPaperLibrary.h"
#include "port/Ansi.h"
#include "tests/download/DownloadSandbox.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace dltest;

// 2008-03-01 17:05:09 UTC.
constexpr std::int64_t kFilingTime = 1204391109;

// Stands in for the download manager: each AddTask call is recorded as its seven fields joined
// with '|' and answered with 0, so a test can compare a whole request as one string.
struct Adder final : ILibraryTaskAdder {
    int AddTask(const QString& publisherName, const QString& publisherID, const QString& paperName, const QString& paperID,
                const QString& date, const QString& url, const QString& previewImg) override
    {
        calls << QStringList{publisherName, publisherID, paperName, paperID, date, url, previewImg}.join(u'|');
        return 0;
    }
    QStringList calls;
};

// The bytes of a literal without its terminator (it may hold zero bytes).
template <std::size_t N>
QByteArray Bytes(const char (&text)[N])
{
    // The size is passed explicitly so embedded zero bytes are kept; N counts the terminator, so a
    // literal of 5 characters gives N = 6 and 5 bytes.
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

QStringList ChildNames(const port::XmlNode& node)
{
    // Only element children are listed, so the CRLF text between elements is skipped and the order
    // of element names can be compared exactly.
    QStringList names;
    for (const port::XmlNode& child : node.ChildNodes())
        if (child.Type() == port::XmlNodeType::Element)
            names << child.Name();
    return names;
}

QString Text(const port::XmlNode& node, const QString& xpath)
{
    // The "<absent>" default tells a missing element apart from one whose text is empty.
    return GetXPathTextDef(node, xpath, QStringLiteral("<absent>"));
}

class LocalPaperLibraryTest : public DownloadSandbox {
protected:
    // The timezone is pinned to UTC after the sandbox is set up, so the downloadDate the library
    // formats from the fixed clock reads the same on every machine.
    void SetUp() override
    {
        DownloadSandbox::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Companion files with these extensions are moved along with an issue; the list is split
        // on ';' as SplitCopyFileExtNames shows below.
        m_config->CopyFileExtName = QStringLiteral("pdf;jpg");
        St_LocalPaperLibraryOptions options;
        // Opening never reaches the desktop: each path handed on is recorded and success is
        // reported.
        options.open = [this](const QString& path) {
            m_opened << path;
            return true;
        };
        // Deletion fails with the configured errno when the path ends with the configured suffix;
        // otherwise the file is really unlinked and errno, or 0 on success, is returned, so the
        // library sees the codes of a real removal.
        options.remove = [this](const QString& path) {
            if (m_refuseDelete && path.endsWith(m_refuseDelete->first))
                return m_refuseDelete->second;
            return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
        };
        // A fixed clock makes every downloadDate equal to kFilingTime.
        options.now = [] { return kFilingTime; };
        m_library = std::make_unique<CLocalPaperLibrary>(std::move(options));
        // The page records the paper nodes it is told to update or remove, which the tests check
        // after filing, opening and deleting.
        m_library->SetLocalPaperDlg(&m_page);
        // Reads the index of the sandbox's paper folder; tests that rewrite the index call Load
        // again.
        m_library->Load();
    }
    void TearDown() override
    {
        // The library is destroyed before the sandbox's own teardown runs.
        m_library.reset();
        DownloadSandbox::TearDown();
    }

    // A finished task of a file in the cache folder (created with content unless it exists).
    QString Task(const QString& paperID, const QString& paperName, const QString& date, const QString& fileName,
                 const QString& url = {}, const QByteArray& content = "issue data")
    {
        // The URL defaults to the example base plus the file name, which the FindIssueByURL
        // lookups in the tests rely on.
        St_DownTaskInfoBase task(QStringLiteral("Publisher"), QStringLiteral("PUB1"), paperName, paperID, date,
                                 url.isEmpty() ? QStringLiteral("http://example/") + fileName : url,
                                 QStringLiteral("http://example/preview.jpg"));
        task.strLocalFile = Cached(fileName);
        task.nState = TASK_STATE_FINISHED;
        // Both sizes equal the content size, so the task reads as fully downloaded.
        task.dwTotalSize = task.dwCurrentSize = static_cast<std::uint32_t>(content.size());
        // A null content skips creation, and an existing file, such as one written by MakeCached,
        // keeps its own bytes; the sizes still follow content.
        if (!content.isNull() && !QFile::exists(task.strLocalFile)) {
            QFile file(task.strLocalFile);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        return task.ToXml();
    }
    void MakeCached(const QString& name, const QByteArray& content = "x")
    {
        QFile file(Cached(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Parses the index file from disk rather than the library's in-memory document, so checks see
    // only what Save wrote.
    port::XmlDocument Index() const { return LoadXmlFile(Paper(QString::fromLatin1(LIBRARY_INDEX_FILE))); }

    std::unique_ptr<CLocalPaperLibrary> m_library;
    RecordingPage m_page;
    QStringList m_opened;
    // Suffix of a path whose deletion is refused, with the errno the remove callback returns for
    // it; when empty, every deletion goes to unlink.
    std::optional<std::pair<QString, int>> m_refuseDelete;
};

// The .pdf companion exists in the cache, but no .jpg is made, so only one companion can follow
// the issue.
TEST_F(LocalPaperLibraryTest, AFinishedIssueGoesIntoItsPapersFolderWithItsCompanionsAndIntoTheIndex)
{
    MakeCached("news0101.zqn.pdf", "pdf");
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "news0101.zqn")));

    EXPECT_TRUE(Exists(Paper("Daily News/news0101.zqn")));
    EXPECT_TRUE(Exists(Paper("Daily News/news0101.zqn.pdf")));
    EXPECT_FALSE(Exists(Cached("news0101.zqn")));
    EXPECT_FALSE(Exists(Cached("news0101.zqn.pdf")));
    EXPECT_FALSE(Exists(Paper("Daily News/news0101.zqn.jpg"))); // a missing companion changes nothing

    const port::XmlDocument index = Index();
    ASSERT_TRUE(index);
    const auto papers = SelectNodes(u"//root/paperList/item", index);
    ASSERT_EQ(papers.size(), 1u);
    // The element order of the saved index is fixed, the "publiserName" spelling included.
    EXPECT_EQ(ChildNames(papers[0]), (QStringList{"publiserName", "publisherID", "paperName", "paperID", "fileList"}));
    const auto issues = SelectNodes(u"fileList/item", papers[0]);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(ChildNames(issues[0]), (QStringList{"date", "URL", "previewImg", "checkNO", "filesize", "currentSize",
                                                  "localFile", "state", "downloadDate"}));
    EXPECT_EQ(Text(issues[0], "localFile"), "Daily News/news0101.zqn");
    EXPECT_EQ(Text(issues[0], "state"), "1");
    // kFilingTime formatted in UTC, as pinned in SetUp.
    EXPECT_EQ(Text(issues[0], "downloadDate"), "2008-03-01 17:05:09");
    ASSERT_EQ(m_page.updated.size(), 1u);
    // One page update per filing, naming the paper node of P1.
    EXPECT_EQ(m_library->FindPaper("P1"), m_page.updated[0]);

    // The same name again: numbered, companions too, and the newest issue first.
    MakeCached("news0101.zqn.pdf", "pdf2");
    // Two more filings of the same cache name: the file already in the paper folder forces [1],
    // then [2], placed before the extension, and the .pdf companion takes the issue's new name.
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-02", "news0101.zqn")));
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-03", "news0101.zqn")));
    EXPECT_TRUE(Exists(Paper("Daily News/news0101[1].zqn")));
    EXPECT_TRUE(Exists(Paper("Daily News/news0101[1].zqn.pdf")));
    EXPECT_TRUE(Exists(Paper("Daily News/news0101[2].zqn")));
    const auto after = SelectNodes(u"//root/paperList/item/fileList/item", Index());
    ASSERT_EQ(after.size(), 3u);
    // The last-filed issue heads the list; the first one, with the plain name, comes last.
    EXPECT_EQ(Text(after[0], "date"), "2008-03-03");
    EXPECT_EQ(Text(after[0], "localFile"), "Daily News/news0101[2].zqn");
    EXPECT_EQ(Text(after[1], "localFile"), "Daily News/news0101[1].zqn");

    // A known paper keeps its names; the file goes to the folder of the new task's paper name.
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Renamed", "2008-03-04", "news0104.zqn")));
    EXPECT_TRUE(Exists(Paper("Renamed/news0104.zqn")));
    // The paper's name comes from its stored element, while the folder came from the task.
    EXPECT_EQ(Text(m_library->FindPaper("P1"), "paperName"), "Daily News");
    EXPECT_EQ(SelectNodes(u"//root/paperList/item", Index()).size(), 1u);
}

TEST_F(LocalPaperLibraryTest, APaperNameThatIsNoPlainFolderNameStillGivesAFolderDirectlyInsideThePaperFolder)
{
    // Each name is one a plain folder name can't be: parent references, the current folder,
    // separators of both kinds, a colon, an empty name and a control character.
    const QString names[] = {"../evil", "..", ".", "a:b", "x/y\\z", "", "tab\there"};
    int n = 0;
    for (const QString& name : names) {
        const QString file = QStringLiteral("issue%1.zqn").arg(++n);
        ASSERT_TRUE(m_library->AddDownloadedIssue(Task(QStringLiteral("P%1").arg(n), name, "2008-03-01", file))) << name.toStdString();
        QString paperID, date, paperName, path;
        ASSERT_TRUE(m_library->FindIssueByURL("http://example/" + file, paperID, date, paperName, path));
        EXPECT_TRUE(Exists(path)) << name.toStdString();
        // Going up twice from the filed file must land on the paper folder itself, so the issue
        // sits exactly one folder level below it whatever the name held.
        EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).absolutePath(), QFileInfo(Papers()).absoluteFilePath())
            << name.toStdString() << " -> " << path.toStdString();
    }
    // Ordinary names, non-Latin ones included, pass through unchanged.
    EXPECT_EQ(MakePaperFolderName("Daily News"), "Daily News");
    EXPECT_EQ(MakePaperFolderName("每日新闻"), "每日新闻");
}

TEST_F(LocalPaperLibraryTest, AKnownPaperWithoutItsIssueListGetsOneForTheFiledIssue)
{
    // An index with the paper element but no fileList, written by hand and then loaded.
    WriteFile(Paper(QString::fromLatin1(LIBRARY_INDEX_FILE)),
              "<root><paperList><item><publiserName>Publisher</publiserName><publisherID>PUB1</publisherID>"
              "<paperName>Daily News</paperName><paperID>P1</paperID></item></paperList></root>");
    m_library->Load();
    ASSERT_TRUE(m_library->FindPaper("P1"));
    // Filing must create the fileList the paper lacks rather than fail.
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "a.zqn")));
    QString paperID, date, paperName, path;
    ASSERT_TRUE(m_library->FindIssueByURL("http://example/a.zqn", paperID, date, paperName, path));
    EXPECT_EQ(paperID, "P1");
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(Text(SelectSingleNode(u"//root/paperList/item/fileList/item", Index()), "URL"), "http://example/a.zqn");
}

TEST_F(LocalPaperLibraryTest, AHugePaperNameIsFiledUnderAFolderNameCutOnceToTheLimit)
{
    // Four MiB of two-byte characters: cut one character at a time, the name took many minutes.
    const QString name(4 * 1024 * 1024, QChar(0x00E9));
    QElapsedTimer clock;
    clock.start();
    // In UTF-8 each U+00E9 takes two bytes, so 127 characters make 254 bytes and a 128th would
    // make 256, over the 255-byte limit; the folder is therefore the first 127 characters.
    const QString folder = MakePaperFolderName(name);
    EXPECT_LT(clock.elapsed(), 10000) << "one cut; the bound is a guard orders of magnitude above it";
    EXPECT_EQ(QFile::encodeName(folder).size(), 254) << "the last whole character that fits in 255 bytes";
    EXPECT_EQ(folder, name.left(127));
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", name, "2008-03-01", "a.zqn")));
    EXPECT_TRUE(Exists(Papers() + u'/' + folder + "/a.zqn"));

    // A four-byte character at the limit is not split either.
    const QString wide = QString(253, u'a') + QString::fromUtf8("\xF0\x9F\x93\xB0") + QString(10, u'b');
    // 253 one-byte letters leave 2 bytes, too few for the four-byte character, so the cut falls
    // before it and the letters after it are lost too.
    EXPECT_EQ(MakePaperFolderName(wide), QString(253, u'a'));
    // Exactly 255 bytes fits and is kept whole.
    EXPECT_EQ(MakePaperFolderName(QString(255, u'a')), QString(255, u'a'));

    // A stored relative path and a full path with a long run of separators lose the run at once.
    const QString run(4 * 1024 * 1024, u'\\');
    // The leading run of backslashes is dropped as separators, and the rest resolves under the
    // paper folder.
    EXPECT_EQ(MakeLibraryAbsolute(Papers(), run + "Daily/x.zqn"), Papers() + "/Daily/x.zqn");
    // The run of slashes after the folder prefix is stripped, leaving only the file name.
    EXPECT_EQ(MakeLibraryRelative(Papers(), Papers() + QString(4 * 1024 * 1024, u'/') + "x.zqn"), "x.zqn");
}

TEST_F(LocalPaperLibraryTest, AnIssueThatCannotBePlacedOrATextWithoutPaperIsNotFiled)
{
    // The task is built with its file, then the file is removed, so the item points at nothing.
    QString missing = Task("P1", "Daily News", "2008-03-01", "gone.zqn");
    QFile::remove(Cached("gone.zqn"));
    EXPECT_FALSE(m_library->AddDownloadedIssue(missing));
    // An item with only a paperID and an empty fileList, and a text that isn't XML, are refused as
    // well.
    EXPECT_FALSE(m_library->AddDownloadedIssue("<item><paperID>P1</paperID><fileList/></item>"));
    EXPECT_FALSE(m_library->AddDownloadedIssue("not xml"));
    // None of the three refusals leaves a paper, a page update or an index entry behind.
    EXPECT_FALSE(m_library->FindPaper("P1"));
    EXPECT_TRUE(m_page.updated.empty());
    EXPECT_EQ(SelectNodes(u"//root/paperList/item", m_library->GetDocument()).size(), 0u);
}

TEST_F(LocalPaperLibraryTest, PlayerIssuesTakeTheirDateFromTheFileNameAndKeepTheirPreviewImage)
{
    MakeCached("news0101.zqn");
    // Player tasks carry no date; both use the same cache file name with different URLs.
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("ZQNPlayer", "Unknown", "", "news0101.zqn", "http://example/a")));
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("ZQNPlayer", "Unknown", "", "news0101.zqn", "http://example/b")));
    const port::XmlNode second = m_library->FindIssueItemByURL("http://example/b");
    // The second filing is numbered news0101[1].zqn, and its date is that file name without the
    // extension.
    EXPECT_EQ(Text(second, "date"), "news0101[1]");
    // The derived date is appended as the last child rather than in its layout position.
    EXPECT_EQ(ChildNames(second).last(), "date");

    m_library->SetPreviewImage("http://example/b", "<item><fileList><item><previewImg>http://x/new.jpg</previewImg></item></fileList></item>");
    // SetPreviewImage leaves a player issue's preview as it was filed.
    EXPECT_EQ(Text(second, "previewImg"), "http://example/preview.jpg");

    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "n.zqn")));
    // The URL lookup ignores case, so the upper-case URL finds the issue and its preview is
    // replaced.
    m_library->SetPreviewImage("HTTP://EXAMPLE/N.ZQN", "<item><fileList><item><previewImg>http://x/new.jpg</previewImg></item></fileList></item>");
    EXPECT_EQ(Text(m_library->FindIssueItemByURL("http://example/n.zqn"), "previewImg"), "http://x/new.jpg");
}

TEST_F(LocalPaperLibraryTest, OpeningHandsOnlyDocumentsToTheDesktopAndMarksThemRead)
{
    struct Case {
        const char* name;
        QByteArray content;
        mode_t mode;
        bool opened;
    };
    // Only the first case reaches the open callback; execute bits, a script first line, a script,
    // desktop-entry or Python extension, or the bytes of the last case each keep the file closed
    // and unread.
    const Case cases[] = {
        {"issue.zqn", Bytes("ZQN\x01\x02 issue"), 0644, true},
        {"program.zqn", QByteArray("ZQN issue"), 0755, false},
        {"script.zqn", QByteArray("#!/bin/sh\necho hi\n"), 0644, false},
        {"run.sh", QByteArray("echo hi\n"), 0644, false},
        {"entry.desktop", QByteArray("[Desktop Entry]\nType=Application\nExec=xterm\n"), 0644, false},
        {"tool.py", QByteArray("print(1)\n"), 0644, false},
        {"elf.zqn", Bytes("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00"), 0644, false},
    };
    int day = 0;
    for (const Case& c : cases) {
        // Each case is filed under its own zero-padded day, so OpenIssue and GetIssueState address
        // exactly one issue.
        const QString date = QStringLiteral("2008-03-%1").arg(++day, 2, 10, QChar('0'));
        MakeCached(c.name, c.content);
        // The mode is set on the cached file before it is filed.
        ASSERT_EQ(::chmod(QFile::encodeName(Cached(c.name)).constData(), c.mode), 0);
        ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", date, c.name)));
        m_opened.clear();
        m_page.updated.clear();
        // OpenIssue answers 0 whether or not the file was handed on.
        EXPECT_EQ(m_library->OpenIssue("P1", date), 0);
        EXPECT_EQ(m_opened.size(), c.opened ? 1 : 0) << c.name;
        EXPECT_EQ(m_library->GetIssueState("P1", date), c.opened ? ISSUE_STATE_READ : ISSUE_STATE_UNREAD) << c.name;
        EXPECT_EQ(m_page.updated.size(), c.opened ? 1u : 0u) << c.name;
        if (c.opened) {
            // The callback gets the absolute path inside the paper folder.
            EXPECT_EQ(m_opened.value(0), Paper(QStringLiteral("Daily News/") + c.name));
            // A second opening opens again but changes and saves nothing.
            m_library->OpenIssue("P1", date);
            EXPECT_EQ(m_opened.size(), 2);
            EXPECT_EQ(m_page.updated.size(), 1u);
        }
    }
    // The first case's read state reaches the saved index as "2", so marking it read also saved.
    EXPECT_EQ(Text(SelectSingleNode(u"//fileList/item[date='2008-03-01']", Index()), "state"), "2");
}

TEST_F(LocalPaperLibraryTest, DeletingAnIssueOrAPaperRemovesFilesCompanionsAndElements)
{
    // Only a.zqn gets a companion.
    MakeCached("a.zqn.pdf");
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "a.zqn")));
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-02", "b.zqn")));
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P2", "Evening", "2008-03-01", "c.zqn")));

    // Deleting one issue answers E_NOTIMPL and removes the file and its .pdf companion; a state of
    // 0 means the issue is no longer found.
    EXPECT_EQ(m_library->DeletePaper("P1", "2008-03-01"), E_NOTIMPL);
    EXPECT_FALSE(Exists(Paper("Daily News/a.zqn")));
    EXPECT_FALSE(Exists(Paper("Daily News/a.zqn.pdf")));
    EXPECT_TRUE(Exists(Paper("Daily News/b.zqn")));
    EXPECT_EQ(m_library->GetIssueState("P1", "2008-03-01"), 0);

    // The last issue by date: the paper stays with an empty list, and its folder goes.
    EXPECT_EQ(m_library->DeletePaper("P1", "2008-03-02"), E_NOTIMPL);
    ASSERT_TRUE(m_library->FindPaper("P1"));
    EXPECT_TRUE(SelectNodes(u"fileList/item", m_library->FindPaper("P1")).empty());
    // The emptied folder is removed, while the paper element stays.
    EXPECT_FALSE(Exists(Paper("Daily News")));

    // A whole paper: element, index entry and page item.
    const port::XmlNode evening = m_library->FindPaper("P2");
    // An empty date deletes the whole paper.
    EXPECT_EQ(m_library->DeletePaper("P2", ""), E_NOTIMPL);
    EXPECT_FALSE(m_library->FindPaper("P2"));
    EXPECT_FALSE(Exists(Paper("Evening/c.zqn")));
    ASSERT_EQ(m_page.removed.size(), 1u);
    // The page is told to remove the same node FindPaper returned before the deletion.
    EXPECT_EQ(m_page.removed[0], evening);
    EXPECT_EQ(SelectNodes(u"//root/paperList/item", Index()).size(), 1u);

    // Unknown papers change nothing and answer the same.
    EXPECT_EQ(m_library->DeletePaper("nobody", ""), E_NOTIMPL);
    // None of these deletions shows a message box.
    EXPECT_TRUE(m_shell.boxes.isEmpty());
}

TEST_F(LocalPaperLibraryTest, AFileThatCannotBeDeletedIsShownAndKeepsItsIssueAndPaper)
{
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "locked.zqn")));
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-02", "free.zqn")));
    // From here on, deleting locked.zqn fails with EACCES; free.zqn still goes through unlink.
    m_refuseDelete = {"locked.zqn", EACCES};

    // Whole-paper deletion goes on past the refused file: free.zqn is deleted and locked.zqn kept.
    EXPECT_EQ(m_library->DeletePaper("P1", ""), E_NOTIMPL);
    ASSERT_EQ(m_shell.boxes.size(), 1);
    // The box names the paper and the issue and gives the errno with its strerror text, decoded
    // from the local 8-bit encoding.
    EXPECT_EQ(m_shell.boxes[0], QStringLiteral("删除失败：报刊名称[Daily News]，报刊期号[2008-03-01]\n错误码：%1\n错误描述：%2")
                                    .arg(EACCES)
                                    .arg(QString::fromLocal8Bit(std::strerror(EACCES))));
    // Because one issue stayed, the paper element stays and the page removes nothing.
    ASSERT_TRUE(m_library->FindPaper("P1"));
    EXPECT_TRUE(Exists(Paper("Daily News/locked.zqn")));
    EXPECT_FALSE(Exists(Paper("Daily News/free.zqn")));
    EXPECT_EQ(m_library->GetIssueState("P1", "2008-03-01"), ISSUE_STATE_UNREAD);
    EXPECT_EQ(m_library->GetIssueState("P1", "2008-03-02"), 0);
    EXPECT_TRUE(m_page.removed.empty());
}

TEST_F(LocalPaperLibraryTest, ConfirmedRemovalAnswersNotImplementedAndCancelAnswersZero)
{
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "a.zqn")));
    // Cancelling the question returns 0 and deletes nothing.
    m_shell.answerOk = false;
    EXPECT_EQ(m_library->ConfirmRemovePaper("P1", "2008-03-01"), 0);
    EXPECT_EQ(m_shell.questions, QStringList{"确定要删除这期报刊吗？"});
    EXPECT_TRUE(Exists(Paper("Daily News/a.zqn")));
    m_shell.answerOk = true;
    // With OK the answer is DeletePaper's.
    EXPECT_EQ(m_library->ConfirmRemovePaper("P1", "2008-03-01"), E_NOTIMPL);
    EXPECT_FALSE(Exists(Paper("Daily News/a.zqn")));
    // An unknown paper still answers E_NOTIMPL under OK.
    EXPECT_EQ(m_library->ConfirmRemovePaper("P9", "x"), E_NOTIMPL);
}

TEST_F(LocalPaperLibraryTest, QueriesCompareDatesExactlyAndUrlsWithoutCase)
{
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "Mar-01", "a.zqn", "http://Example/A.zqn")));
    EXPECT_EQ(m_library->GetIssueState("P1", "Mar-01"), ISSUE_STATE_UNREAD);
    // Dates must match exactly, case included, and so must paper IDs.
    EXPECT_EQ(m_library->GetIssueState("P1", "MAR-01"), 0);
    EXPECT_EQ(m_library->GetIssueState("p1", "Mar-01"), 0);
    // An empty state text makes GetIssueState report read; the edit is made in memory only.
    SetChildText(m_library->FindIssueItemByURL("http://example/a.zqn"), "state", "");
    EXPECT_EQ(m_library->GetIssueState("P1", "Mar-01"), ISSUE_STATE_READ);

    QString paperID, date, paperName, localFile;
    // The URL lookup ignores case in host and path alike, and the local file comes back absolute
    // under the paper folder.
    ASSERT_TRUE(m_library->FindIssueByURL("HTTP://EXAMPLE/a.ZQN", paperID, date, paperName, localFile));
    EXPECT_EQ(paperID, "P1");
    EXPECT_EQ(date, "Mar-01");
    EXPECT_EQ(paperName, "Daily News");
    EXPECT_EQ(localFile, Paper("Daily News/a.zqn"));
    EXPECT_FALSE(m_library->FindIssueByURL("http://example/other", paperID, date, paperName, localFile));

    // The index survives a reload (the state edit above was not saved).
    CLocalPaperLibrary reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.GetIssueState("P1", "Mar-01"), ISSUE_STATE_UNREAD);

    // An index without the paper list loads as an empty library, with no paper of the old one left.
    QFile index(Paper(QString::fromLatin1(LIBRARY_INDEX_FILE)));
    // Truncated and rewritten with a root that has no paperList.
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write("<root><other/></root>");
    index.close();
    m_library->Load();
    EXPECT_FALSE(m_library->FindPaper("P1"));
    // Filing afterwards must create the missing paper list.
    EXPECT_TRUE(m_library->AddDownloadedIssue(Task("P2", "Evening", "d", "e.zqn")));
    EXPECT_TRUE(m_library->FindPaper("P2"));
}

TEST_F(LocalPaperLibraryTest, ReDownloadRemovesTheIssueAndAsksTheManagerForIt)
{
    ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", "2008-03-01", "a.zqn")));
    Adder adder;
    m_library->SetTaskAdder(&adder);
    // The stored publisher, paper, date, URL and preview fields go to the adder in AddTask order,
    // and the file and the issue are removed.
    m_library->ReDownloadIssue("P1", "2008-03-01");
    EXPECT_EQ(adder.calls, QStringList{"Publisher|PUB1|Daily News|P1|2008-03-01|http://example/a.zqn|http://example/preview.jpg"});
    EXPECT_FALSE(Exists(Paper("Daily News/a.zqn")));
    EXPECT_EQ(m_library->GetIssueState("P1", "2008-03-01"), 0);
}

TEST_F(LocalPaperLibraryTest, LibraryPathsStayInsideThePaperFolderUnlessStoredAbsolute)
{
    // Used only as text; nothing is created on disk.
    const QString papers = "/data/papers";
    struct Case {
        const char* stored;
        const char* absolute;
    };
    const Case cases[] = {
        {"Daily News/x.zqn", "/data/papers/Daily News/x.zqn"},
        {"\\Daily News\\x.zqn", "/data/papers/Daily News/x.zqn"}, // written with backslashes
        {"/elsewhere/x.zqn", "/elsewhere/x.zqn"},                  // stored absolute by the client
        {"../secret", ""},
        {"Daily News/../../secret", ""},
        {"Daily News/./x.zqn", "/data/papers/Daily News/x.zqn"},
        {"", "/data/papers"},
    };
    // Only a leading forward slash keeps a stored path absolute; backslashes are read as
    // separators and a leading one is dropped, "." parts vanish, a path climbing out of the folder
    // gives an empty string, and the empty path gives the folder itself.
    for (const Case& c : cases)
        EXPECT_EQ(MakeLibraryAbsolute(papers, QString::fromUtf8(c.stored)), QString::fromUtf8(c.absolute)) << c.stored;

    // The folder prefix is stripped with or without its trailing slash; a path that only shares
    // the prefix text, or differs from it in case, comes back unchanged.
    EXPECT_EQ(MakeLibraryRelative(papers, QStringLiteral("/data/papers/Daily News/x.zqn")), "Daily News/x.zqn");
    EXPECT_EQ(MakeLibraryRelative(papers + "/", QStringLiteral("/data/papers/Daily News/x.zqn")), "Daily News/x.zqn");
    EXPECT_EQ(MakeLibraryRelative(papers, QStringLiteral("/data/papersX/x.zqn")), "/data/papersX/x.zqn");
    EXPECT_EQ(MakeLibraryRelative(papers, QStringLiteral("/data/Papers/x.zqn")), "/data/Papers/x.zqn");

    // Splitting on ';' drops spaces after a separator but keeps those before one; empty parts are
    // kept, but the empty text gives no parts.
    EXPECT_EQ(SplitCopyFileExtNames(u"pdf;jpg"), (QStringList{"pdf", "jpg"}));
    EXPECT_EQ(SplitCopyFileExtNames(u"pdf; jpg"), (QStringList{"pdf", "jpg"}));
    EXPECT_EQ(SplitCopyFileExtNames(u"pdf ;jpg"), (QStringList{"pdf ", "jpg"}));
    EXPECT_EQ(SplitCopyFileExtNames(u";pdf"), (QStringList{"", "pdf"}));
    EXPECT_EQ(SplitCopyFileExtNames(u""), QStringList{});
}

TEST_F(LocalPaperLibraryTest, TheBrowserPageEscapesEveryTextAndShowsOnlyWebImages)
{
    // Page templates are taken from the source tree.
    m_config->OnePaperBrowTmpl = testsupport::SourceDir() + "/client/res/PaperBrower.xsl";
    m_config->FulPaperBrowTmpl = testsupport::SourceDir() + "/client/res/FullPaperBrower.xsl";
    // Markup and Chinese text in the paper name, quotes and a tag in the date, and a javascript:
    // preview test escaping and image filtering together.
    St_DownTaskInfoBase task("Pub", "PUB1", "<script>alert(1)</script>每日", "P1", "2008-03-01\"'><b>", "http://example/a.zqn",
                             "javascript:alert(2)");
    task.strLocalFile = Cached("a.zqn");
    MakeCached("a.zqn");
    ASSERT_TRUE(m_library->AddDownloadedIssue(task.ToXml()));
    // An upper-case scheme, which must still count as a web image.
    St_DownTaskInfoBase web("Pub", "PUB1", "x", "P1", "2008-03-02", "http://example/b.zqn", "HTTP://example/p.jpg");
    web.strLocalFile = Cached("b.zqn");
    MakeCached("b.zqn");
    ASSERT_TRUE(m_library->AddDownloadedIssue(web.ToXml()));

    const QString page = GetBrowerPagePath();
    ASSERT_TRUE(page.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    // One pass with the paper node and one with a null node; each must escape every text.
    for (const port::XmlNode& source : {m_library->FindPaper("P1"), port::XmlNode()}) {
        QFile::remove(page);
        ASSERT_TRUE(m_library->TransformToFile(source, page));
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The page is decoded with port::FromAnsi, the encoding it is written in.
        const QString html = port::FromAnsi(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;每日")) << html.toStdString();
        EXPECT_FALSE(html.contains("<script>alert")) << html.toStdString();
        EXPECT_FALSE(html.contains("<b>")) << html.toStdString();
        EXPECT_FALSE(html.contains("javascript:")) << html.toStdString();
        EXPECT_TRUE(html.contains("src=\"HTTP://example/p.jpg\"")) << html.toStdString();
        // Line ends are CRLF, and no two line feeds follow each other directly.
        EXPECT_TRUE(bytes.contains("\r\n"));
        EXPECT_FALSE(bytes.contains("\n\n"));
    }

    // A missing template writes nothing and says so.
    m_config->OnePaperBrowTmpl = Papers() + "/missing.xsl";
    QFile::remove(page);
    EXPECT_FALSE(m_library->TransformToFile(m_library->FindPaper("P1"), page));
    EXPECT_FALSE(Exists(page));
}

TEST_F(LocalPaperLibraryTest, AKillDuringASaveLeavesTheOldOrTheNewIndexNeverATruncatedOne)
{
    // 300 issues are filed so that each save rewrites a sizeable index.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(m_library->AddDownloadedIssue(Task("P1", "Daily News", QStringLiteral("d%1").arg(i), QStringLiteral("f%1.zqn").arg(i))));
    const auto issueCount = [this] { return SelectNodes(u"//root/paperList/item/fileList/item", Index()).size(); };
    ASSERT_EQ(issueCount(), 300u);

    // A fixed seed makes the kill delays repeat from run to run.
    std::mt19937 random(8);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop; only SIGKILL ends it, so it never runs the rest of the
        // test.
        if (child == 0) {
            // Saves two versions of the index, one issue apart, as fast as it can until killed.
            const port::XmlNode fileList = SelectSingleNode(u"//root/paperList/item/fileList", m_library->GetDocument());
            for (;;) {
                // Removing the first issue and putting it back alternates the saved index between
                // 299 and 300 issues.
                const port::XmlNode extra = fileList.FirstChild();
                fileList.RemoveChild(extra);
                m_library->Save();
                fileList.InsertBefore(extra, fileList.FirstChild());
                m_library->Save();
            }
        }
        // The kill lands after up to 20 ms, at a random point in some save.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping the child leaves no zombie before the index is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::size_t count = issueCount();
        // A save cut short must leave one of the two complete versions on disk.
        EXPECT_TRUE(count == 300u || count == 299u) << "round " << round << ": " << count;
    }
    // What the killed saves left: their own hidden temporaries beside the index, at most one each,
    // and nothing else (no second index, no file of another name).
    const QString index = QString::fromLatin1(LIBRARY_INDEX_FILE);
    const QStringList leftovers = QDir(Papers()).entryList(QDir::Files | QDir::Hidden);
    qsizetype temporaries = 0;
    for (const QString& name : leftovers) {
        if (name == index)
            continue;
        // Each leftover must be a hidden temporary named with a dot, the index name and another
        // dot.
        EXPECT_TRUE(name.startsWith(u'.' + index + u'.')) << name.toStdString();
        ++temporaries;
    }
    // At most one leftover per killed round, over 20 rounds.
    EXPECT_LE(temporaries, 20);
}

} // namespace
