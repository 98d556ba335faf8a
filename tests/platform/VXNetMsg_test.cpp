// labels: core
// timeout: 300
// The request envelope, its decoding, the trace masking and the form encoding of the wire.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "client/core/XmlHelper.h"
#include "client/platform/NetChnl.h"
#include "client/platform/TraceMask.h"
#include "client/platform/VXNetMsg.h"
#include "client/platform/WebClt.h"

namespace {

// Converts a UTF-8 literal to QString, so the Chinese texts in these tests compare as characters
// and not as bytes of the source file.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Builds the request most tests start from. The service is LoginService, the command is login and
// the body is the given text. Every other field keeps the default that CVXNetMsg gives it.
CVXNetMsg LoginRequest(const QString& body)
{
    CVXNetMsg msg;
    msg.m_strServiceName = U("LoginService");
    msg.m_strCommand = U("login");
    msg.m_strBody = body;
    return msg;
}

// Parses the envelope and turns it into form fields. If the envelope does not parse, the result is
// an empty string, and the form table uses that as the expected output for broken XML.
std::string Form(const QString& envelope)
{
    const port::XmlDocument doc = LoadXmlString(envelope);
    return doc ? CWebClt::BuildFormData(doc) : std::string();
}

// The expected text fixes the head's exact whitespace: a space after requestURL and a tab after
// command. It also shows the body written again in compact form, with indentation dropped, the
// empty IP element written as <IP/> and &amp; left escaped. A CRLF comes before </root>. Encode
// also stores the head it wrote in m_strHead.
TEST(VXNetMsgEncode, WritesTheEnvelopeByteForByte)
{
    CVXNetMsg msg = LoginRequest(U("<body>\n\t<username>张三</username>\n\t<password>a&amp;b</password>\n\t<IP></IP>\n</body>"));
    QString envelope;
    msg.Encode(envelope);
    const QString head = U("<head>\n\t<requestURL>LoginService</requestURL> \n\t<command>login</command>\t\n"
                           "\t<authenticcode></authenticcode>\t\n</head>\n");
    EXPECT_EQ(envelope, U("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<root>\n") + head
                  + U("<body><username>张三</username><password>a&amp;b</password><IP/></body>\r\n</root>"));
    EXPECT_EQ(msg.m_strHead, head);
}

// None of these bodies parses: one is empty, one has a mismatched tag and one has a bare
// ampersand. In each case Encode drops the body and its CRLF, so </root> follows the stored head
// directly.
TEST(VXNetMsgEncode, BodyThatDoesNotParseLeavesTheHeadOnly)
{
    for (const char* body : {"", "<body><a>1</body>", "<body>a & b</body>"}) {
        CVXNetMsg msg = LoginRequest(U(body));
        QString envelope;
        msg.Encode(envelope);
        EXPECT_EQ(envelope, U("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<root>\n") + msg.m_strHead + U("</root>"))
            << body;
    }
}

// Head values are written as escaped character data. The form is built from the parsed envelope,
// so it sees the values decoded and then percent-encoded. For example, a<b> becomes a%3Cb%3E.
TEST(VXNetMsgEncode, HeadValuesAreCharacterDataAndComeBackUnchanged)
{
    CVXNetMsg msg = LoginRequest(U("<body/>"));
    msg.m_strServiceName = U("a<b>");
    msg.m_strCommand = U("x&y");
    msg.m_strAuthenticCode = U("7_&<>");
    QString envelope;
    msg.Encode(envelope);
    EXPECT_TRUE(envelope.contains(U("<authenticcode>7_&amp;&lt;&gt;</authenticcode>")));
    // The form carries the values themselves.
    EXPECT_EQ(Form(envelope), "requestURL=a%3Cb%3E&command=x%26y&authenticcode=7_%26%3C%3E&");
}

// The body's own declaration does not end up inside root. The whole envelope holds exactly one
// <?xml and still parses.
TEST(VXNetMsgEncode, BodyWithItsOwnDeclarationPutsNoDeclarationInsideRoot)
{
    CVXNetMsg msg = LoginRequest(U("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<body><a>1</a></body>"));
    QString envelope;
    msg.Encode(envelope);
    EXPECT_EQ(envelope.count(U("<?xml")), 1);
    EXPECT_TRUE(envelope.endsWith(U("</head>\n<body><a>1</a></body>\r\n</root>")));
    EXPECT_TRUE(LoadXmlString(envelope));
}

TEST(VXNetMsgDecode, ReadsRepliesAsTheTableSays)
{
    struct Case {
        const char* name;
        const char* reply;
        int code;
        const char* echo;
        const char* authenticcode;
        const char* description;
    };
    // Every case starts from a request with command "login", authenticcode "old", code -1; the
    // request keeps its own command whatever the reply's head says.
    const std::vector<Case> cases = {
        {"full reply", "<root><head><command>login</command><authenticcode>1_s</authenticcode></head>"
                       "<body><u>x</u></body><result><code>0</code><description>好</description></result></root>",
         0, "login", "1_s", "好"},
        {"no head", "<root><result><code>0</code></result></root>", 0, "", "old", ""},
        {"head without authenticcode", "<root><head><command>check</command></head></root>", -1, "check", "", ""},
        {"head without command", "<root><head><authenticcode>1_s</authenticcode></head></root>", -1, "", "1_s", ""},
        {"result without code", "<root><result><description>d</description></result></root>", -1, "", "old", "d"},
        {"empty code", "<root><result><code></code></result></root>", -1, "", "old", ""},
        {"not XML", "<root><head>", -1, "", "old", ""},
        {"gb2312 declaration", "<?xml version=\"1.0\" encoding=\"gb2312\"?><root><result><code>450</code></result></root>",
         450, "", "old", ""},
    };
    // Each case starts from a fresh request, so no field carries over from one row to the next.
    // The rows show several rules. A reply with no head keeps the old authenticcode, but a head
    // without authenticcode clears it. A missing or empty code leaves the result code at -1.
    for (const Case& c : cases) {
        CVXNetMsg msg = LoginRequest(U("<body/>"));
        // The address is set only to show that Decode leaves it alone, just as it leaves the
        // service name alone.
        msg.m_strAddress = U("http://127.0.0.1/login");
        msg.m_strAuthenticCode = U("old");
        msg.Decode(U(c.reply));
        EXPECT_EQ(msg.m_nResultCode, c.code) << c.name;
        EXPECT_EQ(msg.m_strCommand, U("login")) << c.name;
        EXPECT_EQ(msg.m_strReplyCommand, U(c.echo)) << c.name;
        EXPECT_EQ(msg.m_strAuthenticCode, U(c.authenticcode)) << c.name;
        EXPECT_EQ(msg.m_strDescription, U(c.description)) << c.name;
        EXPECT_EQ(msg.m_strAddress, U("http://127.0.0.1/login")) << c.name;
        EXPECT_EQ(msg.m_strServiceName, U("LoginService")) << c.name;
    }
}

TEST(VXNetMsgDecode, KeepsWhatALaterReplyLacksAndTheReplyHasNoEncodingDeclaration)
{
    // The first reply sets the code to 450 and the reply body. The second reply has an empty head
    // and no result, so both values stay as they were. The requestURL in the reply's head never
    // sets m_strServiceName.
    CVXNetMsg msg;
    msg.Decode(U("<?xml version=\"1.0\" encoding=\"gb2312\"?><root><head><requestURL>Other</requestURL></head>"
                 "<body><a>1</a></body><result><code>450</code></result></root>"));
    msg.Decode(U("<root><head/></root>"));
    EXPECT_EQ(msg.m_nResultCode, 450);
    EXPECT_EQ(msg.m_strReplyBody, U("<body><a>1</a></body>"));
    EXPECT_TRUE(msg.m_strServiceName.isEmpty());
    // m_strReply is checked after the second Decode: it holds no gb2312 declaration and still
    // parses as XML.
    EXPECT_FALSE(msg.m_strReply.contains(U("gb2312")));
    EXPECT_TRUE(LoadXmlString(msg.m_strReply));
}

TEST(VXNetMsg, CopyFromKeepsTheResendCountAndQueuesAreFirstInFirstOut)
{
    CVXNetMsg original = LoginRequest(U("<body/>"));
    original.m_nID = 1005;
    original.m_nResendCount = 2;
    CVXNetMsg copy;
    copy.m_nResendCount = 1;
    // CopyFrom copies the id and the command but not the resend count. The target keeps its own
    // count of 1 and does not take the source's 2.
    copy.CopyFrom(original);
    EXPECT_EQ(copy.m_nID, 1005);
    EXPECT_EQ(copy.m_strCommand, U("login"));
    EXPECT_EQ(copy.m_nResendCount, 1);

    CVXNetMsgQueue queue;
    // Popping from an empty queue returns nullptr for both the outgoing and the completed side,
    // not an exception.
    EXPECT_EQ(queue.PopOutgoing(), nullptr);
    EXPECT_EQ(queue.PopCompleted(), nullptr);
    for (int id : {1, 2}) {
        auto msg = std::make_unique<CVXNetMsg>();
        msg->m_nID = id;
        queue.PushOutgoing(std::move(msg));
    }
    EXPECT_EQ(queue.PopOutgoing()->m_nID, 1);
    EXPECT_EQ(queue.PopOutgoing()->m_nID, 2);
    EXPECT_EQ(queue.PopOutgoing(), nullptr);
}

TEST(VXNetMsg, ResendCodesAndMessageNumbers)
{
    // The chosen codes sit on both sides of each tested edge. 400 and 600 are resend codes, while
    // 399 and 601 are not. -100 is a resend code, while -101 is not.
    for (int code : {400, 450, 600, -1, -2, -4, -10, -100})
        EXPECT_TRUE(IsResendCode(code)) << code;
    for (int code : {0, 1, 399, 601, -101, -103})
        EXPECT_FALSE(IsResendCode(code)) << code;

    // Each call advances the counter and returns the new value as the id. Starting from
    // NETMSG_ID_BASE, the calls yield NETMSG_FIRST_ID and then NETMSG_FIRST_ID + 1.
    std::uint32_t counter = NETMSG_ID_BASE;
    EXPECT_EQ(NextNetMsgId(counter), NETMSG_FIRST_ID);
    EXPECT_EQ(NextNetMsgId(counter), NETMSG_FIRST_ID + 1);
    counter = 0xFFFFFFFFu; // the sum wraps to 0: back to the base
    EXPECT_EQ(NextNetMsgId(counter), static_cast<std::int32_t>(NETMSG_ID_BASE));
    counter = 0x7FFFFFFFu;
    EXPECT_EQ(NextNetMsgId(counter), static_cast<std::int32_t>(0x80000000u)); // unsigned: no reset
}

TEST(TraceMask, HidesSecretElementsAndFields)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> xml = {
        {"<username>u</username><password>p&amp;w</password>", "<username>u</username><password>******</password>"},
        {"<authenticcode>7_abc</authenticcode><command>x</command>", "<authenticcode>******</authenticcode><command>x</command>"},
        {"<UserPwd a=\"1\">secret</UserPwd>", "<UserPwd a=\"1\">******</UserPwd>"},
        {"<newPassword><![CDATA[x]]></newPassword>", "<newPassword>******</newPassword>"},
        {"<password></password><password/>", "<password></password><password/>"},
        {"<password>open", "<password>******"},
        {"<password>a</passwordX>b</password>", "<password>******</password>"},
        {"<passage>p</passage>", "<passage>p</passage>"},
    };
    // Masking replaces the content of a secret element with six asterisks and keeps its
    // attributes. Empty and self-closing elements are left alone. An element that is never closed
    // is masked to the end of the text. A closing tag with a longer name does not end the secret.
    // passage shares a prefix with password and is not masked.
    for (const Case& c : xml)
        EXPECT_EQ(MaskTraceXml(U(c.in)), U(c.out)) << c.in;

