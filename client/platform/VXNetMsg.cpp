/*
 * Builds outgoing request envelopes from a message's fields, reads the parts of a reply back into
 * them, and keeps two locked queues that hand owned messages between threads. Encode and Decode go
 * through the XML helpers, and traces of text that does not parse pass through MaskTraceXml first.
 * Each queue has its own mutex, so pushes and pops on the outgoing side never wait on the
 * completed side.
 */
#include "client/platform/VXNetMsg.h"

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/platform/TraceMask.h"
#include "port/Format.h"

namespace {

// A TraceCall line of a masked text; nothing is masked without a trace log.
void TraceMasked(port::FormatText<QString> format, const QString& text)
{
    // The level check comes first so the masking work is skipped when no line would be written.
    if (IsTraceLevelOn(TRACELVL_ALWAYS_ON))
        TraceCall(__FILE__, __LINE__, format, MaskTraceXml(text));
}

template <typename T>
std::unique_ptr<T> PopFront(std::recursive_mutex& lock, std::deque<std::unique_ptr<T>>& list)
{
    // Held across the empty check and the pop so another thread's push or pop cannot land between
    // them.
    const std::lock_guard guard(lock);
    if (list.empty())
        return nullptr;
    std::unique_ptr<T> head = std::move(list.front());
    list.pop_front();
    return head;
}

} // namespace

CVXNetMsg& CVXNetMsg::CopyFrom(const CVXNetMsg& other)
{
    // The resend count survives the copy, so a message copied over keeps its own retry tally.
    const std::int32_t resendCount = m_nResendCount;
    *this = other;
    m_nResendCount = resendCount;
    return *this;
}

void CVXNetMsg::Encode(QString& envelope)
{
    // Each field is escaped before it goes into the head, so a command or code holding "<" or "&"
    // cannot break the envelope.
    m_strHead = port::Format(NETMSG_HEAD_FORMAT, port::XmlEscape(m_strServiceName), port::XmlEscape(m_strCommand),
                             port::XmlEscape(m_strAuthenticCode));

    // The body element written again, so no declaration of the body ever lands inside <root>.
    QString bodyPart;
    // A body that does not parse leaves bodyPart empty: the envelope is still built with the head
    // only, and the raw body is traced masked.
    const port::XmlDocument body = LoadXmlString(m_strBody);
    const port::XmlNode element = body ? body.DocumentElement() : port::XmlNode();
    if (element)
        bodyPart = GetNodeXmlString(element) + QStringLiteral("\r\n");
    else
        TraceMasked(NETMSG_BODY_ERROR_TRACE, m_strBody);

    // Declaration, root open, head, body and root close, in this order.
    envelope = QString::fromLatin1(NETMSG_XML_DECLARATION) + QString::fromLatin1(NETMSG_ROOT_OPEN) + m_strHead
        + bodyPart + QString::fromLatin1(NETMSG_ROOT_CLOSE);
}

void CVXNetMsg::Decode(const QString& reply)
{
    const port::XmlDocument doc = LoadXmlString(reply);
    // A reply that does not parse changes no field.
    if (!doc)
        return;
    m_strReply = GetNodeXmlString(doc);

    if (const port::XmlNode head = SelectSingleNode(u"/root/head", doc)) {
        m_strHead = GetNodeXmlString(head);
        GetXPathText(head, u"command", m_strReplyCommand);
        // The reply's authentication code replaces the one that was sent.
        GetXPathText(head, u"authenticcode", m_strAuthenticCode);
    } else {
        TraceMasked(NETMSG_HEAD_ERROR_TRACE, reply);
    }

    if (const port::XmlNode body = SelectSingleNode(u"/root/body", doc))
        m_strReplyBody = GetNodeXmlString(body);

    if (const port::XmlNode result = SelectSingleNode(u"/root/result", doc)) {
        m_strResult = GetNodeXmlString(result);
        // NETMSG_RC_NO_CODE marks a result element without a code.
        m_nResultCode = GetXPathInt(result, u"code", NETMSG_RC_NO_CODE);
        GetXPathText(result, u"description", m_strDescription);
    }
}

bool CVXNetMsg::IsOwnLogin() const
{
    // Receiver 0, an exact service name, and the login command in any case.
    return m_nReceiver == 0 && m_strService == QLatin1StringView(PUBL_SERVICE_LOGIN)
        && m_strCommand.compare(QLatin1StringView(PUBL_COMMAND_LOGIN), Qt::CaseInsensitive) == 0;
}

void CVXNetMsgQueue::PushOutgoing(std::unique_ptr<CVXNetMsg> msg)
{
    const std::lock_guard guard(m_outgoingLock);
    m_outgoing.push_back(std::move(msg));
}

void CVXNetMsgQueue::PushCompleted(std::unique_ptr<CVXNetMsg> msg)
{
    const std::lock_guard guard(m_completedLock);
    m_completed.push_back(std::move(msg));
}

std::unique_ptr<CVXNetMsg> CVXNetMsgQueue::PopOutgoing()
{
    return PopFront(m_outgoingLock, m_outgoing);
}

std::vector<std::unique_ptr<CVXNetMsg>> CVXNetMsgQueue::TakeOutgoing(
    const std::function<bool(const CVXNetMsg&)>& which)
{
    std::vector<std::unique_ptr<CVXNetMsg>> taken;
    const std::lock_guard guard(m_outgoingLock);
    // The predicate runs under the outgoing lock; messages it leaves keep their order, and the
    // taken ones keep theirs too.
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
        if (which(**it)) {
            taken.push_back(std::move(*it));
            it = m_outgoing.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::size_t CVXNetMsgQueue::OutgoingCount()
{
    const std::lock_guard guard(m_outgoingLock);
    return m_outgoing.size();
}

std::unique_ptr<CVXNetMsg> CVXNetMsgQueue::PopCompleted()
{
    return PopFront(m_completedLock, m_completed);
}

bool IsResendCode(std::int32_t code)
{
    // Both ranges include their ends.
    return (code >= NETMSG_RETRY_LOW && code <= NETMSG_RETRY_HIGH)
        || (code >= NETMSG_RETRY_LOCAL_LOW && code <= NETMSG_RETRY_LOCAL_HIGH);
}
