/*
 * Runs one publisher's network thread. Callers queue requests with Send, which posts one
 * CHNLCMD_SEND per request; the thread's SendNext then takes one request per command, resolves its
 * address from CPublisherInfo under m_ownerLock, posts it, decodes the reply, and either queues it
 * again or moves it to the completed list and notifies the sink. State is shared through the
 * request queue, the owner pointers guarded by m_ownerLock, a process-wide message counter under
 * its own mutex, and the atomic dead flag and close deadline. The close deadline feeds the web
 * clients' abort check, so a close limits how long requests in progress may run.
 */
#include "client/platform/NetChnl.h"

#include <chrono>
#include <mutex>

#include <QUrl>

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/platform/PlatformConst.h"
#include "client/platform/PublisherInfo.h"
#include "client/platform/TraceMask.h"
#include "port/Format.h"

namespace {

// The one message counter of the process, shared by every channel.
std::uint32_t g_netMsgCounter = NETMSG_ID_BASE;
// Guards g_netMsgCounter, since channels on different threads number requests from the same
// counter.
std::mutex g_netMsgCounterLock;

std::int64_t SteadyNow()
{
    // A steady clock, so a deadline is not moved by changes to the wall clock.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A description inside CDATA: "]]>" would end the section early.
QString CDataSafe(QString text)
{
    // "a]]>b" becomes "a]]]]><![CDATA[>b": the first section ends after "]]", the next starts with
    // ">", and the text reads back as "a]]>b".
    return text.replace(QStringLiteral("]]>"), QStringLiteral("]]]]><![CDATA[>"));
}

} // namespace

std::int32_t NextNetMsgId(std::uint32_t& counter)
{
    ++counter;
    // Compared as unsigned: after 0xFFFFFFFF the counter wraps to 0, which is below the base, so
    // numbering restarts at NETMSG_ID_BASE.
    if (counter < NETMSG_ID_BASE)
        counter = NETMSG_ID_BASE;
    return static_cast<std::int32_t>(counter);
}

CPublisherChannel::CPublisherChannel(CPublisherInfo* info) : m_pInfo(info)
{
    // The web client consults this check during a post, so both an abort of the thread and a
    // passed close deadline end the request.
    m_webClt.SetAbortCheck([this] { return AbortRequested(); });
}

CPublisherChannel::~CPublisherChannel()
{
    Stop();
}

const St_ThreadMsgMap* CPublisherChannel::GetThisMessageMap()
{
    // Each command maps to its handler, and commands not found here fall through to CThreadBase's
    // map.
    static const St_ThreadMsgMapEntry entries[] = {
        ThreadMsgEntry(CHNLCMD_SEND, &CPublisherChannel::OnSendNext),
        ThreadMsgEntry(CHNLCMD_QUERY_SERVICES, &CPublisherChannel::OnQueryServices),
        ThreadMsgEntry(CHNLCMD_CLOSE, &CPublisherChannel::OnClose),
        ThreadMsgMapEnd(),
    };
    static const St_ThreadMsgMap map{&CThreadBase::GetThisMessageMap, entries};
    return &map;
}

const St_ThreadMsgMap* CPublisherChannel::GetThreadMessageMap() const
{
    return GetThisMessageMap();
}

int CPublisherChannel::Start(INetNotify* sink)
{
    {
        // The sink is set before the thread starts, so the thread's first notification already
        // finds it.
        const std::lock_guard lock(m_ownerLock);
        m_pSink = sink;
    }
    // The web client's Init result becomes Start's result when the thread does start.
    const int result = m_webClt.Init();
    if (CThreadBase::Start() != S_OK)
        return -1;
    PostThreadMsg(CHNLCMD_QUERY_SERVICES);
    return result;
}

std::int32_t CPublisherChannel::Send(std::unique_ptr<CVXNetMsg> msg)
{
    // Only a first send takes a new number; a copy sent again keeps its number so its reply
    // matches the original request.
    if (msg->m_nResendCount == 0) {
        const std::lock_guard lock(g_netMsgCounterLock);
        msg->m_nID = NextNetMsgId(g_netMsgCounter);
    }
    const std::int32_t id = msg->m_nID;
    // A dead channel has no thread, so the request is answered here and its number is still
    // returned.
    if (m_bDead) {
        AnswerLocally(std::move(msg), NETMSG_RC_HTTP_FAILED, QString::fromLatin1(CHNL_DEAD_TEXT));
        return id;
    }
    m_queue.PushOutgoing(std::move(msg));
    // A dropped command leaves the request queued for the next one.
    PostThreadMsg(CHNLCMD_SEND, 0);
    return id;
}

void CPublisherChannel::RefreshServices()
{
    PostThreadMsg(CHNLCMD_QUERY_SERVICES);
}

void CPublisherChannel::FailOutgoing()
{
    // Drains the queue until PopOutgoing returns null, answering each request in queue order.
    while (std::unique_ptr<CVXNetMsg> msg = m_queue.PopOutgoing())
        AnswerLocally(std::move(msg), NETMSG_RC_HTTP_FAILED, QString::fromLatin1(CHNL_DEAD_TEXT));
}

void CPublisherChannel::WithdrawMovedLogins()
{
    // The move count is read under the lock, and the filter uses that copy outside it. Only own
    // logins with a different count are taken out.
    std::uint64_t moves = 0;
    {
        const std::lock_guard lock(m_ownerLock);
        if (!m_pInfo)
            return; // stopped
        moves = m_pInfo->GetMoveCount();
    }
    for (auto& msg : m_queue.TakeOutgoing(
             [moves](const CVXNetMsg& waiting) { return waiting.IsOwnLogin() && waiting.m_nMoveCount != moves; }))
        RefuseMovedLogin(std::move(msg));
}

void CPublisherChannel::AnswerLocally(std::unique_ptr<CVXNetMsg> msg, std::int32_t code, const QString& description)
{
    // The local reply is decoded like a service reply, so the owner handles it through the same
    // completed list and PUBEVENT_REPLY.
    msg->Decode(BuildErrorReply(*msg, code, description));
    m_queue.PushCompleted(std::move(msg));
    Notify(PUBEVENT_REPLY);
}

void CPublisherChannel::RefuseMovedLogin(std::unique_ptr<CVXNetMsg> msg)
{
    // Clearing the body removes the password from the refused request.
    msg->m_strBody.clear();
    AnswerLocally(std::move(msg), NETMSG_RC_HTTP_FAILED, QString::fromLatin1(CHNL_MOVED_TEXT));
}

void CPublisherChannel::Close()
{
    if (m_bDead) {
        // No thread to close: the close is done.
        Notify(PUBEVENT_CHANNEL_CLOSED);
        return;
    }
    std::int64_t none = 0;
    // Only the first Close sets the deadline; a second Close before the first is processed keeps
    // the earlier, shorter deadline.
    m_closeDeadline.compare_exchange_strong(
        none, SteadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(CHNL_CLOSE_REQUEST_TIMEOUT).count());
    PostThreadMsg(CHNLCMD_CLOSE);
}

std::unique_ptr<CVXNetMsg> CPublisherChannel::PopCompleted()
{
    return m_queue.PopCompleted();
}

void CPublisherChannel::GiveLogoutItsTime()
{
    const std::int64_t deadline = m_closeDeadline.load();
    // Acts once per close: only when a deadline is set, has passed, and the abort did not come
    // from the thread base.
    if (m_bLogoutTimeGiven || deadline == 0 || SteadyNow() <= deadline || IsAbortRequested())
        return;
    m_bLogoutTimeGiven = true;
    m_closeDeadline = SteadyNow()
        + std::chrono::duration_cast<std::chrono::nanoseconds>(CHNL_CLOSE_LOGOUT_TIMEOUT).count();
}

bool CPublisherChannel::AbortRequested() const
{
    if (IsAbortRequested())
        return true;
    const std::int64_t deadline = m_closeDeadline.load();
    // A deadline of 0 means no close is pending, so no time limit applies.
    return deadline != 0 && SteadyNow() > deadline;
}

int CPublisherChannel::Stop()
{
    // The thread is stopped before the pointers are cleared, and clearing them under the lock
    // waits out any handler still using them.
    const int result = CThreadBase::Stop();
    // The thread uses them only under the lock: once it is released here, it never will again.
    const std::lock_guard lock(m_ownerLock);
    m_pSink = nullptr;
    m_pInfo = nullptr;
    return result;
}

void CPublisherChannel::Notify(std::int32_t code)
{
    // The lock keeps Stop from clearing the sink between the check and the call.
    const std::lock_guard lock(m_ownerLock);
    if (m_pSink)
        m_pSink->OnNotify(code);
}

template <typename Body>
void CPublisherChannel::Guarded(Body&& body)
{
    // The exception is rethrown so the thread base still sees it; Notify has its own try so a
    // failure there cannot replace the original exception.
    try {
        body();
    } catch (...) {
        // The thread base logs the failure and ends the thread: from now on the channel answers
        // requests itself, and nobody waits for a close.
        m_bDead = true;
        try {
            Notify(PUBEVENT_CHANNEL_DEAD);
        } catch (...) {
        }
        throw;
    }
}

void CPublisherChannel::OnSendNext(std::int32_t, std::uint32_t attempt, std::uint32_t)
{
    Guarded([this, attempt] { SendNext(attempt); });
}

void CPublisherChannel::OnQueryServices(std::int32_t, std::uint32_t, std::uint32_t)
{
    Guarded([this] { QueryServices(); });
}

void CPublisherChannel::OnClose(std::int32_t, std::uint32_t, std::uint32_t)
{
    Guarded([this] {
        // Drops queued commands until DropQueuedMsg stops returning 1; the requests themselves
        // stay in m_queue.
        while (DropQueuedMsg() == 1) {
        }
        // What is sent after the close gets the usual time-outs again.
        m_closeDeadline = 0;
        m_bLogoutTimeGiven = false;
        Notify(PUBEVENT_CHANNEL_CLOSED);
        // The requests whose send was dropped (a player's that joined meanwhile among them) go out
        // once the close is reported.
        for (std::size_t left = m_queue.OutgoingCount(); left > 0; --left)
            PostThreadMsg(CHNLCMD_SEND, 0);
    });
}

void CPublisherChannel::SendNext(std::uint32_t attempt)
{
    std::unique_ptr<CVXNetMsg> msg = m_queue.PopOutgoing();
    // The queue can already be empty when an earlier command took this request, as after a close
    // re-posted commands.
    if (!msg)
        return;

    std::int32_t status = PUBINFO_STATUS_OK;
    bool moved = false;
    {
        const std::lock_guard lock(m_ownerLock);
        if (!m_pInfo)
            return; // stopped
        // The count first: a table read after it is of that count or newer, never older.
        const std::uint64_t moves = m_pInfo->GetMoveCount();
        // Only the publisher's own logins are checked against the current move count; other
        // requests are never refused here.
        moved = msg->IsOwnLogin() && msg->m_nMoveCount != moves;
        // The publisher's status is checked only when the address still has to be resolved; a
        // request that already has an address is sent regardless.
        if (!moved && msg->m_strAddress.isEmpty())
            status = m_pInfo->GetStatus();
        if (!moved && status == PUBINFO_STATUS_OK) {
            if (msg->m_strAddress.isEmpty()) {
                // Address and move count are fixed at the first resolve; a request sent again
                // keeps both.
                msg->m_strAddress = m_pInfo->GetServiceUrl(msg->m_strService);
                msg->m_nMoveCount = moves;
            }
            // A request made before the service table was loaded gets its name now too.
            if (msg->m_strServiceName.isEmpty())
                msg->m_strServiceName = m_pInfo->GetServiceName(msg->m_strService);
        }
    }

    if (moved) {
        RefuseMovedLogin(std::move(msg));
        return;
    }

    QString reply;
    bool posted = false;
    if (status != PUBINFO_STATUS_OK) {
        // A failed status queues a new capability fetch and answers with that status as the code.
        // The reply goes through the resend check below like any other.
        PostThreadMsg(CHNLCMD_QUERY_SERVICES);
        reply = BuildErrorReply(*msg, status, QString::fromUtf8(CHNL_NO_SERVICE_URL_TEXT));
        TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Failed to Send, Service URL not Found!");
    } else {
        // The session code goes only with requests of the same move count as the login that set
        // it; any other request is sent with an empty code.
        msg->m_strAuthenticCode = msg->m_nMoveCount == m_nCodeMoveCount ? m_strAuthenticCode : QString();
        QString envelope;
        msg->Encode(envelope);
        if (IsTraceLevelOn(TRACELVL_NETWORK))
            TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Send data, Count is %d \r\n %s", attempt + 1,
                           MaskTraceXml(envelope));
        if (!m_webClt.Post(msg->m_strAddress, envelope, reply)) {
            // A failed post may grant the logout its own time, and the error text is put in front
            // of whatever reply text the client returned.
            GiveLogoutItsTime();
            const QString error = m_webClt.GetErrorText();
            reply = BuildErrorReply(*msg, NETMSG_RC_HTTP_FAILED, error + reply);
            TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "%s", error);
        }
        posted = true;
    }
    if (posted && IsTraceLevelOn(TRACELVL_NETWORK))
        TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Recv data  \r\n %s", MaskTraceXml(reply));
    msg->Decode(reply);

    // Only the publisher's own login sets the session code, whatever its result.
    if (msg->IsOwnLogin()) {
        m_strAuthenticCode = msg->m_strAuthenticCode;
        m_nCodeMoveCount = msg->m_nMoveCount;
    }

    // A resend goes back to the outgoing queue with attempt + 1; since only attempts below
    // NETMSG_MAX_RESENDS are resent, a request is sent at most NETMSG_MAX_RESENDS + 1 times.
    if (IsResendCode(msg->m_nResultCode) && attempt < NETMSG_MAX_RESENDS) {
        m_queue.PushOutgoing(std::move(msg));
        PostThreadMsg(CHNLCMD_SEND, attempt + 1);
        TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "Send message again");
        return;
    }
    m_queue.PushCompleted(std::move(msg));
    Notify(PUBEVENT_REPLY);
}

