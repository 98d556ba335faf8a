// labels: core
#include <gtest/gtest.h>

#include <set>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "client/core/XmlHelper.h"
#include "client/download/DownTaskInfo.h"
#include "client/download/DownloadDefs.h"
#include "client/download/TaskInfoFile.h"

namespace {

// Each test gets a fresh temporary folder holding TaskInfo.xml, which also serves as the cache
// folder passed to Open.
class TaskInfoFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file.Open(Path("TaskInfo.xml"), m_dir.path());
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    void Touch(const QString& name)
    {
        // An empty file is enough to occupy a name.
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    static St_DownTaskInfoBase Task(const QString& paperID, const QString& url, std::int32_t state = TASK_STATE_PAUSED)
    {
        // The paper name is derived from the ID and the state defaults to paused, so only the ID,
        // the URL and the state vary.
        St_DownTaskInfoBase task("Pub", "PUB1", "Paper " + paperID, paperID, "2008-03-01", url, "");
        task.nState = state;
        return task;
    }
    // Every task of the file, as FromXml reads it.
    std::vector<St_DownTaskInfoBase> ReadBack() const
    {
        // A second CTaskInfoFile opened on the same path reads what Save wrote to disk, not the
        // in-memory document.
        CTaskInfoFile file;
        EXPECT_EQ(file.Open(m_file.GetPath(), m_file.GetCacheDir()), 0);
        std::vector<St_DownTaskInfoBase> tasks;
        for (const port::XmlNode& paper : SelectNodes(u"//root/paperList/item", file.GetDocumentNode()))
            for (const port::XmlNode& item : SelectNodes(u"fileList/item", paper)) {
                St_DownTaskInfoBase task;
                EXPECT_EQ(task.FromXml(paper, item), S_OK);
                tasks.push_back(task);
            }
        return tasks;
    }

    QTemporaryDir m_dir;
    CTaskInfoFile m_file;
};

TEST_F(TaskInfoFileTest, TheTaskItemTextIsExactlyTheGivenLayout)
{
    St_DownTaskInfoBase task("P&N", "ID1", "Daily <News>", "P1", "2008-03-01", "http://x/a?b=1&c=2", "");
    task.strLocalFile = "/cache/a.zqn";
    task.nState = TASK_STATE_FAILED;
    // 0x80000000 is written as the signed value -2147483648, the failed state as -1, and &, < and
    // > are escaped.
    task.dwTotalSize = 0x80000000u;
    task.dwCurrentSize = 10;
    EXPECT_EQ(task.ToXml(),
              "<item><publiserName>P&amp;N</publiserName>\r\n<publisherID>ID1</publisherID>\r\n"
              "<paperName>Daily &lt;News&gt;</paperName>\r\n<paperID>P1</paperID>\r\n<fileList><item>"
              "<date>2008-03-01</date>\r\n<localFile>/cache/a.zqn</localFile>\r\n<URL>http://x/a?b=1&amp;c=2</URL>\r\n"
              "<previewImg></previewImg>\r\n<state>-1</state>\r\n<checkNO></checkNO>\r\n<filesize>-2147483648</filesize>\r\n"
              "<currentSize>10</currentSize>\r\n</item></fileList></item>");
    // The short layout holds only date, URL and previewImg for the issue.
    EXPECT_EQ(MakeShortTaskItemXml("a", "b", "c", "d", "e", "f", "g"),
              "<item><publiserName>a</publiserName>\r\n<publisherID>b</publisherID>\r\n<paperName>c</paperName>\r\n"
              "<paperID>d</paperID>\r\n<fileList><item><date>e</date>\r\n<URL>f</URL>\r\n<previewImg>g</previewImg>\r\n"
              "</item></fileList></item>");
}

TEST_F(TaskInfoFileTest, EveryTaskReadsBackWithChineseMarkupAndControlCharacters)
{
    // Markup, Chinese text and the control characters \x01, \x07 and \x1f go through one merge,
    // save and read.
    St_DownTaskInfoBase task("出版社 & <Co>", "PUB\x01" "1", "每日新闻 \"<&>\"", "P1", "2008年3月1日\x07", "http://x/?a=1&b=<2>",
                             "http://x/p.jpg");
    task.strLocalFile = "/cache/每日.zqn";
    task.strCheckNO = "\x1f" "7";
    task.nState = TASK_STATE_WAITING;
    task.dwTotalSize = 1000;
    task.dwCurrentSize = 500;
    // Reset starts from an empty document before merging.
    m_file.Reset();
    ASSERT_EQ(m_file.MergeItem(task.ToXml()), S_OK);
    ASSERT_EQ(m_file.Save(), S_OK);

    const auto tasks = ReadBack();
    ASSERT_EQ(tasks.size(), 1u);
    const St_DownTaskInfoBase& back = tasks[0];
    EXPECT_EQ(back.strPublisherName, "出版社 & <Co>");
    EXPECT_EQ(back.strPublisherID, "PUB1"); // characters XML cannot hold are dropped
    EXPECT_EQ(back.strPaperName, "每日新闻 \"<&>\"");
    EXPECT_EQ(back.strDate, "2008年3月1日");
    EXPECT_EQ(back.strURL, "http://x/?a=1&b=<2>");
    EXPECT_EQ(back.strLocalFile, "/cache/每日.zqn");
    EXPECT_EQ(back.strCheckNO, "7");
    EXPECT_EQ(back.nState, TASK_STATE_WAITING);
    EXPECT_EQ(back.dwTotalSize, 1000u);
    EXPECT_EQ(back.dwCurrentSize, 500u);
    // Reading back sets dwFlags to TASK_FLAG_WANTED, though the task never set it.
    EXPECT_EQ(back.dwFlags, TASK_FLAG_WANTED);

    St_DownTaskInfoBase unchanged = Task("P", "u");
    // With a null paper node and the document node as item, FromXml fails and leaves the task's
    // fields as they were.
    EXPECT_EQ(unchanged.FromXml({}, m_file.GetDocumentNode()), E_FAIL);
    EXPECT_EQ(unchanged.strURL, "u");
}

TEST_F(TaskInfoFileTest, TasksAreGroupedByExactPaperIdInTheOrderMerged)
{
    m_file.Reset();
    // The two IDs that differ only in case stay separate papers; the two empty IDs share one.
    for (const auto& task : {Task("P1", "u1", TASK_STATE_WAITING), Task("p1", "u2", TASK_STATE_FAILED), Task("P1", "u3"),
                             Task("", "u4"), Task("", "u5")})
        ASSERT_EQ(m_file.MergeItem(task.ToXml()), S_OK);
    // Text that isn't well-formed is refused and adds nothing.
    EXPECT_EQ(m_file.MergeItem("<item><unclosed>"), E_FAIL);
    ASSERT_EQ(m_file.Save(), S_OK);

    const auto papers = SelectNodes(u"//root/paperList/item", LoadXmlFile(m_file.GetPath()));
    ASSERT_EQ(papers.size(), 3u);
    const auto urls = [](const port::XmlNode& paper) {
        QStringList out;
        for (const port::XmlNode& item : SelectNodes(u"fileList/item", paper))
            out << GetXPathTextDef(item, u"URL", "") + "=" + GetXPathTextDef(item, u"state", "");
        return out;
    };
    // Papers keep first-merged order and items merge order; waiting is saved as 1, failed as -1
    // and the default paused as 3.
    EXPECT_EQ(urls(papers[0]), (QStringList{"u1=1", "u3=3"}));
    EXPECT_EQ(urls(papers[1]), (QStringList{"u2=-1"}));
    EXPECT_EQ(urls(papers[2]), (QStringList{"u4=3", "u5=3"}));
}

TEST_F(TaskInfoFileTest, AMissingFileOpensEmptyAndTheFirstSaveCreatesIt)
{
    CTaskInfoFile file;
    // A missing file opens as 1 with an empty root and paperList; Save writes once the folder
    // exists.
    EXPECT_EQ(file.Open(Path("new/TaskInfo.xml"), Path("new")), 1);
    EXPECT_TRUE(SelectSingleNode(u"//root/paperList", file.GetDocumentNode()));
    ASSERT_TRUE(QDir().mkpath(Path("new")));
    EXPECT_EQ(file.Save(), S_OK);
    EXPECT_EQ(LoadXmlFile(Path("new/TaskInfo.xml")).Xml().trimmed(), "<root><paperList/></root>");

    CTaskInfoFile broken;
    QFile junk(Path("junk.xml"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("<root><paperList>");
    junk.close();
    // A file that doesn't parse also opens as 1 and leaves an empty paper list.
    EXPECT_EQ(broken.Open(Path("junk.xml"), m_dir.path()), 1);
    EXPECT_TRUE(SelectNodes(u"//root/paperList/item", broken.GetDocumentNode()).empty());
}

TEST_F(TaskInfoFileTest, LocalFileNamesAreNumberedPastFilesPartialFilesAndNamesHeldByOtherTasks)
{
    // The last URL segment is placed in the cache folder unnumbered while nothing holds it.
    EXPECT_EQ(MakeUniqueLocalFileName("http://x/a/news.zqn", m_file), Path("news.zqn"));
    Touch("news.zqn");
    EXPECT_EQ(MakeUniqueLocalFileName("http://x/a/news.zqn", m_file), Path("news[1].zqn"));
    QFile::remove(Path("news.zqn"));
    // A partial download, the name plus ".~fx", holds the name just as a finished file does.
    Touch("news.zqn.~fx");
    EXPECT_EQ(MakeUniqueLocalFileName("http://x/a/news.zqn", m_file), Path("news[1].zqn"));
    Touch("news[1].zqn.~fx");
    // Both news.zqn.~fx and news[1].zqn.~fx exist, so the count moves on to [2].
    EXPECT_EQ(MakeUniqueLocalFileName("http://x/a/news.zqn", m_file), Path("news[2].zqn"));
    Touch("name");
    // Backslash paths are split the same way, and a name without an extension gets the number at
    // its end.
    EXPECT_EQ(MakeUniqueLocalFileName("c:\\dir\\name", m_file), Path("name[1]"));

    // A URL with no usable last segment, "." and ".." included, falls back to "download".
    for (const char* url : {"http://x/", "http://x/.", "http://x/..", ""})
        EXPECT_EQ(MakeUniqueLocalFileName(QString::fromUtf8(url), m_file), Path("download")) << url;

    // Two waiting tasks whose URLs end in the same name, neither file on disk yet.
    std::set<QString> held;
    // The callback marks a path as taken by another task, as the first task's name is once
    // inserted.
    const auto isHeld = [&held](const QString& path) { return held.contains(path); };
    const QString first = MakeUniqueLocalFileName("http://one/paper.zqn", m_file, isHeld);
    held.insert(first);
    const QString second = MakeUniqueLocalFileName("http://two/paper.zqn", m_file, isHeld);
    EXPECT_EQ(first, Path("paper.zqn"));
    EXPECT_EQ(second, Path("paper[1].zqn"));
}

} // namespace
