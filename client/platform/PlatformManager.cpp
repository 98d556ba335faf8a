/*
 * The client's own player of its home platform. LoadServerList reads the first server of the
 * platform XML, saves it as a publisher file and registers this object with CPublMan, which then
 * calls back through the IPlayerInner methods. Login-state changes arrive through SetLoginState,
 * or from Login when AsynLogin refuses; TakeLoginState then arms or kills the auto-download timer,
 * shows toasts and calls every page-script callback. Both the timer and the pages ask for lists
 * through RequestDownloadList, whose reply comes back in NotifyRecvData and becomes download tasks
 * in OnDownloadList. m_quietLists carries an automatic request's quiet flag across that
 * asynchronous gap, keyed by message number.
 */
#include "client/platform/PlatformManager.h"

#include <algorithm>
#include <climits>

#include <QTimer>
#include <QUrl>

#include "client/core/ClientConfig.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/platform/PublMan.h"
#include "client/platform/PublisherFiles.h"
#include "port/Format.h"
#include "port/XmlDom.h"

namespace {

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Wraps GetXPathText's out-parameter into a returned value, starting from an empty string.
QString ChildText(const port::XmlNode& node, const char16_t* name)
{
    QString text;
    GetXPathText(node, name, text);
    return text;
}

} // namespace

QString CBacknumberParam::ToBody() const
{
    // Each value is escaped, so a date or ID holding markup characters cannot break the body; the
    // automatic request sends three empty elements.
    return port::Format(BACKNUMBER_BODY_FORMAT, port::XmlEscape(fromDate), port::XmlEscape(toDate),
                        port::XmlEscape(paperID));
}

CPlatformManager::CPlatformManager(CPublMan& publMan, IPlatformShell* shell, ILumapostActivex* activex,
                                   std::chrono::milliseconds secondUnit)
    : m_publMan(publMan), m_pShell(shell), m_pActivex(activex), m_secondUnit(secondUnit)
{
}

CPlatformManager::~CPlatformManager()
{
    // Destroying the timer also drops its connection, whose lambda captures this, so no timeout
    // can run against a destroyed manager.
    KillTimer();
}

int CPlatformManager::LoadServerList()
{
    // Without the config nothing is loaded and m_pPublisher stays null, so Login, GetUserInfo and
    // the list requests then do nothing.
    if (!g_pClientConfig)
        return 0;
    const port::XmlDocument doc = LoadXmlFile(g_pClientConfig->PlatformXml);
    // Only the first matching server is used; a missing file, an unparsable document or an empty
    // list all return 0 with no publisher.
    const port::XmlNode server = doc ? SelectSingleNode(QString::fromLatin1(SERVERLIST_XPATH), doc) : port::XmlNode();
    if (!server)
        return 0;
    // "name" carries the publisher ID and "ID" the publisher's name.
    St_PublisherRegInfo info;
    info.szPublID = ChildText(server, u"name");
    info.szPublName = ChildText(server, u"ID");
    info.szPublUDDI = ChildText(server, u"UDDI");
    info.szUDDIVer = ChildText(server, u"version");
    m_strPublID = info.szPublID;
    SavePublisherIni(info);
    if (m_pShell)
        m_pShell->SetMainTitle(info.szPublName);
    // The returned publisher is stored directly; SetPublisher may later rebind it, or clear it
    // with null.
    m_pPublisher = m_publMan.AddPublisher(m_strPublID, this);
    return 0;
}

int CPlatformManager::Login(const tagLOGINUSERINFO& info)
{
    // The login is saved even without a home platform, under m_strPublID, which stays empty if no
    // server was loaded.
    SaveLoginUserInfo(info, m_strPublID);
    if (!m_pPublisher)
        return 0;
    // For a refused login the session's current state is taken here with userAsked true, so a
    // session that is already logged in still gets the toast, the page reselect and a fresh timer.
    if (m_pPublisher->AsynLogin(info.bszUserName, info.bszPassword) != S_OK)
        TakeLoginState(m_pPublisher->Session().GetState(), m_pPublisher->Session().GetDescription(), true);
    return 0;
}

HRESULT CPlatformManager::SetPublisher(CPublisher* publisher)
{
    m_pPublisher = publisher;
    return S_OK;
}

HRESULT CPlatformManager::SetLoginState(std::uint32_t state, const QString& description)
{
    TakeLoginState(state, description, false);
    return S_OK;
}