QString CPublisherChannel::BuildErrorReply(CVXNetMsg& msg, std::int32_t code, const QString& description)
{
    QString envelope;
    // The request is encoded again and its head read from m_strHead; a head that does not parse is
    // left out of the reply.
    msg.Encode(envelope);
    QString reply = QString::fromLatin1(CHNL_ERROR_REPLY_START);
    if (const port::XmlDocument head = LoadXmlString(msg.m_strHead))
        reply += GetNodeXmlString(head.DocumentElement());
    reply += QStringLiteral("<result>");
    reply += port::Format(CHNL_ERROR_RESULT_FORMAT, code, CDataSafe(description));
    reply += QStringLiteral("</result></root>");
    return reply;
}

void CPublisherChannel::QueryServices()
{
    QString address;
    {
        // The address is copied under the lock, and the fetch runs outside it, so Stop is not held
        // up by the network.
        const std::lock_guard lock(m_ownerLock);
        if (!m_pInfo)
            return; // stopped
        address = m_pInfo->GetCapabilityUrl();
    }
    QString text;
    // A separate client with the same abort check, so a capability fetch also ends at a passed
    // close deadline.
    CWebClt webClt;
    webClt.SetAbortCheck([this] { return AbortRequested(); });
    const bool fetched = webClt.GetServiceString(address, text);
    if (!fetched)
        TraceCallLevel(TRACELVL_NETWORK, __FILE__, __LINE__, "%s", webClt.GetErrorText());
    {
        const std::lock_guard lock(m_ownerLock);
        // Stop may have cleared the information during the fetch; a failed fetch leaves the
        // information unchanged.
        if (!m_pInfo)
            return;
        if (fetched)
            m_pInfo->ParseCapability(text, address);
        // Read again after parsing, so the trace shows the address the information now holds.
        address = m_pInfo->GetCapabilityUrl();
    }
    if (IsTraceLevelOn(TRACELVL_SERVICES))
        TraceCallLevel(TRACELVL_SERVICES, __FILE__, __LINE__, "Services URL is %s \n%s \n", UrlForTrace(address),
                       MaskTraceXml(text));
}
