/*
 * A bus object that stands in for an outside player process. The constructor maps each bus method
 * of PLAYERSTUB_IFACE and PLAYERSTUB_IFACE2 to a handler, and most handlers forward to the bound
 * CPublisher; the IPlayerInner calls the publisher makes back are emitted as signals on
 * PLAYERSTUB_EVENTS. RegisterPlayer binds the object through RegisterPublisherPlayer and takes one
 * bus reference, held while m_bRegistered is set; UnRegisterPlayer, or a CheckValidity that finds
 * the owner gone, gives it back. Lifetime is counted through BusObject, so paths that may drop the
 * last reference take a temporary one or copy fields first. RegisterPlayerStubClass publishes the
 * class with its interface XML and a factory that builds each object from a fresh context.
 */
#include "client/platform/PlayerStub.h"

#include <QDBusArgument>
#include <QElapsedTimer>
#include <QFile>

#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PublMan.h"
#include "port/BusServer.h"
#include "port/XmlDom.h"

namespace {

QString Latin(const char* text)
{
    return QString::fromLatin1(text);
}

// Packs the HRESULT with the out arguments the bus method returns.
port::BusReply Reply(HRESULT hr, QVariantList out = {})
{
    return port::BusReply{hr, std::move(out)};
}

QVariant LoginUserInfoArg(const tagLOGINUSERINFO& info)
{
    // The login is marshalled as one structure of five fields in a fixed order; ReadLoginUserInfo
    // reads them back in the same order, so the two must change together.
    QDBusArgument arg;
    arg.beginStructure();
    arg << info.bszUserName << info.bszPassword << info.bSaveUserInfo << info.bSavePassword << info.bAutoLogin;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

tagLOGINUSERINFO ReadLoginUserInfo(const QVariant& value)
{
    tagLOGINUSERINFO info;
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginStructure();
    arg >> info.bszUserName >> info.bszPassword >> info.bSaveUserInfo >> info.bSavePassword >> info.bAutoLogin;
    arg.endStructure();
    return info;
}

// The tagged element of the task item: the value written as character data.
QString Element(const char* name, const QString& value)
{
    // Emits one element per line, with the value escaped by XmlEscape so the task item stays well
    // formed whatever the paper name holds.
    return u'<' + Latin(name) + u'>' + port::XmlEscape(value) + QStringLiteral("</") + Latin(name)
        + QStringLiteral(">\r\n");
}

} // namespace

CPlayerStub::CPlayerStub(const St_PlayerStubContext& context) : m_context(context)
{
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "FinalConstruct \n");
    const QString iface = Latin(PLAYERSTUB_IFACE);
    const QString iface2 = Latin(PLAYERSTUB_IFACE2);

    // GetClientInfo does not use the publisher, so it answers before any registration.
    AddMethod(iface, QStringLiteral("GetClientInfo"), [](const QVariantList&) {
        QString name;
        QString version;
        GetClientVersionInfo(name, version);
        return Reply(S_OK, {name, version});
    });
    AddMethod(iface, QStringLiteral("RegisterPlayer"), [this](const QVariantList& in) { return RegisterPlayer(in); });
    AddMethod(iface, QStringLiteral("UnRegisterPlayer"), [this](const QVariantList&) {
        return Reply(UnRegisterPlayer());
    });
    AddMethod(iface, QStringLiteral("GetLoginStateInfo"), [this](const QVariantList&) {
        // Without a bound publisher, each publisher method answers E_PLAYER_NO_PUBLISHER with
        // placeholder values of the expected out types, so the reply keeps its signature.
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER, {0u, QString()});
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "GetLoginStateInfo. Publ is %s\r\n", m_strPublID);
        const CLoginSession& session = m_pPublisher->Session();
        return Reply(S_OK, {session.GetState(), session.GetDescription()});
    });
    AddMethod(iface, QStringLiteral("GetLoginUserInfo"), [this](const QVariantList&) {
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "GetLoginUserInfo. Publ is %s\r\n", m_strPublID);
        tagLOGINUSERINFO info;
        // With no publisher ID yet the default login info is returned.
        if (!m_strPublID.isEmpty())
            GetLoginUserInfo(m_strPublID, info);
        info.bszPassword.clear(); // the saved password never leaves the client
        return Reply(S_OK, {LoginUserInfoArg(info)});
    });
    AddMethod(iface, QStringLiteral("AsynLogin"), [this](const QVariantList& in) {
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER);
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "AsynLogin. Publ is %s\r\n", m_strPublID);
        const tagLOGINUSERINFO info = ReadLoginUserInfo(in[0]);
        // The login is saved under this stub's publisher ID before the login request is made.
        SaveLoginUserInfo(info, m_strPublID);
        return Reply(m_pPublisher->AsynLogin(info.bszUserName, info.bszPassword));
    });
    AddMethod(iface, QStringLiteral("AsynLogout"), [this](const QVariantList&) {
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER);
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "AsynLogout. Publ is %s\r\n", m_strPublID);
        // AsynLogout gives no result to pass on; the caller always gets S_OK.
        m_pPublisher->AsynLogout();
        return Reply(S_OK);
    });
    AddMethod(iface, QStringLiteral("AsynSubmitData"), [this](const QVariantList& in) {
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER, {0u});
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "AsynSubmitData. Publ is %s\r\n", m_strPublID);
        std::uint32_t msgId = 0;
        // Passing this makes the reply come back through NotifyRecvData as a signal; msgId is
        // returned so the player can match the two.
        const HRESULT hr = m_pPublisher->AsynSubmitData(in[0].toString(), in[1].toString(), in[2].toString(), &msgId, this);
        return Reply(hr, {msgId});
    });
    AddMethod(iface, QStringLiteral("GetPublisherInfo"), [](const QVariantList& in) {
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "GetPublisherInfo. \r\n");
        St_PublisherRegInfo info;
        // The publisher file is read by the ID given as the argument, not this stub's own, so no
        // registration is needed.
        LoadPublisherIni(in[0].toString(), info);
        return Reply(S_OK, {info.szPublName, info.szPublUDDI});
    });
    AddMethod(iface, QStringLiteral("GetUserRegisterUrl"), [this](const QVariantList&) {
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER, {QString()});
        return Reply(S_OK, {m_pPublisher->GetUserRegisterUrl()});
    });
    AddMethod(iface, QStringLiteral("GetServiceUrlByName"), [this](const QVariantList& in) {
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER, {QString()});
        const QString url = m_pPublisher->GetServiceUrlByName(in[0].toString());
        TraceCallLevel(TRACELVL_SERVICE_URL, __FILE__, __LINE__, "ServiceName : %s, Url is %s", in[0].toString(), url);
        return Reply(S_OK, {url});
    });
    AddMethod(iface, QStringLiteral("GetUserAttribute"), [this](const QVariantList& in) {
        if (!m_pPublisher)
            return Reply(E_PLAYER_NO_PUBLISHER, {QString()});
        TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "GetUserAttribute. Publ is %s\r\n", m_strPublID);
        return Reply(S_OK, {m_pPublisher->GetUserAttribute(in[0].toString())});
    });
    AddMethod(iface2, QStringLiteral("SetPlayerInfo"), [this](const QVariantList& in) { return SetPlayerInfo(in); });
}

