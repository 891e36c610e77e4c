/*
 * Delivers Qt events to a receiver, either queued or waited for. A sender waiting on another
 * thread shares a Completion with its message, and the message's destructor finishes it, so the
 * wait ends whether the event was handled or dropped. MessageTarget reaches the receiver through
 * shared state under a mutex; once MessageTargetOwner clears the pointer there, Post and Send
 * return false.
 */
#include "common/platform/app_message.h"

#include <QThread>

#include <condition_variable>

namespace platform {

// Lets a sender on another thread wait until the message it queued is gone: handled and deleted,
// or deleted unhandled together with its receiver.
struct AppMessage::Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    void Finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return finished; });
    }
};

AppMessage::~AppMessage() {
    if (m_completion) {
        m_completion->Finish();
    }
}

void PostAppMessage(QObject* receiver, std::unique_ptr<AppMessage> message) {
    if (receiver) {
        // The event queue takes ownership here and deletes the event after delivery.
        QCoreApplication::postEvent(receiver, message.release());
    }
}

void SendAppMessage(QObject* receiver, std::unique_ptr<AppMessage> message) {
    if (!receiver) {
        return;
    }
    // Queueing and waiting here would block the very thread that has to deliver the event.
    // sendEvent takes no ownership, so the message is deleted on return.
    if (receiver->thread() == QThread::currentThread()) {
        QCoreApplication::sendEvent(receiver, message.get());
        return;
    }
    // The sender keeps its own reference, since the message may be gone before Wait starts; the
    // finished flag then lets Wait return at once.
    auto completion = std::make_shared<AppMessage::Completion>();
    message->m_completion = completion;
    QCoreApplication::postEvent(receiver, message.release());
    completion->Wait();
}

bool MessageTarget::IsValid() const {
    if (!m_state) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->receiver != nullptr;
}

bool MessageTarget::Post(std::unique_ptr<AppMessage> message) const {
    if (!m_state) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver) {
        return false;
    }
    PostAppMessage(m_state->receiver, std::move(message));
    return true;
}

bool MessageTarget::Send(std::unique_ptr<AppMessage> message) const {
    if (!m_state) {
        return false;
    }
    QObject* receiver = nullptr;
    {
        // This lock's scope ends before the sendEvent below, so the handler can take the mutex
        // itself, for instance by posting to the same target.
        std::unique_lock lock(m_state->mutex);
        receiver = m_state->receiver;
        if (!receiver) {
            return false;
        }
        if (receiver->thread() != QThread::currentThread()) {
            // Queue under the lock (the receiver cannot go away meanwhile), wait without it.
            auto completion = std::make_shared<AppMessage::Completion>();
            message->m_completion = completion;
            QCoreApplication::postEvent(receiver, message.release());
            lock.unlock();
            completion->Wait();
            return true;
        }
    }
    // On the receiver's own thread nobody else can destroy it while its handler runs.
    QCoreApplication::sendEvent(receiver, message.get());
    return true;
}

MessageTargetOwner::MessageTargetOwner(QObject* receiver)
    : m_state(std::make_shared<MessageTarget::State>()) {
    m_state->receiver = receiver;
}

MessageTargetOwner::~MessageTargetOwner() {
    Invalidate();
}

void MessageTargetOwner::Invalidate() {
    std::lock_guard lock(m_state->mutex);
    m_state->receiver = nullptr;
}

}  // namespace platform
