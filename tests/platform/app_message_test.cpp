// Application messages: payload ownership on every path, sending across threads, stale handles.
#include "common/platform/app_message.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTestMessage = platform::kAppMessageBase + 100;

// Counts how many payloads are alive.
struct Payload {
    // A copy made by the implicit copy constructor would not be counted but would still lower
    // `alive` when destroyed. Payloads are therefore moved around only inside a `unique_ptr`.
    explicit Payload(std::string t) : text(std::move(t)) { ++alive; }
    ~Payload() { --alive; }
    std::string text;
    // Atomic because a sender thread creates payloads while the test thread reads the count or
    // destroys them.
    static inline std::atomic<int> alive = 0;
};

// Records the messages it handles, on the thread it lives in.
class Receiver : public QObject {
public:
    struct Seen {
        int message;
        std::string text;
        qintptr lParam;
        bool onOwnThread;
    };
    std::vector<Seen> seen;

protected:
    void customEvent(QEvent* event) override {
        auto* message = static_cast<platform::AppMessage*>(event);
        // The typed getter returns null when the payload is missing or has another type. The
        // pointer is only borrowed, so the text is copied into `seen` before the message is
        // destroyed.
        const Payload* payload = message->Payload<Payload>();
        seen.push_back({message->Message(), payload ? payload->text : std::string("<none>"),
                        message->LParam(), QThread::currentThread() == thread()});
    }
};

class AppMessageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so both must live as long as the
        // application does; statics give them that lifetime.
        static int argc = 1;
        static char name[] = "app_message_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // Runs after the locals of the test body are gone, so payloads still held by a living receiver
    // or message have been released by then.
    void TearDown() override { EXPECT_EQ(Payload::alive, 0) << "a payload leaked"; }
};

TEST_F(AppMessageTest, PostedMessageArrivesLaterWithItsPayloadAndFreesIt) {
    Receiver receiver;
    platform::PostAppMessage(&receiver, kTestMessage, std::make_unique<Payload>("hello"), 7);
    EXPECT_TRUE(receiver.seen.empty()) << "posting returns before the handler runs";
    EXPECT_EQ(Payload::alive, 1);
    // Delivers the queued event on this thread. Qt deletes a posted event after delivery, and the
    // payload goes with it.
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.seen.size(), 1u);
    EXPECT_EQ(receiver.seen[0].message, kTestMessage);
    EXPECT_EQ(receiver.seen[0].text, "hello");
    EXPECT_EQ(receiver.seen[0].lParam, 7);
}

TEST_F(AppMessageTest, PayloadOfAnotherTypeIsNotHandedOut) {
    platform::AppMessage message(kTestMessage, std::make_unique<int>(5));
    EXPECT_EQ(message.Payload<Payload>(), nullptr);
    ASSERT_NE(message.Payload<int>(), nullptr);
    // Taking moves ownership out of the message: the temporary pointer frees the int at the end of
    // this statement, and the next lookup finds nothing.
    EXPECT_EQ(*message.TakePayload<int>(), 5);
    EXPECT_EQ(message.Payload<int>(), nullptr);
}

TEST_F(AppMessageTest, PayloadIsFreedWhenTheReceiverGoesFirst) {
    auto receiver = std::make_unique<Receiver>();
    platform::PostAppMessage(receiver.get(), kTestMessage, std::make_unique<Payload>("lost"));
    // The QObject destructor discards events still queued for the object, so the payload is freed
    // without being handled.
    receiver.reset();
    EXPECT_EQ(Payload::alive, 0);
}

TEST_F(AppMessageTest, SendOnTheReceiversThreadIsHandledBeforeItReturns) {
    Receiver receiver;
    // No event loop runs here, so the message can only have been handled by a direct call inside
    // the send.
    platform::SendAppMessage(&receiver, kTestMessage, std::make_unique<Payload>("now"), 1);
    ASSERT_EQ(receiver.seen.size(), 1u);
    EXPECT_EQ(receiver.seen[0].text, "now");
    EXPECT_EQ(Payload::alive, 0);
}

TEST_F(AppMessageTest, SendFromAnotherThreadWaitsForTheReceiversThread) {
    Receiver receiver;
    std::atomic<bool> returned = false;
    std::thread sender([&] {
        platform::SendAppMessage(&receiver, kTestMessage, std::make_unique<Payload>("worker"), 2);
        returned = true;
    });
    // The sender cannot return before this thread handles the message.
    for (int i = 0; i < 20; ++i) {
        // This thread handles no events during the 20 rounds of 2 ms, so a send that failed to
        // wait would show up within about 40 ms.
        EXPECT_FALSE(returned);
        QThread::msleep(2);
    }
    // Events must be handled before the join: the sender waits for this thread, and joining first
    // would block both for good.
    while (!returned) {
        QCoreApplication::processEvents();
    }
    sender.join();
    ASSERT_EQ(receiver.seen.size(), 1u);
    EXPECT_EQ(receiver.seen[0].text, "worker");
    EXPECT_TRUE(receiver.seen[0].onOwnThread);
}

TEST_F(AppMessageTest, StaleTargetRefusesMessagesAndFreesThem) {
    auto receiver = std::make_unique<Receiver>();
    auto owner = std::make_unique<platform::MessageTargetOwner>(receiver.get());
    const platform::MessageTarget target = owner->Target();
    EXPECT_TRUE(target.IsValid());
    EXPECT_TRUE(target.Post(kTestMessage, std::make_unique<Payload>("first")));
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver->seen.size(), 1u);

    // The owner goes before the receiver, so the target is already invalid when the object dies.
    // `target` itself outlives both.
    owner.reset();
    receiver.reset();
    EXPECT_FALSE(target.IsValid());
    EXPECT_FALSE(target.Post(kTestMessage, std::make_unique<Payload>("late")));
    // A refused call has still taken over its message, so it must free the payload; TearDown
    // counts that.
    EXPECT_FALSE(target.Send(std::make_unique<platform::AppMessage>(
        kTestMessage, std::make_unique<Payload>("late too"))));
    EXPECT_FALSE(platform::MessageTarget().Post(kTestMessage));
}

TEST_F(AppMessageTest, SenderOnAnotherThreadIsReleasedWhenTheReceiverIsDestroyed) {
    auto receiver = std::make_unique<Receiver>();
    platform::MessageTargetOwner owner(receiver.get());
    const platform::MessageTarget target = owner.Target();
    std::atomic<bool> returned = false;
    std::thread sender([&] {
        target.Send(std::make_unique<platform::AppMessage>(kTestMessage,
                                                           std::make_unique<Payload>("never")));
        returned = true;
    });
    while (Payload::alive == 0) {
        QThread::msleep(1);  // until the message is queued
    }
    // Invalidating first turns away new messages; destroying the receiver then releases a sender
    // already waiting. Joining before that would hang, because this thread never handles events.
    owner.Invalidate();
    receiver.reset();  // drops the queued message
    sender.join();
    EXPECT_TRUE(returned);
}

}  // namespace