CPlayerStub::~CPlayerStub()
{
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "~CPlayerStub \n");
}

void CPlayerStub::FinalRelease()
{
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "FinalRelease \n");
}

HRESULT CPlayerStub::AddRef()
{
    // IPlayerInner's AddRef and Release map onto the bus object's own count, so a CPlayerRef
    // around a publisher's call keeps this object alive.
    BusObject::AddRef();
    return S_OK;
}

HRESULT CPlayerStub::Release()
{
    BusObject::Release();
    return S_OK;
}

port::BusReply CPlayerStub::RegisterPlayer(const QVariantList& in)
{
    // Six strings in order: publisher ID, name, UDDI, UDDI version, paper ID and issue; only the
    // first four reach the registration, and the last two are only traced.
    QString fields[6];
    const QDBusArgument arg = in[0].value<QDBusArgument>();
    arg.beginStructure();
    for (QString& field : fields)
        arg >> field;
    arg.endStructure();
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__,
                   "Register Player. \r\n\t\t\t bszPublID\t\t%s,\r\n\t\t\t bszPublName\t%s,\r\n\t\t\t bszUDDI\t\t%s,\r\n"
                   "\t\t\t bszUDDIVer\t%s,\r\n\t\t\t bszPaperID\t%s,\r\n\t\t\t bszIssue\t\t%s,\r\n",
                   fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    // An empty ID or a context without its managers is refused with nothing changed.
    if (fields[0].isEmpty() || !m_context.publMan || !m_context.players)
        return Reply(E_PLAYER_REGISTER);

    // Another publisher first loses the object: its map holds no reference of its own.
    if (m_bRegistered && !m_strPublID.isEmpty() && m_strPublID != fields[0])
        UnregisterPublisherPlayer(*m_context.players, *m_context.publMan, m_strPublID, this);

    m_strPublID = fields[0];
    m_strPublName = fields[1];
    // One registration reference per object, however often RegisterPlayer succeeds.
    if (!m_bRegistered) {
        BusObject::AddRef();
        m_bRegistered = 1;
    }
    const St_PublisherRegInfo info{fields[0], fields[1], fields[2], fields[3]};
    // This AddRef is matched by the BusObject::Release after the call, so the object outlives
    // anything the registration runs.
    AddRef(); // the registration may fire signals that run nested calls
    const HRESULT hr = RegisterPublisherPlayer(info, *m_context.players, *m_context.publMan, m_context.comparisons,
                                               this, Owner());
    // m_bRegistered is always set here, so a failure always gives the reference back. If the
    // object had just left another publisher, it ends up registered nowhere.
    if (hr != S_OK && m_bRegistered) {
        // Registered nowhere: the registration reference goes back.
        m_bRegistered = 0;
        BusObject::Release();
    }
    BusObject::Release();
    return Reply(hr);
}

