// Ending the client cleanly when the system asks it to end.
//
// SIGTERM (a logout, a system shutdown, `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP (its
// terminal closed) would otherwise end the process on the spot: the browser's cookies written
// since the last flush would be lost and the site data of this run left on disk. While a
// TerminationSignals exists, each of them runs `onSignal` on the event loop instead (the handler
// only writes a byte into a pipe that the event loop watches); the previous dispositions come
// back when it goes, unless something else was put in their place meanwhile. One at a time per
// process: the handler's pipe is the one piece of global state here, as a signal handler can
// reach nothing else.
#pragma once

#include "common/platform/unique_fd.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

namespace qlclient {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the handlers are in place.
    bool Installed() const { return m_notifier != nullptr; }

private:
    void OnReadable();

    std::function<void()> m_onSignal;
    platform::UniqueFd m_readEnd;
    platform::UniqueFd m_writeEnd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[3] = {};
};

// The client is ending on its own: from here on SIGTERM, SIGINT and SIGHUP change nothing, so
// that the runtime writes its cookies and the site data is removed whole (the updater, for one,
// asks the clients of its folder to end while a client that started it is ending).
void IgnoreTerminationSignals();

}  // namespace qlclient
