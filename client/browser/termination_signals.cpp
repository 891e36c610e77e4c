/*
 * Turns termination signals into a callback on the event loop by way of a pipe. The constructor
 * claims the global pipe slot, sets up the notifier and only then installs the handlers; the
 * destructor undoes this in reverse. The handler writes the signal's number, and OnReadable
 * empties the pipe and runs the callback.
 */
#include "client/browser/termination_signals.h"

#include "client/client_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qlclient {

namespace {

// The position in this list is also the index into m_previous, which has three places.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe, for the signal handler; -1 while no handler is installed.
std::atomic<int> g_signalPipe{-1};

extern "C" void OnTerminationSignal(int signal) {
    // The handler can interrupt code that is about to read errno, and write may change it.
    const int saved = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    int ends[2] = {-1, -1};
    // Non-blocking at both ends: a full pipe cannot hang the handler, and the loop in OnReadable
    // ends once the pipe is empty.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcClientApp) << "no clean end on SIGTERM: cannot make a pipe:" << strerror(errno);
        return;
    }
    m_readEnd = platform::UniqueFd(ends[0]);
    m_writeEnd = platform::UniqueFd(ends[1]);
    int expected = -1;
    // Only one instance can replace the -1. A second one returns without a notifier, so
    // Installed() is false and its destructor leaves the first one's handlers and pipe alone.
    if (!g_signalPipe.compare_exchange_strong(expected, m_writeEnd.Get())) {
        qCWarning(lcClientApp) << "no clean end on SIGTERM: another handler is in place";
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd.Get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::OnReadable);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &m_previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!Installed()) {
        return;
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current {};
        // Restored only while the handler is still this one; a disposition set later by other code
        // stays.
        if (sigaction(kSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == OnTerminationSignal) {
            sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    // Cleared before the members close the pipe, so a later handler call does not write to a
    // closed descriptor number.
    g_signalPipe.store(-1);
}

void TerminationSignals::OnReadable() {
    unsigned char byte = 0;
    bool received = false;
    // Signals that pile up before the event loop runs give one callback; the log names the last
    // one read.
    while (read(m_readEnd.Get(), &byte, 1) == 1) {
        received = true;
    }
    if (received) {
        qCInfo(lcClientApp) << "signal" << static_cast<int>(byte) << "received: ending the client";
        m_onSignal();
    }
}

void IgnoreTerminationSignals() {
    for (const int signal : kSignals) {
        std::signal(signal, SIG_IGN);
    }
}

}  // namespace qlclient