HRESULT CPlayerStub::UnRegisterPlayer()
{
    const QString publId = m_strPublID; // the object may be gone after its last Release
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "UnRegister Player. Publ is %s\r\n", publId);
    HRESULT hr = S_OK;
    // Without the managers nothing is unregistered and hr stays S_OK.
    if (m_context.players && m_context.publMan)
        hr = static_cast<HRESULT>(UnregisterPublisherPlayer(*m_context.players, *m_context.publMan, publId, this));
    if (m_bRegistered) {
        m_bRegistered = 0;
        // After this Release the object may be gone, so what follows uses only the local copies.
        BusObject::Release();
    }
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "UnRegister Player OK. Publ is %s\r\n", publId);
    return hr;
}

HRESULT CPlayerStub::CheckValidity()
{
    QElapsedTimer timer;
    timer.start();
    // The signal gives a connected player a call to see; its result does not decide validity.
    EmitSignal(Latin(PLAYERSTUB_EVENTS), QStringLiteral("NotifyCheckValidity"), {});
    // The bus knows whether the owner is still there, with or without a connected sink.
    const HRESULT hr = IsOwnerOnBus() ? S_OK : E_RPC_SERVER_UNAVAILABLE;
    const auto elapsed = static_cast<int>(timer.elapsed());
    if (hr == E_RPC_SERVER_UNAVAILABLE && m_bRegistered) {
        // UnRegisterPlayer may drop the registration reference, which could be the last one.
        BusObject::AddRef(); // the trace below still needs the object
        UnRegisterPlayer();
        TraceCallLevel(TRACELVL_PLAYER_CHECK, __FILE__, __LINE__, "CheckValidity hr = %08X, time is %d\r\n",
                       static_cast<std::uint32_t>(hr), elapsed);
        BusObject::Release();
        return hr;
    }
    TraceCallLevel(TRACELVL_PLAYER_CHECK, __FILE__, __LINE__, "CheckValidity hr = %08X, time is %d\r\n",
                   static_cast<std::uint32_t>(hr), elapsed);
    return hr;
}

HRESULT CPlayerStub::SetPublisher(CPublisher* publisher)
{
    m_pPublisher = publisher;
    return S_OK;
}

HRESULT CPlayerStub::SetLoginState(std::uint32_t state, const QString& description)
{
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "SetLoginState. Publ is %s\r\n", m_strPublID);
    // A signal that could not be emitted is reported as E_FAIL to the publisher.
    return EmitSignal(Latin(PLAYERSTUB_EVENTS), QStringLiteral("NotifyLoginState"), {state, description}) ? S_OK
                                                                                                            : E_FAIL;
}

HRESULT CPlayerStub::NotifyRecvData(std::uint32_t msgId, std::int32_t result, const QString& reply)
{
    TraceCallLevel(TRACELVL_PUBLISHER, __FILE__, __LINE__, "NotifyRecvData. Publ is %s\r\n", m_strPublID);
    return EmitSignal(Latin(PLAYERSTUB_EVENTS), QStringLiteral("NotifyRecvData"), {msgId, result, reply}) ? S_OK
                                                                                                           : E_FAIL;
}

QString CPlayerStub::BuildTaskItem(const QString& paperName, const QString& paperId, const QString& issue) const
{
    // The item carries the registered publisher's name and ID, plus a file list with one entry
    // holding the issue as its date.
    return QStringLiteral("<item>") + Element("publiserName", m_strPublName) + Element("publisherID", m_strPublID)
        + Element("paperName", paperName) + Element("paperID", paperId) + QStringLiteral("<fileList><item>")
        + Element("date", issue) + QStringLiteral("</item></fileList>") + QStringLiteral("</item>");
}

port::BusReply CPlayerStub::SetPlayerInfo(const QVariantList& in)
{
    const QString paperName = in[0].toString();
    const QString paperId = in[1].toString();
    // Arguments are paper name, paper ID, issue and URL; a missing name or ID answers S_OK and
    // changes nothing.
    if (paperName.isEmpty() || paperId.isEmpty())
        return Reply(S_OK);
    // Without a task sink the call fails with E_FAIL.
    if (!m_context.tasks)
        return Reply(E_FAIL);
    // SetTaskInfo's result (0 when a task has the URL, 1 otherwise) is returned as the HRESULT.
    return Reply(m_context.tasks->SetTaskInfo(in[3].toString(), BuildTaskItem(paperName, paperId, in[2].toString())));
}

bool RegisterPlayerStubClass(port::BusServer& server, std::function<std::optional<St_PlayerStubContext>()> context)
{
    QFile file(Latin(PLAYERSTUB_XML));
    // An unreadable interface file leaves the class unregistered and returns false.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return server.RegisterClass(Latin(PLAYERSTUB_CLASS), file.readAll(),
                                [context = std::move(context)]() -> std::unique_ptr<port::BusObject> {
                                    // The context is asked again for each object; when it has
                                    // none, the factory returns null and no object is made.
                                    const std::optional<St_PlayerStubContext> made = context();
                                    return made ? std::make_unique<CPlayerStub>(*made) : nullptr;
                                });
}
