// labels: core
#include "port/XmlDom.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

using port::XmlDocument;
using port::XmlNode;

TEST(XmlDom, SerialisesWhatItParsed)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // Expected here: namespace declarations are written before other attributes. Single quotes
    // become double quotes, and an empty element becomes "<b/>". Entities and character references
    // stay escaped in attributes, while "&#x4EBA;" in text is decoded. Text made only of
    // whitespace between elements is dropped.
    const Case cases[] = {
        {u"<a x=\"1 &quot; &lt; &#10;\" xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:b p:y='2'></p:b></a>",
         u"<a xmlns=\"urn:d\" xmlns:p=\"urn:p\" x=\"1 &quot; &lt; &#10;\"><p:b p:y=\"2\"/></a>"},
        {u"<a><![CDATA[x<y]]><!--c--><?pi data?></a>", u"<a><![CDATA[x<y]]><!--c--><?pi data?></a>"},
        {u"<a>1 &gt; 0 &amp; \"q\" &#x4EBA;</a>", u"<a>1 &gt; 0 &amp; \"q\" 人</a>"},
        {u"<a>\r\n<b/>\n</a>", u"<a><b/></a>"},
    };
    for (const Case& c : cases) {
        QString error;
        const XmlDocument doc = XmlDocument::Parse(c.in, &error);
        // A document converts to false when parsing failed, and the error text then says why.
        ASSERT_TRUE(doc) << error.toStdString();
        EXPECT_EQ(doc.DocumentElement().Xml(), QString::fromUtf16(c.out));
    }
}

TEST(XmlDom, ErrorsNameTheirCause)
{
    QString error;
    EXPECT_FALSE(XmlDocument::Parse(u"<a>\n<b></a>", &error));
    EXPECT_TRUE(error.contains(QLatin1String("line 2"))) << error.toStdString();
    // A document that uses an entity from a DOCTYPE is refused, and the error says "entity".
    EXPECT_FALSE(XmlDocument::Parse(u"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", &error));
    EXPECT_TRUE(error.contains(QLatin1String("entity"))) << error.toStdString();

    const XmlDocument doc = XmlDocument::Parse(u"<r><a/></r>");
    const XmlDocument other = XmlDocument::Create();
    ASSERT_TRUE(doc && other);
    // An invalid XPath gives an empty list, and the error is set instead of left blank.
    EXPECT_TRUE(doc.SelectNodes(u"//[", &error).empty());
    EXPECT_FALSE(error.isEmpty());

    const XmlNode root = doc.DocumentElement();
    const XmlNode a = root.FirstChild();
    struct Case {
        std::function<void()> change;
        HRESULT hr;
    };
    // Expected here: a node from another document gives E_INVALIDARG, and moving an ancestor under
    // its own child gives E_FAIL. A second root element or text at document level gives E_FAIL. A
    // reference node that is not a child gives E_INVALIDARG, as does a name starting with a digit.
    // Text() on an empty XmlNode gives E_POINTER.
    const Case cases[] = {
        {[&] { root.AppendChild(other.CreateElement(u"x")); }, E_INVALIDARG},
        {[&] { a.AppendChild(root); }, E_FAIL},
        {[&] { doc.AppendChild(doc.CreateElement(u"second")); }, E_FAIL},
        {[&] { doc.AppendChild(doc.CreateTextNode(u"text")); }, E_FAIL},
        {[&] { root.InsertBefore(doc.CreateElement(u"x"), doc.CreateElement(u"y")); }, E_INVALIDARG},
        {[&] { doc.CreateElement(u"1bad"); }, E_INVALIDARG},
        {[&] { XmlNode().Text(); }, E_POINTER},
    };
    for (const Case& c : cases) {
        try {
            c.change();
            ADD_FAILURE() << "no error";
        } catch (const port::XmlError& e) {
            EXPECT_EQ(e.Result(), c.hr) << e.what();
        }
    }
    // None of the refused changes altered the tree.
    EXPECT_EQ(root.Xml(), QStringLiteral("<r><a/></r>"));
}

TEST(XmlDom, NeighbouringTextNodesStaySeparate)
{
    const XmlDocument doc = XmlDocument::Parse(u"<r/>");
    ASSERT_TRUE(doc);
    const XmlNode root = doc.DocumentElement();
    const XmlNode first = doc.CreateTextNode(u"\r\n\t");
    const XmlNode second = doc.CreateTextNode(u"x");
    root.AppendChild(first);
    root.AppendChild(second);
    // The CDATA section goes before the first text node, not at the end.
    root.InsertBefore(doc.CreateCDataSection(u"a]]>b"), first);
    // Two text nodes next to each other stay separate nodes, each keeping its own text.
    EXPECT_EQ(root.ChildNodes().size(), 3u);
    EXPECT_EQ(first.Text(), QStringLiteral("\r\n\t"));
    EXPECT_EQ(second.Text(), QStringLiteral("x"));
    // "]]>" cannot appear inside CDATA, so the section is split into two, with the "]]" at the end
    // of the first and the ">" at the start of the second.
    EXPECT_EQ(root.Xml(), QStringLiteral("<r><![CDATA[a]]]]><![CDATA[>b]]>\r\n\tx</r>"));
    // After reparsing, the pieces come back as one text, and the "\r\n" is read as "\n".
    EXPECT_EQ(XmlDocument::Parse(root.Xml()).DocumentElement().Text(), QStringLiteral("a]]>b\n\tx"));
}

} // namespace
