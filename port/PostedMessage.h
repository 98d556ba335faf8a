#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace port {

// Message numbers of the system are kept as WM_USER + n.
inline constexpr std::uint32_t WM_USER = 0x0400;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// What a message hands over beyond its two numbers; owned by the event, so by the receiver.
struct MessagePayload {
    virtual ~MessagePayload() = default;
};

template <typename T>
struct MessagePayloadOf final : MessagePayload {
    explicit MessagePayloadOf(T v) : value(std::move(v)) {}
    T value;
};

// One posted or sent window message: its number, wParam, lParam and an optional owned payload.
// All messages share one registered QEvent type; the receiver dispatches on Message().
class PostedMessage final : public QEvent {
public:
    static QEvent::Type EventType();

    PostedMessage(std::uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0,
                  std::unique_ptr<MessagePayload> payload = nullptr);
    ~PostedMessage() override;
    PostedMessage(const PostedMessage&) = delete;
    PostedMessage& operator=(const PostedMessage&) = delete;

    std::uint32_t Message() const { return m_message; }
    WPARAM WParam() const { return m_wParam; }
    LPARAM LParam() const { return m_lParam; }

    // The payload when it holds a T, else null. The receiver may move the value out.
    template <typename T>
    T* Payload() const
    {
        auto* p = dynamic_cast<MessagePayloadOf<T>*>(m_payload.get());
        return p ? &p->value : nullptr;
    }
    std::unique_ptr<MessagePayload> TakePayload() { return std::move(m_payload); }

    // The answer of a sent message (SendMessage's result).
    void SetResult(LRESULT result) { m_result = result; }
    LRESULT Result() const { return m_result; }

private:
    std::uint32_t m_message = 0;
    WPARAM m_wParam = 0;
    LPARAM m_lParam = 0;
    std::unique_ptr<MessagePayload> m_payload;
    LRESULT m_result = 0;
};

// Queues the message for the receiver's thread (PostMessage). Safe from any thread; if the
// receiver is gone before delivery, Qt deletes the event and with it the payload.
void PostMessage(QObject* receiver, std::uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0,
                 std::unique_ptr<MessagePayload> payload = nullptr);

template <typename T>
void PostMessageWith(QObject* receiver, std::uint32_t message, WPARAM wParam, T value)
{
    PostMessage(receiver, message, wParam, 0,
                std::make_unique<MessagePayloadOf<std::decay_t<T>>>(std::move(value)));
}

// Delivers the message at once on the calling thread (SendMessage); the receiver must live on it.
LRESULT SendMessage(QObject* receiver, std::uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);

} // namespace port