    const std::vector<Case> forms = {
        {"username=u&password=p%26w&", "username=u&password=******&"},
        {"requestURL=L&authenticcode=7_x&IP=1", "requestURL=L&authenticcode=******&IP=1"},
        {"oldPWD=1&NewPassword=2&", "oldPWD=******&NewPassword=******&"},
        {"note=password%3Dx&", "note=password%3Dx&"},
        {"password=&", "password=&"},
    };
    // Field names match without regard to case, as oldPWD and NewPassword show. A value is masked
    // up to the next &. A name that appears inside an encoded value is not matched, and an empty
    // value is left as it is.
    for (const Case& c : forms)
        EXPECT_EQ(MaskFormData(U(c.in)), U(c.out)) << c.in;
}

// Hostile texts of 4 MiB: each shape costs a full scan per tag when the masking searches the rest
// of the text again, which takes hours at this size; one pass takes well under a second.
TEST(TraceMask, HostileTextsOfFourMebibytesAreMaskedInOnePass)
{
    // The size is counted in QString UTF-16 units, so each text holds about four million
    // characters.
    constexpr qsizetype kSize = 4 * 1024 * 1024;
    // A text of about 4 MiB made of in, and what it becomes: out as often.
    const auto repeat = [](const QString& unit, const QString& like = {}) {
        // The count comes from like when it is given, so the input and its expected output repeat
        // the same number of times. For example, "<pwd>s" is 6 units long, 4194304 / 6 gives
        // 699050, and both texts repeat that many times.
        const qsizetype count = kSize / (like.isEmpty() ? unit : like).size();
        return unit.repeated(count);
    };
    struct Case {
        const char* what;
        QString in;
        QString out;
    };
    // shared_ptr keeps the cases and the promise alive if the wait times out and the test returns
    // while the detached thread is still masking.
    auto cases = std::make_shared<std::vector<Case>>();
    cases->push_back({"unclosed secret tags", repeat(U("<pwd>s")), repeat(U("<pwd>******"), U("<pwd>s"))});
    cases->push_back({"secret tags closed by a longer name", repeat(U("<pwd>s</pwdx>")), repeat(U("<pwd>******</pwdx>"), U("<pwd>s</pwdx>"))});
    cases->push_back({"plain tags", repeat(U("<a>1")), repeat(U("<a>1"))});
    QString numbered;
    QString numberedOut;
    // The number in each name gives every secret tag a name of its own, so a scan once per
    // distinct name would cost as much as a scan once per tag. The loop stops once the input
    // reaches kSize.
    for (int i = 0; numbered.size() < kSize; ++i) {
        numbered += QStringLiteral("<password%1>s").arg(i);
        numberedOut += QStringLiteral("<password%1>******").arg(i);
    }
    cases->push_back({"secret tags of as many names", numbered, numberedOut});
    // The pwd tags sit inside a comment that follows a complete result. The expected output masks
    // them all the same.
    const QString comment = U("<!--") + repeat(U("<pwd>s")) + U("-->");
    // The last one hides the rest of the comment too.
    cases->push_back({"secret tags in a comment of a reply", U("<root><result><code>0</code></result>") + comment + U("</root>"),
                      U("<root><result><code>0</code></result><!--") + repeat(U("<pwd>******"), U("<pwd>s")) + U("</root>")});

    // On a thread of its own: a quadratic masking fails the bound instead of hanging the test.
    auto done = std::make_shared<std::promise<std::vector<bool>>>();
    std::future<std::vector<bool>> result = done->get_future();
    // The thread is detached rather than joined, so a masking that hangs cannot keep the test from
    // finishing.
    std::thread([cases, done] {
        std::vector<bool> equal;
        for (const Case& c : *cases)
            equal.push_back(MaskTraceXml(c.in) == c.out);
        done->set_value(equal);
    }).detach();
    // A generous bound: orders of magnitude above one pass, even under a sanitizer on a busy machine.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the masking is not linear";
    // get is called only after the wait has reported ready, so it returns at once.
    const std::vector<bool> equal = result.get();
    for (std::size_t i = 0; i < cases->size(); ++i)
        EXPECT_TRUE(equal[i]) << (*cases)[i].what;
}

