/*
 * Carries a window-style message in one registered QEvent type. PostMessage queues a heap event
 * that Qt takes ownership of. SendMessage delivers a stack event at once and returns what the
 * receiver stored with SetResult.
 */
#include "port/PostedMessage.h"

namespace port {

QEvent::Type PostedMessage::EventType()
{
    // Registered once, on the first call, so every PostedMessage shares the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

PostedMessage::PostedMessage(std::uint32_t message, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload)
    : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam), m_payload(std::move(payload))
{
}

PostedMessage::~PostedMessage() = default;

void PostMessage(QObject* receiver, std::uint32_t message, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload)
{
    if (!receiver)
        return;
    QCoreApplication::postEvent(receiver, new PostedMessage(message, wParam, lParam, std::move(payload)));
}

LRESULT SendMessage(QObject* receiver, std::uint32_t message, WPARAM wParam, LPARAM lParam)
{
    if (!receiver)
        return 0;
    PostedMessage event(message, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.Result();
}

} // namespace port
