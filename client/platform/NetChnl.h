#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QString>

#include "client/core/ThreadBase.h"
#include "client/platform/VXNetMsg.h"
#include "client/platform/WebClt.h"
#include "port/HResult.h"

class CPublisherInfo;

// The owner of a channel. OnNotify is called on the channel's thread (or, once the thread has
// ended, on the thread that sends or closes) and must only hand the event over to the UI thread:
// PUBEVENT_REPLY (a reply waits in the completed list), PUBEVENT_CHANNEL_CLOSED (the channel
// processed its close) or PUBEVENT_CHANNEL_DEAD (its thread ended on a failure).
class INetNotify {
public:
    virtual HRESULT OnNotify(std::int32_t code) = 0;

protected:
    virtual ~INetNotify() = default;
};

// The network thread of one publisher: sends its requests in queue order, sends failed ones
// again, answers locally when a request cannot be sent, keeps the session code of the
// publisher's login and fetches the capability document into the publisher's information.
// Created with std::make_shared and held by a std::shared_ptr.
class CPublisherChannel final : public CThreadBase {
public:
    // info must stay until Stop returns.
    explicit CPublisherChannel(CPublisherInfo* info);
    ~CPublisherChannel() override;

    // Starts the thread, keeps the sink and queues the first capability fetch; 0, or -1 when the
    // thread cannot start. The sink and the information are used until Stop returns.
    int Start(INetNotify* sink);
    // CThreadBase::Stop; whether the thread ended or was given up, it reaches neither the sink nor
    // the information afterwards (a thread given up still finishes its handler).
    int Stop();
    // Numbers the request (unless it is a copy re-sent after a new login), queues it and asks
    // the thread to send; returns the request's number. A dead channel answers it at once with
    // NETMSG_RC_HTTP_FAILED.
    std::int32_t Send(std::unique_ptr<CVXNetMsg> msg);
    // True once the thread ended on a failure (PUBEVENT_CHANNEL_DEAD).
    bool IsDead() const { return m_bDead.load(); }
    // A dead channel: every request still waiting is answered as Send answers them (UI thread,
    // after PUBEVENT_CHANNEL_DEAD).
    void FailOutgoing();
    // Queues a new capability fetch.
    void RefreshServices();
    // The publisher moved to another capability address (UI thread): each of its own logins asked
    // for before is answered at once as not sent, its password out of the request. A login the
    // thread has taken already is refused the same way when it comes to be sent.
    void WithdrawMovedLogins();
    // Queues the close: commands queued behind it are dropped, then the sink hears
    // PUBEVENT_CHANNEL_CLOSED, and the requests whose send was dropped are sent after it. Until the
    // close is processed, a request in progress and each one queued before it end after
    // CHNL_CLOSE_REQUEST_TIMEOUT at the latest; once that time ended a request, the next one
    // (the logout queued before the close) gets CHNL_CLOSE_LOGOUT_TIMEOUT of its own. The thread keeps running (later requests are
    // served) until the channel is destroyed.
    void Close();
    // The oldest completed request, or null (UI thread).
    std::unique_ptr<CVXNetMsg> PopCompleted();

    // The reply the channel decodes in place of a service's when a request cannot be sent: the
    // request's own head (encoded again) and a result with code and description. The description
    // sits in CDATA with one blank either side; a "]]>" in it is split, so the reply always parses.
    static QString BuildErrorReply(CVXNetMsg& msg, std::int32_t code, const QString& description);

    static const St_ThreadMsgMap* GetThisMessageMap();

protected:
    const St_ThreadMsgMap* GetThreadMessageMap() const override;

private:
    void OnSendNext(std::int32_t id, std::uint32_t attempt, std::uint32_t param2);
    void OnQueryServices(std::int32_t id, std::uint32_t param1, std::uint32_t param2);
    void OnClose(std::int32_t id, std::uint32_t param1, std::uint32_t param2);

    void SendNext(std::uint32_t attempt);
    void QueryServices();
    // A handler that ends the thread by an exception tells the owner the channel is closed.
    template <typename Body>
    void Guarded(Body&& body);
    void Notify(std::int32_t code);
    bool AbortRequested() const;
    // After a failed post: when the close's time ended it, the next request gets its own time, once.
    void GiveLogoutItsTime();
    // A local failure reply in place of the service's, in the completed list.
    void AnswerLocally(std::unique_ptr<CVXNetMsg> msg, std::int32_t code, const QString& description);
    // A login of an earlier move count: answered without being sent, its body gone.
    void RefuseMovedLogin(std::unique_ptr<CVXNetMsg> msg);

    CWebClt m_webClt;
    CVXNetMsgQueue m_queue;
    // Guards the owner's two pointers: held while the thread uses them, both null after Stop.
    std::mutex m_ownerLock;
    INetNotify* m_pSink = nullptr;
    CPublisherInfo* m_pInfo = nullptr;
    // Channel thread only: the code of the last own login and the move count it was asked under;
    // it goes only with requests of that count.
    QString m_strAuthenticCode;
    std::uint64_t m_nCodeMoveCount = 0;
    std::atomic<bool> m_bDead{false};
    // Steady-clock time after which requests give up; 0 until Close.
    std::atomic<std::int64_t> m_closeDeadline{0};
    bool m_bLogoutTimeGiven = false; // channel thread only; until the close is processed
};

// Advances counter by one and returns it as the next message number; a sum below NETMSG_ID_BASE
// (compared as unsigned, after the range wraps) becomes NETMSG_ID_BASE.
std::int32_t NextNetMsgId(std::uint32_t& counter);