TEST(WebCltForm, EncodesEveryTextChildAsAField)
{
    struct Case {
        const char* name;
        const char* envelope;
        std::string form;
    };
    const std::vector<Case> cases = {
        {"login", "<root><head><requestURL>LoginService</requestURL><command>login</command><authenticcode/></head>"
                  "<body><username>u</username><password>p</password><IP></IP></body></root>",
         "requestURL=LoginService&command=login&username=u&password=p&"},
        {"Chinese in code page 936", "<root><body><name>张三 a</name></body></root>", "name=%D5%C5%C8%FD%20a&"},
        {"ampersand and angle bracket kept exactly", "<root><body><password>a&amp;b&lt;c=d</password></body></root>",
         "password=a%26b%3Cc%3Dd&"},
        {"CDATA", "<root><body><v><![CDATA[x y]]></v></body></root>", "v=x%20y&"},
        {"text split by an element", "<root><p>a<b>1</b>c</p></root>", "p=a&b=1&p=c&"},
        {"name not encoded", "<root><名>v</名></root>", "\xC3\xFB=v&"},
        {"no character of code page 936", "<root><v>\xF0\x9F\x98\x80</v></root>", "v=%3F&"},
        {"comments skipped", "<root><v>1<!-- c --></v><?pi x?></root>", "v=1&"},
        {"empty head and body", "<root><head/><body/></root>", ""},
        {"envelope that does not parse", "<root><a>1</root>", ""},
    };
    // Each element that holds text becomes a name=value& field, in document order. Empty elements
    // and comments are skipped. Values are converted to code page 936 and percent-encoded, with a
    // space written as %20 and & < = also encoded. Names are written as raw code page 936 bytes
    // without encoding. A character with no code page 936 form becomes ?, which is sent as %3F.
    // Text split by a child element gives one field for each run of text.
    for (const Case& c : cases)
        EXPECT_EQ(Form(U(c.envelope)), c.form) << c.name;
}

TEST(ChannelErrorReply, ParsesAndCarriesTheRequestHeadCodeAndDescription)
{
    // The reply starts with a declaration that names no encoding. It carries the request's command
    // and authenticcode in its head. After Decode, the description comes back with one space on
    // each side, even when it is empty. A description that contains ]]> survives intact.
    for (const char* description : {"服务地址无效!", "text with ]]> inside", ""}) {
        CVXNetMsg msg = LoginRequest(U("<body/>"));
        msg.m_strAuthenticCode = U("1_s");
        const QString reply = CPublisherChannel::BuildErrorReply(msg, -10, U(description));
        EXPECT_TRUE(reply.startsWith(U("<?xml version=\"1.0\"?><root><head>"))) << reply.toStdString();
        CVXNetMsg decoded;
        decoded.Decode(reply);
        EXPECT_EQ(decoded.m_nResultCode, -10);
        EXPECT_EQ(decoded.m_strDescription, U(" ") + U(description) + U(" "));
        EXPECT_EQ(decoded.m_strReplyCommand, U("login"));
        EXPECT_EQ(decoded.m_strAuthenticCode, U("1_s"));
    }
}

} // namespace