void CPlatformManager::TakeLoginState(std::uint32_t state, const QString& description, bool userAsked)
{
    // The OK that a player joining the session brings is the login already taken: it changes
    // nothing for the timer and the page. A renewed login (a new session code) is news.
    const std::uint64_t login = m_pPublisher ? m_pPublisher->Session().GetLoginSerial() : 0;
    // Example: a second player joins and the session reports OK with the serial already in
    // m_nTakenLogin, so joined is true, and the timer and page are left alone. A relogin brings a
    // new serial and is handled in full. Callbacks run in both cases.
    const bool joined = !userAsked && state == User_LoginOK && m_nLoginState == User_LoginOK && login == m_nTakenLogin;
    m_nLoginState = state;
    switch (state) {
    case User_LoginOK:
        if (joined)
            break;
        m_nTakenLogin = login;
        // ArmTimer restarts the period from now, so every new login resets the countdown.
        ArmTimer();
        if (m_pShell) {
            m_pShell->ReselectCurrentPage();
            const QString user = m_pPublisher ? m_pPublisher->GetUserAttribute(QStringLiteral("username")) : QString();
            m_pShell->ShowPopoDialog(Text(IDS_LOGIN_OK_TITLE_TEXT), port::Format(IDS_LOGIN_OK_TEXT_TEXT, user.toHtmlEscaped()),
                                     0);
        }
        break;
    case User_Logout:
        KillTimer();
        if (m_pShell)
            m_pShell->ReselectCurrentPage();
        break;
    case User_LoginFail:
        KillTimer();
        if (m_pShell)
            m_pShell->ShowPopoDialog(Text(IDS_LOGIN_FAIL_TEXT),
                                     Text(IDS_LOGIN_FAIL_TEXT) + QStringLiteral("<p>") + description.toHtmlEscaped(), 0);
        break;
    // User_Loginning and unknown states change only m_nLoginState and reach the callbacks.
    default:
        break;
    }
    // A copy: a callback may run code that sets another one.
    const auto callbacks = m_mapCallbacks;
    // The copied shared_ptrs keep each callback alive for the whole loop, even if it is replaced
    // meanwhile; a false result from Invoke is ignored and its entry stays.
    for (const auto& [object, callback] : callbacks) {
        if (callback)
            callback->Invoke(state, description);
    }
}

void CPlatformManager::SetStateCallback(const void* scriptObject, std::shared_ptr<IUserStateCallback> callback)
{
    // Entries are keyed by the script object's address, so a second call from the same object
    // replaces its callback.
    m_mapCallbacks[scriptObject] = std::move(callback);
}

bool CPlatformManager::IsTimerArmed() const
{
    return m_pTimer && m_pTimer->isActive();
}

void CPlatformManager::ArmTimer()
{
    if (!g_pClientConfig || !g_pClientConfig->EnableAutoDownload)
        return;
    KillTimer();
    // Example: a DownloadPeriod of 3600 with a secondUnit of 1000 ms gives 3,600,000 ms. The
    // product is formed in long long and then clamped, because setInterval takes an int; zero or a
    // negative period becomes 1 ms.
    const long long period = std::clamp<long long>(
        static_cast<long long>(g_pClientConfig->DownloadPeriod) * m_secondUnit.count(), 1, INT_MAX);
    m_pTimer = std::make_unique<QTimer>();
    m_pTimer->setInterval(static_cast<int>(period));
    QObject::connect(m_pTimer.get(), &QTimer::timeout, [this] { OnAutoDownloadTimer(); });
    m_pTimer->start();
}

void CPlatformManager::KillTimer()
{
    m_pTimer.reset();
}

void CPlatformManager::ResetAutoDownloadTimer()
{
    // While not logged in, the timer stays off until the next login arms it.
    if (m_nLoginState != User_LoginOK)
        return;
    KillTimer();
    ArmTimer();
}

void CPlatformManager::OnAutoDownloadTimer()
{
    // The flag is consumed at once by RequestDownloadList, which marks this request as automatic.
    if (g_pClientConfig)
        g_pClientConfig->m_bQuietDownloadList = 1;
    RequestDownloadList(CBacknumberParam{});
}

void CPlatformManager::RequestDownloadList(const CBacknumberParam& param)
{
    // The flag is read and cleared before any early return, so it never carries over to a later
    // manual request.
    const bool quiet = g_pClientConfig && g_pClientConfig->m_bQuietDownloadList;
    if (g_pClientConfig)
        g_pClientConfig->m_bQuietDownloadList = 0;
    if (!m_pPublisher)
        return;
    std::uint32_t msgId = 0;
    // The message number is recorded only when the submit succeeded and the request is quiet;
    // every other reply is handled loudly.
    if (m_pPublisher->AsynSubmitData(QString::fromLatin1(PUBL_SERVICE_DOWNLOAD),
                                     QString::fromLatin1(PUBL_COMMAND_DOWNLOAD_LIST), param.ToBody(), &msgId, this)
            == S_OK
        && quiet)
        m_quietLists.insert(msgId);
}

