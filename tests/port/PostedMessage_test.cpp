// labels: core
#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include "port/PostedMessage.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The payload post uses this message number and the second post uses one higher, so the receiver
// can tell them apart by number.
constexpr std::uint32_t WM_TEST_DONE = port::WM_USER + 7;

// Counts live payloads so a lost or doubly freed one shows.
struct Tracked {
    // The counter is atomic because payloads are made on the sender thread and freed on the main
    // thread.
    static inline std::atomic<int> alive{0};
    explicit Tracked(std::string t) : text(std::move(t)) { ++alive; }
    // A moved-from object is still destroyed, so the move constructor counts up too. This keeps
    // alive at zero once every object is gone.
    Tracked(Tracked&& other) noexcept : text(std::move(other.text)) { ++alive; }
    // Copying is deleted, so a payload can only move into and out of a message, never be
    // duplicated.
    Tracked(const Tracked&) = delete;
    ~Tracked() { --alive; }
    std::string text;
};

class Receiver final : public QObject {
public:
    struct Seen {
        std::uint32_t message;
        port::WPARAM wParam;
        std::string text;
    };
    std::vector<Seen> seen;

protected:
    bool event(QEvent* e) override
    {
        // Every event other than a posted message goes to QObject::event, so Qt's own events on
        // this object are still handled.
        if (e->type() != port::PostedMessage::EventType())
            return QObject::event(e);
        auto* msg = static_cast<port::PostedMessage*>(e);
        // Payload<T> gives a pointer to a payload of type T, or null for a message posted without
        // one, which is why both null checks are needed.
        auto* payload = msg->Payload<std::unique_ptr<Tracked>>();
        seen.push_back({msg->Message(), msg->WParam(), payload && *payload ? (*payload)->text : std::string()});
        // The result is wParam + lParam, so the SendMessage call with 5 and 6 later expects 11.
        msg->SetResult(static_cast<port::LRESULT>(msg->WParam() + msg->LParam()));
        return true;
    }
};

// QCoreApplication keeps references to argc and argv, so they live at namespace scope to outlast
// the application object.
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

TEST(PostedMessage, PayloadPostedFromAnotherThreadReachesTheReceiverAndIsFreedOnce)
{
    QCoreApplication app(argc, argv);
    Receiver receiver;
    std::thread sender([&] {
        // The unique_ptr is moved into the message. The payload then lives in the queue until the
        // receiver handles the message.
        port::PostMessageWith(&receiver, WM_TEST_DONE, 42, std::make_unique<Tracked>("issue.zqn"));
        port::PostMessage(&receiver, WM_TEST_DONE + 1, 1);
    });
    // Joining first puts both messages in the queue before any event processing, so one
    // processEvents call delivers them.
    sender.join();
    // Exactly one Tracked exists after posting: the payload was moved along, not copied.
    EXPECT_EQ(Tracked::alive, 1);
    // This delivers the queued posted events to the receiver on this, the main, thread.
    QCoreApplication::processEvents();

    ASSERT_EQ(receiver.seen.size(), 2u);
    EXPECT_EQ(receiver.seen[0].message, WM_TEST_DONE);
    EXPECT_EQ(receiver.seen[0].wParam, 42u);
    EXPECT_EQ(receiver.seen[0].text, "issue.zqn");
    EXPECT_EQ(receiver.seen[1].message, WM_TEST_DONE + 1);
    EXPECT_EQ(receiver.seen[1].text, "");
    // Delivering the message also freed its payload.
    EXPECT_EQ(Tracked::alive, 0);

    // A receiver that goes away first takes its pending payloads with it.
    auto gone = std::make_unique<Receiver>();
    // The message is queued for an object that is destroyed before the queue is processed.
    port::PostMessageWith(gone.get(), WM_TEST_DONE, 0, std::make_unique<Tracked>("never read"));
    gone.reset();
    // Qt drops posted events whose target was deleted. An alive count of 0 shows the payload was
    // freed with the dropped message.
    QCoreApplication::processEvents();
    EXPECT_EQ(Tracked::alive, 0);

    // SendMessage delivers at once and returns the receiver's answer.
    EXPECT_EQ(port::SendMessage(&receiver, WM_TEST_DONE, 5, 6), 11);
    // The sent message is recorded like a posted one, as a third entry.
    EXPECT_EQ(receiver.seen.size(), 3u);
}

} // namespace
