#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "client/platform/PlatformConst.h"

// One request to a publisher's web service and its decoded reply. Made on the UI thread, handed
// to the channel (which numbers, sends and decodes it) and taken back on the UI thread.
class CVXNetMsg final {
public:
    CVXNetMsg() = default;

    // Every field of other except the resend count; returns this message.
    CVXNetMsg& CopyFrom(const CVXNetMsg& other);

    // The request envelope (declared gb2312, written as UTF-16 text). The head values are written
    // as character data; the body is parsed and written again, and left out when it does not parse.
    // The head written is kept in m_strHead.
    void Encode(QString& envelope);
    // Reads a reply envelope. Text that does not parse changes nothing; the request's address,
    // service name and command never change (the head's command lands in m_strReplyCommand).
    void Decode(const QString& reply);
    // The publisher's own login (no player gets its reply): its reply sets the session code.
    bool IsOwnLogin() const;

    std::int32_t m_nID = 0;
    // The registration serial of the player that gets the reply; 0 for the publisher's own requests.
    std::uint64_t m_nReceiver = 0;
    QString m_strAddress;
    QString m_strServiceName; // "requestURL" of the head
    QString m_strService; // key in the service table
    QString m_strCommand;
    QString m_strReplyCommand; // the command the reply's head names, if any
    QString m_strAuthenticCode;
    std::int32_t m_nResultCode = NETMSG_RC_NO_CODE;
    QString m_strDescription;
    QString m_strBody;
    QString m_strReplyBody;
    QString m_strHead;
    QString m_strResult;
    QString m_strReply;
    std::int32_t m_nResendCount = 0;
    // The publisher's move count (CPublisherInfo::GetMoveCount) of the capability document its
    // address comes from, or under which its login was asked for.
    std::uint64_t m_nMoveCount = 0;
};

// The channel's two lists: messages waiting to be sent and messages whose reply is ready, each
// first in first out under its own lock. The queue owns the messages it holds.
class CVXNetMsgQueue final {
public:
    CVXNetMsgQueue() = default;
    CVXNetMsgQueue(const CVXNetMsgQueue&) = delete;
    CVXNetMsgQueue& operator=(const CVXNetMsgQueue&) = delete;

    void PushOutgoing(std::unique_ptr<CVXNetMsg> msg);
    void PushCompleted(std::unique_ptr<CVXNetMsg> msg);
    // The head of the list, or null when it is empty.
    std::unique_ptr<CVXNetMsg> PopOutgoing();
    std::unique_ptr<CVXNetMsg> PopCompleted();
    // Takes every waiting message that which picks out of the outgoing list, in order.
    std::vector<std::unique_ptr<CVXNetMsg>> TakeOutgoing(const std::function<bool(const CVXNetMsg&)>& which);
    std::size_t OutgoingCount();

private:
    std::recursive_mutex m_outgoingLock;
    std::deque<std::unique_ptr<CVXNetMsg>> m_outgoing;
    std::recursive_mutex m_completedLock;
    std::deque<std::unique_ptr<CVXNetMsg>> m_completed;
};

// True for the result codes the channel sends again: 400..600 and -100..-1.
bool IsResendCode(std::int32_t code);