HRESULT CPlatformManager::NotifyRecvData(std::uint32_t msgId, std::int32_t result, const QString& reply)
{
    // erase both tests and removes the number, so each number silences one reply at most. Because
    // this comes before parsing, an unparsable reply still clears its entry.
    const bool quiet = m_quietLists.erase(msgId) != 0;
    const port::XmlDocument doc = LoadXmlString(reply);
    if (!doc)
        return S_OK;
    const port::XmlNode head = SelectSingleNode(u"//root/head", doc);
    if (!head)
        return S_OK;
    // Replies to any other command are ignored; the comparison ignores case.
    if (ChildText(head, u"command").compare(QLatin1StringView(PUBL_COMMAND_DOWNLOAD_LIST), Qt::CaseInsensitive) != 0)
        return S_OK;
    // A refused request is no empty list: it is traced, and shows nothing.
    if (result != Response_OK) {
        const port::XmlNode resultNode = SelectSingleNode(u"//root/result", doc);
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "Download list refused: code %d, %s",
                       resultNode ? GetXPathInt(resultNode, u"code", NETMSG_RC_NO_CODE) : NETMSG_RC_NO_CODE,
                       resultNode ? ChildText(resultNode, u"description") : QString());
        return S_OK;
    }
    // The body is serialized again and parsed on its own by OnDownloadList.
    if (const port::XmlNode body = SelectSingleNode(u"//root/body", doc))
        OnDownloadList(GetNodeXmlString(body), quiet);
    return S_OK;
}

void CPlatformManager::OnDownloadList(const QString& bodyXml, bool quiet)
{
    const port::XmlDocument doc = LoadXmlString(bodyXml);
    if (!doc)
        return;
    const port::XmlNodeList papers = SelectNodes(u"//body/paperList/paper", doc);
    if (papers.empty()) {
        // An empty paper list gives one toast with no paper name, unless quiet silences it.
        NothingToDownload({}, quiet);
        return;
    }
    for (const port::XmlNode& paper : papers) {
        const QString publisherName = ChildText(paper, u"publisherName");
        const QString publisherId = ChildText(paper, u"publisherID");
        const QString paperName = ChildText(paper, u"paperName");
        const QString paperId = ChildText(paper, u"paperID");
        const port::XmlNodeList files = SelectNodes(u"fileList/file", paper);
        // quiet is passed by reference, so only the first empty case of a reply is silenced.
        // Example: an automatic reply with three papers, two of them without files: the first is
        // silent and the second toasts.
        if (files.empty()) {
            NothingToDownload(paperName, quiet);
            continue;
        }
        for (const port::XmlNode& file : files) {
            // Without a script object the files are dropped with no message.
            if (m_pActivex)
                m_pActivex->AddTask(publisherName, publisherId, paperName, paperId, ChildText(file, u"date"),
                                    ChildText(file, u"URL"), ChildText(file, u"previewImg"));
        }
    }
}

// quiet silences the first case of the automatic request's reply, and is used up by it.
void CPlatformManager::NothingToDownload(const QString& paperName, bool& quiet)
{
    if (quiet) {
        quiet = false;
        return;
    }
    if (m_pShell)
        m_pShell->ShowPopoDialog(QString(), port::Format(IDS_NOTHING_TO_DOWNLOAD_TEXT, paperName.toHtmlEscaped(), QString()),
                                 0);
}

QString CPlatformManager::GetUserInfo(const QString& name) const
{
    if (!m_pPublisher)
        return {};
    // The saved login is read from the profile on every call.
    tagLOGINUSERINFO saved;
    GetLoginUserInfo(m_strPublID, saved);
    if (name.compare(u"loginname", Qt::CaseInsensitive) == 0)
        return saved.bszUserName;
    if (name.compare(u"AutoLogin", Qt::CaseInsensitive) == 0)
        return QString::number(saved.bAutoLogin);
    if (name.compare(u"password", Qt::CaseInsensitive) == 0)
        return {};
    // Any other name is looked up in the attributes of the login reply.
    return m_pPublisher->GetUserAttribute(name);
}

QString CPlatformManager::GetAuthenticCodeParam() const
{
    QString code;
    if (m_pPublisher)
        code = m_pPublisher->GetUserAttribute(QStringLiteral("authenticcode"));
    // Percent-encoding keeps characters such as '&' or '=' in the code from breaking the query
    // string.
    return QString::fromLatin1(AUTHCODE_PARAM) + QString::fromLatin1(QUrl::toPercentEncoding(code));
}

int CPlatformManager::Detach()
{
    if (!m_pPublisher)
        return 0;
    // Clearing m_pPublisher makes later logins and list requests do nothing.
    m_publMan.RemovePlayer(m_strPublID, this);
    m_pPublisher = nullptr;
    return 1;
}
