/*
 * Follows one login through its states: BeginLogin stores the credentials and moves to logging in,
 * BuildLoginBody makes the request, and OnLoginReply reads the result, the head and the body of
 * the reply. The stored reply body gets the user ID, session ID and session code appended when its
 * root is "body", and GetUserAttribute later reads children of it. Every state change calls the
 * notify function with the state and its description.
 */
#include "client/platform/LoginSession.h"

#include <ctime>

#include "client/core/XmlHelper.h"
#include "port/Format.h"
#include "port/XmlDom.h"

namespace {

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

bool IsNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool IsNameChar(QChar c)
{
    // A colon is not accepted, so a prefixed name such as "a:b" is refused.
    return IsNameStart(c) || c.isDigit() || c == u'-' || c == u'.' || c.category() == QChar::Mark_NonSpacing
        || c.category() == QChar::Mark_SpacingCombining;
}

// The serialisation of a document's element, or empty text.
QString ElementXml(const port::XmlDocument& doc)
{
    // A null document or one without an element gives empty text.
    const port::XmlNode element = doc ? doc.DocumentElement() : port::XmlNode();
    return element ? GetNodeXmlString(element) : QString();
}

} // namespace

bool IsXmlElementName(QStringView name)
{
    // "1a" and "-a" fail at the first character, "a-1" passes, and empty text fails.
    if (name.isEmpty() || !IsNameStart(name.front()))
        return false;
    for (const QChar c : name)
        if (!IsNameChar(c))
            return false;
    return true;
}

CLoginSession::CLoginSession(NotifyFunction notify)
    : m_strDescription(Text(IDS_LOGIN_STATE_LOGOUT_TEXT)), m_notify(std::move(notify))
{
}

void CLoginSession::Notify()
{
    if (m_notify)
        m_notify(m_nState, m_strDescription);
}

HRESULT CLoginSession::BeginLogin(const QString& userName, const QString& password)
{
    // While a login is pending or done, the stored credentials are left untouched; from Logout or
    // LoginFail a new login may start.
    if (m_nState == User_Loginning)
        return E_PUBL_LOGIN_PENDING;
    if (m_nState == User_LoginOK)
        return E_PUBL_LOGGED_IN;
    m_strUserName = userName;
    m_strPassword = password;
    m_nState = User_Loginning;
    m_strDescription = Text(IDS_LOGIN_STATE_LOGGING_TEXT);
    Notify();
    return S_OK;
}

QString CLoginSession::BuildLoginBody() const
{
    // Escaping keeps a "<" or "&" in the user name or password from changing the request's
    // structure.
    return port::Format(LOGIN_BODY_FORMAT, port::XmlEscape(m_strUserName), port::XmlEscape(m_strPassword));
}

QString CLoginSession::BuildLogoutBody()
{
    return QString::fromLatin1(LOGOUT_BODY);
}

void CLoginSession::OnLoginReply(const QString& headXml, const QString& bodyXml, const QString& resultXml)
{
    const port::XmlDocument result = LoadXmlString(resultXml);
    // A result that is missing, does not parse or has no code gives NETMSG_RC_NO_CODE, which leads
    // to User_LoginFail.
    const int code = result ? GetXPathInt(result, u"/result/code", NETMSG_RC_NO_CODE) : NETMSG_RC_NO_CODE;
    m_nState = code == NETMSG_RC_OK ? User_LoginOK : User_LoginFail;
    m_strDescription.clear();
    if (result)
        GetXPathText(result, u"/result/description", m_strDescription);

    // The session code changes only when the head parses; a head without authenticcode leaves it
    // empty, while an unparsable head keeps the previous code.
    if (const port::XmlDocument head = LoadXmlString(headXml)) {
        m_strAuthenticCode.clear();
        GetXPathText(head, u"/head/authenticcode", m_strAuthenticCode);
    }

    const QString body = ElementXml(LoadXmlString(bodyXml));
    // A body with no element is replaced by EMPTY_REPLY_BODY, so the stored body is never empty.
    m_strReplyBody = body.isEmpty() ? QString::fromLatin1(EMPTY_REPLY_BODY) : body;

    const port::XmlDocument reply = LoadXmlString(m_strReplyBody);
    // The additions are made only when the root is "body"; any other root is stored unchanged.
    if (const port::XmlNode element = reply ? SelectSingleNode(u"/body", reply) : port::XmlNode()) {
        // Only the first underscore splits: "12_abc" gives user "12" and session "abc", "1_2_3"
        // gives "1" and "2_3", and "abc" gives an empty user with session "abc".
        const qsizetype split = m_strAuthenticCode.indexOf(u'_');
        const QString userId = split < 0 ? QString() : m_strAuthenticCode.left(split);
        const QString sessionId = split < 0 ? m_strAuthenticCode : m_strAuthenticCode.mid(split + 1);
        AppendXmlFragment(element, port::Format(LOGIN_USERID_FORMAT, userId));
        AppendXmlFragment(element, port::Format(LOGIN_SESSIONID_FORMAT, sessionId));
        AppendXmlFragment(element, port::Format(LOGIN_AUTHCODE_FORMAT, m_strAuthenticCode));
        m_strReplyBody = ElementXml(reply);
    }
    // Time and serial advance on every reply, including failed logins.
    m_nLoginTime = static_cast<std::int64_t>(std::time(nullptr));
    ++m_nLoginSerial;
    Notify();
}

void CLoginSession::SetLoggedOut()
{
    m_nState = User_Logout;
    m_strReplyBody = QString::fromLatin1(EMPTY_REPLY_BODY);
    m_strDescription = Text(IDS_LOGIN_STATE_LOGOUT_TEXT);
    Notify();
}

QString CLoginSession::GetLoggedInUserName() const
{
    return m_nState == User_LoginOK ? m_strUserName : QString();
}

QString CLoginSession::GetUserAttribute(const QString& name) const
{
    if (!IsXmlElementName(name))
        return {};
    // Only direct element children of a "body" root are searched, and the first match wins; deeper
    // elements are not considered.
    const port::XmlDocument doc = LoadXmlString(m_strReplyBody);
    const port::XmlNode body = doc ? doc.DocumentElement() : port::XmlNode();
    if (!body || body.Name() != u"body")
        return {};
    for (const port::XmlNode& child : body.ChildNodes()) {
        if (child.Type() == port::XmlNodeType::Element && child.Name() == name) {
            QString text;
            GetNodeText(child, text);
            return text;
        }
    }
    return {};
}
