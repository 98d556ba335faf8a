// labels: core
#include "client/core/XmlHelper.h"

#include <climits>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/core/btrace.h"
#include "port/XmlXslt.h"
#include "tests/support/TestEnv.h"

namespace {

using port::XmlDocument;
using port::XmlNode;

QString Fixture(const char* name) { return testsupport::DataFile(QStringLiteral("xml/") + QLatin1String(name)); }

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A listening socket on 127.0.0.1 that tells whether anyone connected to it.
class Listener final {
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 8) == 0
            && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return m_port; }
    bool WasContacted() const
    {
        const int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// ---- loading ----

TEST(XmlLoad, TextsThatDoNotParseGiveNoDocument)
{
    for (const char* text : {"", "<item>", "<a></b>", "text only", "<a/><b/>", "<a>&undefined;</a>"})
        EXPECT_FALSE(LoadXmlString(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(LoadXmlFile(QString()));
    EXPECT_FALSE(LoadXmlFile(Fixture("no-such-file.xml")));
}

TEST(XmlLoad, WideStringIgnoresItsDeclaredEncodingAndDropsBlankText)
{
    const XmlDocument doc = LoadXmlString(u"<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<r>\n  <a>人民日报</a>\n  <b>  </b>\n"
                                          u"  <c xml:space=\"preserve\"> </c></r>");
    ASSERT_TRUE(doc);
    const XmlNode root = doc.DocumentElement();
    EXPECT_EQ(root.ChildNodes().size(), 3u);
    EXPECT_EQ(GetXPathTextDef(root, u"a", QString()), QStringLiteral("人民日报"));
    EXPECT_FALSE(SelectSingleNode(u"b", root).HasChildNodes());
    EXPECT_EQ(GetXPathTextDef(root, u"c", QString()), QStringLiteral(" "));
}

TEST(XmlLoad, FileLargerThanTheCapIsRefusedUnread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<r>");
    ASSERT_TRUE(file.resize(port::XML_MAX_INPUT_BYTES + 1)); // sparse
    file.close();
    EXPECT_FALSE(LoadXmlFile(path));
}

TEST(XmlLoad, AddressesGoThroughTheInstalledLoader)
{
    const QString url = QStringLiteral("http://publisher.example/caps.xml");
    EXPECT_FALSE(LoadXmlFile(url)); // no loader yet
    QString asked;
    SetXmlUrlLoader([&](const QString& address, QByteArray& content) {
        asked = address;
        content = QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?><r>\xB1\xA8\xBF\xAF</r>");
        return true;
    });
    const XmlDocument doc = LoadXmlFile(url);
    SetXmlUrlLoader({});
    EXPECT_EQ(asked, url);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc.DocumentElement().Text(), QStringLiteral("报刊"));
}

TEST(XmlLoad, AFailedAddressIsTracedWithoutItsUserNameAndPassword)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CreateSysLog(dir.filePath(QStringLiteral("xml.log")), TRACELVL_ALL);
    SetXmlUrlLoader([](const QString&, QByteArray&) { return false; });
    EXPECT_FALSE(LoadXmlFile(QStringLiteral("http://anna:s3cret@publisher.example/caps.xml")));
    SetXmlUrlLoader({});
    ReleaseSysLog();
    QFile log(dir.filePath(QStringLiteral("xml.lg0")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray contents = log.readAll();
    EXPECT_TRUE(contents.contains("LoadXmlFile http://publisher.example/caps.xml: the download failed")) << contents.toStdString();
    EXPECT_FALSE(contents.contains("s3cret"));
    EXPECT_FALSE(contents.contains("anna"));
}

// ---- hostile input ----

TEST(XmlHostileInput, EntitiesAreNeitherExpandedNorFetched)
{
    const QByteArray secret = "XXE-SECRET-MARKER";
    for (const char* name : {"xxe-file-entity.xml", "xxe-parameter-entity.xml", "billion-laughs.xml"})
        EXPECT_FALSE(LoadXmlFile(Fixture(name))) << name;

    // An external DTD is not read: its entity stays an unexpanded reference.
    const XmlDocument external = LoadXmlFile(Fixture("xxe-external-dtd.xml"));
    if (external) {
        EXPECT_FALSE(external.Xml().contains(QLatin1String(secret)));
        EXPECT_FALSE(external.DocumentElement().Text().contains(QLatin1String(secret)));
    }

    Listener listener;
    ASSERT_NE(listener.Port(), 0);
    const QString address = QStringLiteral("http://127.0.0.1:%1/x.dtd").arg(listener.Port());
    const QString viaNetwork[] = {
        QStringLiteral("<!DOCTYPE r SYSTEM \"%1\"><r>&x;</r>").arg(address),
        QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"%1\">]><r>&x;</r>").arg(address),
        QStringLiteral("<!DOCTYPE r [<!ENTITY % p SYSTEM \"%1\"> %p;]><r/>").arg(address),
    };
    for (const QString& text : viaNetwork) {
        const XmlDocument doc = LoadXmlString(text);
        if (doc) {
            EXPECT_TRUE(doc.DocumentElement().Text().isEmpty()) << text.toStdString();
        }
    }
    EXPECT_FALSE(listener.WasContacted());
}

// ---- reading ----

TEST(XmlRead, TextsAndNumbersWithTheirDefaults)
{
    const XmlDocument doc = LoadXmlString(u"<r><empty/><n1>12abc</n1><n2>abc</n2><n3> \t-7</n3><n4>+99999999999</n4>"
                                          u"<n5>-99999999999</n5><mixed>a<i>b</i><![CDATA[ c ]]></mixed></r>");
    ASSERT_TRUE(doc);
    struct Case {
        const char16_t* xpath;
        int number;
    };
    for (const Case& c : {Case{u"//empty", 5}, Case{u"//missing", 5}, Case{u"//n1", 12}, Case{u"//n2", 0}, Case{u"//n3", -7},
                          Case{u"//n4", INT_MAX}, Case{u"//n5", INT_MIN}})
        EXPECT_EQ(GetXPathInt(doc, c.xpath, 5), c.number) << QString::fromUtf16(c.xpath).toStdString();

    EXPECT_EQ(GetXPathTextDef(doc, u"//empty", QStringLiteral("def")), QString());
    EXPECT_EQ(GetXPathTextDef(doc, u"//missing", QStringLiteral("def")), QStringLiteral("def"));
    QString text = QStringLiteral("stale");
    EXPECT_EQ(GetXPathText(doc, u"//missing", text), 0);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(GetXPathText(doc, u"//mixed", text), 1);
    EXPECT_EQ(text, QStringLiteral("ab c "));
    EXPECT_EQ(SelectNodes(u"/r/*", doc).size(), 7u);
    EXPECT_EQ(SelectFirstNode(u"/r/*", doc).Name(), QStringLiteral("empty"));
}

TEST(XmlRead, InvalidXPathMatchesNothing)
{
    const XmlDocument doc = LoadXmlString(u"<r><a>1</a></r>");
    ASSERT_TRUE(doc);
    for (const char16_t* xpath : {u"//[", u"", u"count(//a)", u"soap:a", u"a[", u"//a/@"}) {
        const QString shown = QString::fromUtf16(xpath);
        EXPECT_FALSE(SelectSingleNode(xpath, doc)) << shown.toStdString();
        EXPECT_FALSE(SelectFirstNode(xpath, doc)) << shown.toStdString();
        EXPECT_TRUE(SelectNodes(xpath, doc).empty()) << shown.toStdString();
        EXPECT_EQ(GetXPathTextDef(doc, xpath, QStringLiteral("def")), QStringLiteral("def"));
        EXPECT_EQ(GetXPathInt(doc, xpath, 9), 9);
        EXPECT_EQ(RemoveChildByXPath(doc.DocumentElement(), xpath), 1);
    }
    EXPECT_EQ(doc.DocumentElement().Xml(), QStringLiteral("<r><a>1</a></r>"));
}

TEST(XmlRead, NullNodesGiveFailureValuesWhileBuildersThrow)
{
    const XmlNode none;
    QString text = QStringLiteral("stale");
    EXPECT_EQ(GetNodeText(none, text), 0);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(GetNodeXml(none, text), 1);
    EXPECT_TRUE(GetNodeXmlString(none).isEmpty());
    EXPECT_EQ(GetNodeInt(none, 4), 4);
    EXPECT_EQ(GetXPathTextDef(none, u"a", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_FALSE(SelectSingleNode(u"a", none));

    EXPECT_THROW(AppendIndentation(none, true, 1), port::XmlError);
    EXPECT_THROW(AppendXmlFragment(none, u"<a/>"), port::XmlError);
    EXPECT_THROW(SetChildText(none, QStringLiteral("a"), QStringLiteral("b")), port::XmlError);
    EXPECT_THROW(RemoveChildByXPath(none, u"a"), port::XmlError);
    EXPECT_EQ(SaveXmlFile(XmlDocument(), QStringLiteral("/tmp/never-written.xml")), 0);
}

TEST(XmlRead, DocumentXmlHasTheDeclarationWithoutItsEncoding)
{
    const XmlDocument doc = LoadXmlString(u"<?xml version=\"1.0\" encoding=\"gb2312\"?><root><a>1</a></root>");
    ASSERT_TRUE(doc);
    QString xml;
    EXPECT_EQ(GetNodeXml(doc, xml), 1);
    EXPECT_EQ(xml, QStringLiteral("<?xml version=\"1.0\"?>\r\n<root><a>1</a></root>\r\n"));
    EXPECT_EQ(GetNodeXmlString(SelectSingleNode(u"//a", doc)), QStringLiteral("<a>1</a>"));
}

// ---- building ----

TEST(XmlBuild, AppendedFragmentIsIndentedByTabsAndLosesAttributes)
{
    QTemporaryDir dir;
    const XmlDocument doc = LoadXmlString(u"<list/>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(AppendXmlFragment(doc.DocumentElement(), u"<item id=\"7\"><a x=\"1\">1</a><!-- note --><b/></item>"), 1);
    const QString path = dir.filePath(QStringLiteral("list.xml"));
    ASSERT_EQ(SaveXmlFile(doc, path), 1);
    EXPECT_EQ(ReadBytes(path), ReadBytes(Fixture("indentation.xml")));

    EXPECT_EQ(AppendXmlFragment(doc.DocumentElement(), u"<item>"), 0);
    EXPECT_EQ(AppendIndentation(doc, true, 1), 0);
    EXPECT_EQ(CopyXmlChildren(doc, LoadXmlString(u"<x/>"), 1), 0);
    EXPECT_THROW(CopyXmlChildren(SelectSingleNode(u"//a", doc), doc.DocumentElement(), 1), port::XmlError);
}

TEST(XmlBuild, SetChildReplacesTheChildAndKeepsEveryText)
{
    const XmlDocument doc = LoadXmlString(u"<item><date>2006-12-31</date><URL>u</URL></item>");
    ASSERT_TRUE(doc);
    const XmlNode item = doc.DocumentElement();
    EXPECT_EQ(SetChildText(item, QStringLiteral("date"), QStringLiteral("2007-01-02")), 1);
    EXPECT_EQ(SelectNodes(u"date", item).size(), 1u);
    EXPECT_EQ(item.LastChild().Name(), QStringLiteral("date"));
    EXPECT_EQ(item.LastChild().PreviousSibling().Text(), QStringLiteral("\r\n\t"));
    EXPECT_EQ(item.Xml(), QStringLiteral("<item><URL>u</URL>\r\n\t<date>2007-01-02</date></item>"));

    const QString texts[] = {
        QStringLiteral("http://h/get.aspx?a=1&b=<2>"),
        QStringLiteral("人民日报 & 朱镕基"),
        QStringLiteral("]]> &amp; \"quoted\" 'single'"),
        QString(),
    };
    for (const QString& text : texts) {
        EXPECT_EQ(SetChildText(item, QStringLiteral("paperName"), text), 1);
        EXPECT_EQ(GetXPathTextDef(item, u"paperName", QStringLiteral("missing")), text);
    }
    EXPECT_EQ(SetChildText(item, QStringLiteral("paperName"), QStringLiteral("a\x01" "b\x1f")), 1);
    EXPECT_EQ(GetXPathTextDef(item, u"paperName", QString()), QStringLiteral("ab"));

    EXPECT_EQ(SetChildInt(item, QStringLiteral("state"), -1), 1);
    EXPECT_EQ(GetXPathInt(item, u"state", 0), -1);
    EXPECT_EQ(SelectNodes(u"paperName", item).size(), 1u);

    // A child name that cannot form an element changes nothing.
    EXPECT_EQ(SetChildText(item, QStringLiteral("date"), QStringLiteral("x")), 1);
    EXPECT_EQ(SetChildText(item, QStringLiteral("1date"), QStringLiteral("y")), 0);
    EXPECT_EQ(GetXPathTextDef(item, u"date", QString()), QStringLiteral("x"));
}

TEST(XmlBuild, InsertedFragmentStandsBeforeItsReference)
{
    const XmlDocument doc = LoadXmlString(u"<fileList><item><date>1</date></item></fileList>");
    ASSERT_TRUE(doc);
    const XmlNode list = doc.DocumentElement();
    EXPECT_EQ(InsertXmlFragmentBefore(list.FirstChild(), u"<item a=\"x\"><date>2</date><URL>u</URL></item>"), 1);
    EXPECT_EQ(list.Xml(), QStringLiteral("<fileList><item>\r\n\t<date>2</date>\r\n\t<URL>u</URL></item><item><date>1</date></item></fileList>"));

    EXPECT_EQ(InsertXmlFragmentBefore(list.FirstChild(), u"<broken>"), 1);
    EXPECT_EQ(InsertXmlFragmentBefore(list, u"<item/>"), 0); // parent is the document
    EXPECT_EQ(InsertXmlFragmentBefore(doc.CreateElement(u"loose"), u"<item/>"), 1);
    EXPECT_EQ(SelectNodes(u"item", list).size(), 2u);
}

TEST(XmlBuild, RemovingANodeThatIsNotAChildThrows)
{
    const XmlDocument doc = LoadXmlString(u"<r><a><b/></a></r>");
    ASSERT_TRUE(doc);
    EXPECT_THROW(RemoveChildByXPath(doc.DocumentElement(), u"//b"), port::XmlError);
    EXPECT_EQ(RemoveChildByXPath(doc.DocumentElement(), u"a"), 1);
    EXPECT_EQ(doc.DocumentElement().Xml(), QStringLiteral("<r/>"));
}

TEST(XmlBuild, EscapeTable)
{
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("a&b<c>d"), QStringLiteral("a&amp;b&lt;c&gt;d")},
        {QStringLiteral("&amp;"), QStringLiteral("&amp;amp;")},
        {QStringLiteral("\"'"), QStringLiteral("\"'")},
        {QStringLiteral("tab\tcr\rlf\n"), QStringLiteral("tab\tcr\rlf\n")},
        {QString::fromUtf16(u"\u0000\u0001x\u0008\u000B\u000C\u001Fy", 8), QStringLiteral("xy")},
        {QString::fromUtf16(u"a\xD800" u"b\xDC00" u"c"), QStringLiteral("abc")},
        {QString::fromUtf16(u"\xD83D\xDE00"), QString::fromUtf16(u"\xD83D\xDE00")},
        {QString::fromUtf16(u"\xD83D"), QString()},
        {QString::fromUtf16(u"x\xFFFE\xFFFF\xFFFD"), QString::fromUtf16(u"x\xFFFD")},
        {QStringLiteral("人民日报"), QStringLiteral("人民日报")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlEscape(c.in), c.out) << c.in.toStdString();
}

// ---- handles ----

TEST(XmlHandles, NodesOutliveTheirDocumentAndTheirRemoval)
{
    XmlNode kept;
    XmlNode removed;
    port::XmlNodeList items;
    {
        XmlDocument doc = LoadXmlString(u"<r><list><item>1</item><item>2</item><item>3</item></list><a>x</a></r>");
        ASSERT_TRUE(doc);
        kept = SelectSingleNode(u"//a", doc);
        const XmlNode list = SelectSingleNode(u"//list", doc);
        items = SelectNodes(u"item", list);
        // Walk a snapshot and remove every visited node, as the library does.
        for (const XmlNode& item : items)
            list.RemoveChild(item);
        removed = items[1];
        EXPECT_EQ(AppendXmlFragment(list, u"<item>4</item>"), 1);
        doc.DocumentElement().RemoveChild(list);
        list.AppendChild(items[0]); // reinsert a removed node below a removed node
        doc.DocumentElement().AppendChild(doc.CreateElement(u"fresh"));
        doc.CreateTextNode(u"never inserted");
    }
    EXPECT_EQ(kept.Text(), QStringLiteral("x"));
    EXPECT_EQ(kept.OwnerDocument().DocumentElement().Xml(), QStringLiteral("<r><a>x</a><fresh/></r>"));
    EXPECT_FALSE(removed.Parent());
    EXPECT_EQ(removed.Text(), QStringLiteral("2"));
    EXPECT_EQ(items[0].Parent().Xml(), QStringLiteral("<list>\r\n\t<item>4</item><item>1</item></list>"));
    kept = XmlNode();
    EXPECT_EQ(items[2].OwnerDocument().DocumentElement().Name(), QStringLiteral("r"));
}

// ---- saving ----

TEST(XmlSave, FiveLoadModifySaveCyclesGiveTheSameBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zqnclient.conf"));
    ASSERT_TRUE(QFile::copy(Fixture("config-in.xml"), path));
    for (int cycle = 0; cycle < 5; ++cycle) {
        const XmlDocument doc = LoadXmlFile(path);
        ASSERT_TRUE(doc);
        const XmlNode config = SelectFirstNode(u"//root/config", doc);
        EXPECT_EQ(GetXPathTextDef(config, u"UpgradeParam", QString()), QStringLiteral("/p Orvik Zuzaro GBK:Lumapost /t 览讯通 /b"));
        SetChildInt(config, QStringLiteral("WndWidth"), 1024);
        SetChildInt(config, QStringLiteral("WndHeight"), 768);
        ASSERT_EQ(SaveXmlFile(doc, path), 1);
        EXPECT_EQ(ReadBytes(path), ReadBytes(Fixture("config-saved.xml"))) << "cycle " << cycle;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("zqnclient.conf")});
}

TEST(XmlSave, ChineseTextRoundTripsInTheDeclaredEncoding)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gb2312.xml"));
    const XmlDocument doc = LoadXmlFile(Fixture("gb2312.xml"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(GetXPathTextDef(doc, u"//publiserName", QString()), QStringLiteral("朱镕基出版社"));
    ASSERT_EQ(SaveXmlFile(doc, path), 1);
    EXPECT_EQ(ReadBytes(path), ReadBytes(Fixture("gb2312.xml")));

    // A character code page 936 lacks is written as a character reference.
    const QString smile = QString::fromUtf16(u"报\xD83D\xDE00");
    SetChildText(SelectSingleNode(u"//item", doc), QStringLiteral("paperName"), smile);
    ASSERT_EQ(SaveXmlFile(doc, path), 1);
    EXPECT_TRUE(ReadBytes(path).contains("&#128512;"));
    EXPECT_EQ(GetXPathTextDef(LoadXmlFile(path), u"//paperName", QString()), smile);

    // Without a declaration the file is UTF-8.
    const XmlDocument plain = LoadXmlString(u"<root><paperList>人民日报</paperList></root>");
    ASSERT_EQ(SaveXmlFile(plain, path), 1);
    EXPECT_EQ(ReadBytes(path), QStringLiteral("<root><paperList>人民日报</paperList></root>\r\n").toUtf8());
}

TEST(XmlSave, FailedSaveReportsZeroAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const XmlDocument doc = LoadXmlString(u"<root/>");
    EXPECT_EQ(SaveXmlFile(doc, dir.filePath(QStringLiteral("missing/folder/a.xml"))), 0);

    const QString path = dir.filePath(QStringLiteral("a.xml"));
    const XmlDocument unknown = LoadXmlString(u"<?xml version=\"1.0\" encoding=\"no-such-charset\"?><root/>");
    ASSERT_TRUE(unknown);
    ASSERT_EQ(SaveXmlFile(doc, path), 1);
    EXPECT_EQ(SaveXmlFile(unknown, path), 0);
    EXPECT_EQ(ReadBytes(path), QByteArray("<root/>\r\n"));
}

// ---- XSLT ----

TEST(XmlXslt, TransformsAnElementAndRefusesWritesAndNetwork)
{
    QTemporaryDir dir;
    Listener listener;
    const XmlDocument library = LoadXmlString(u"<root><paperList><item><paperName>人民日报</paperName></item></paperList></root>");
    const XmlDocument style = LoadXmlString(
        u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        u"<xsl:output method=\"html\" encoding=\"gb2312\"/>"
        u"<xsl:template match=\"/item\"><p><xsl:value-of select=\"paperName\"/></p></xsl:template></xsl:stylesheet>");
    ASSERT_TRUE(library && style);
    QString error;
    const auto html = port::XsltTransform(SelectSingleNode(u"//item", library), style, &error);
    ASSERT_TRUE(html) << error.toStdString();
    EXPECT_TRUE(html->contains(QStringLiteral("<p>人民日报</p>"))) << html->toStdString();

    const QString target = dir.filePath(QStringLiteral("written.txt"));
    const QString hostile[] = {
        QStringLiteral("<xsl:template match=\"/\"><xsl:document href=\"%1\">x</xsl:document></xsl:template>").arg(target),
        QStringLiteral("<xsl:template match=\"/\"><xsl:copy-of select=\"document('http://127.0.0.1:%1/')\"/></xsl:template>").arg(listener.Port()),
    };
    for (const QString& templ : hostile) {
        const XmlDocument bad = LoadXmlString(QStringLiteral("<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">%1</xsl:stylesheet>").arg(templ));
        ASSERT_TRUE(bad);
        EXPECT_FALSE(port::XsltTransform(library, bad, &error)) << templ.toStdString();
    }
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(listener.WasContacted());
    EXPECT_FALSE(port::XsltTransform(library, LoadXmlString(u"<not-a-stylesheet/>"), &error));
}

} // namespace
