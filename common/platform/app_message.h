// Application messages between threads and windows.
//
// A message is a QEvent whose type is the message number (0x8000 + n; these numbers lie in Qt's
// user event range). It carries an optional payload that it owns (wParam, a std::unique_ptr of any
// type) and an integer (lParam). The payload is freed with the event on every path: after the
// handler ran, or when the receiver is gone before the event was delivered.
//
// - PostAppMessage queues the message for the receiver's thread and returns at once.
// - SendAppMessage hands the message to the receiver and returns after it was handled: directly
//   on the receiver's thread, otherwise by queueing it and waiting until the receiver's thread has
//   handled (or, when the receiver is destroyed meanwhile, dropped) it. The receiver's thread must
//   never wait for the sending thread.
//
// Worker threads do not hold a pointer to a window that may be destroyed under them; they hold a
// MessageTarget, a copyable handle that goes stale when the window's MessageTargetOwner is
// destroyed. Posting to a stale handle does nothing and returns false.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <memory>
#include <mutex>

namespace platform {

// The first application message number.
inline constexpr int kAppMessageBase = 0x8000;

class AppMessage : public QEvent {
public:
    explicit AppMessage(int message, qintptr lParam = 0)
        : QEvent(static_cast<QEvent::Type>(message)), m_lParam(lParam) {}

    template <class T>
    AppMessage(int message, std::unique_ptr<T> wParam, qintptr lParam = 0)
        : AppMessage(message, lParam) {
        if (wParam) {
            m_payload = std::make_unique<PayloadOf<T>>(std::move(wParam));
        }
    }

    ~AppMessage() override;
    AppMessage(const AppMessage&) = delete;
    AppMessage& operator=(const AppMessage&) = delete;

    int Message() const { return static_cast<int>(type()); }
    qintptr LParam() const { return m_lParam; }

    // The payload when there is one of type T, else null. The message keeps owning it.
    template <class T>
    T* Payload() const {
        auto* holder = dynamic_cast<PayloadOf<T>*>(m_payload.get());
        return holder ? holder->value.get() : nullptr;
    }

    // Takes the payload out of the message when it is of type T, else returns null.
    template <class T>
    std::unique_ptr<T> TakePayload() {
        auto* holder = dynamic_cast<PayloadOf<T>*>(m_payload.get());
        return holder ? std::move(holder->value) : nullptr;
    }

private:
    friend void SendAppMessage(QObject* receiver, std::unique_ptr<AppMessage> message);
    friend class MessageTarget;

    struct PayloadBase {
        virtual ~PayloadBase() = default;
    };
    template <class T>
    struct PayloadOf : PayloadBase {
        explicit PayloadOf(std::unique_ptr<T> v) : value(std::move(v)) {}
        std::unique_ptr<T> value;
    };
    struct Completion;

    std::unique_ptr<PayloadBase> m_payload;
    qintptr m_lParam;
    std::shared_ptr<Completion> m_completion;  // set while a sender waits for this message
};

// Queues `message` for `receiver`, which must be alive at this moment.
void PostAppMessage(QObject* receiver, std::unique_ptr<AppMessage> message);

// Delivers `message` to `receiver` (alive at this moment) and returns once it was handled, or
// dropped because the receiver was destroyed first.
void SendAppMessage(QObject* receiver, std::unique_ptr<AppMessage> message);

template <class T>
void PostAppMessage(QObject* receiver, int message, std::unique_ptr<T> wParam, qintptr lParam = 0) {
    PostAppMessage(receiver, std::make_unique<AppMessage>(message, std::move(wParam), lParam));
}

inline void PostAppMessage(QObject* receiver, int message, qintptr lParam = 0) {
    PostAppMessage(receiver, std::make_unique<AppMessage>(message, lParam));
}

template <class T>
void SendAppMessage(QObject* receiver, int message, std::unique_ptr<T> wParam, qintptr lParam = 0) {
    SendAppMessage(receiver, std::make_unique<AppMessage>(message, std::move(wParam), lParam));
}

// A handle to a window for threads that may outlive it.
class MessageTarget {
public:
    MessageTarget() = default;

    // False for a null handle and once the window's owner is gone.
    bool IsValid() const;

    // Posts to the window; false (and the message freed) when the handle is stale.
    bool Post(std::unique_ptr<AppMessage> message) const;

    // Sends to the window and waits as SendAppMessage does; false (and the message freed) when
    // the handle is stale.
    bool Send(std::unique_ptr<AppMessage> message) const;

    template <class T>
    bool Post(int message, std::unique_ptr<T> wParam, qintptr lParam = 0) const {
        return Post(std::make_unique<AppMessage>(message, std::move(wParam), lParam));
    }
    bool Post(int message, qintptr lParam = 0) const {
        return Post(std::make_unique<AppMessage>(message, lParam));
    }

private:
    friend class MessageTargetOwner;
    struct State {
        std::mutex mutex;
        QObject* receiver = nullptr;
    };
    explicit MessageTarget(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

// Owned by a window: gives out its MessageTarget handles and makes them stale when destroyed (or
// on Invalidate, which a window calls first thing in its destructor).
class MessageTargetOwner {
public:
    explicit MessageTargetOwner(QObject* receiver);
    ~MessageTargetOwner();
    MessageTargetOwner(const MessageTargetOwner&) = delete;
    MessageTargetOwner& operator=(const MessageTargetOwner&) = delete;

    MessageTarget Target() const { return MessageTarget(m_state); }
    void Invalidate();

private:
    std::shared_ptr<MessageTarget::State> m_state;
};

}  // namespace platform
