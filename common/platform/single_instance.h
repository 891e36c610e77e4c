// One running copy of a program per user.
//
// The first copy holds an exclusive lock on a small lock file for as long as it runs and listens
// on a local socket; both names carry the given key and the user id. A later copy fails to take
// the lock, learns that it is not the first, and connects to the socket once so that the first
// copy hears about it. The first copy removes both files when it lets go. The kernel drops the
// lock of a copy that crashed, so a lock or socket file it left behind never blocks the next start
// (which takes the files over). The files live in a folder that only this user may change
// (PrivateRuntimeFolder), so another user can neither hold the lock nor put a file in its place.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Decides at once whether this is the first copy for `key`. The first copy starts listening
    // (secondInstanceStarted() is emitted from the event loop); a later copy notifies the first.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    bool IsFirst() const { return m_bFirst; }

    // Lets go of the lock and the socket, so that another copy started now is the first.
    void Release();

    // The socket name used for `key` (for tests and diagnostics); empty when there is no private
    // folder for it.
    static QString SocketPath(const QString& key);

    // The folder for the lock and the socket: owned by this user with no rights for anyone else
    // (a link is never taken): $XDG_RUNTIME_DIR, else /run/user/<uid>, else <temporary folder>/
    // ql-<uid>, made with mode 0700 when missing. A candidate that someone else made, or that
    // others may use, is passed over. Empty when none qualifies.
    static QString PrivateRuntimeFolder();

signals:
    // A later copy of the program was started (emitted in the first copy only).
    void secondInstanceStarted();

private:
    void Listen(const QString& socketPath);
    static void NotifyFirst(const QString& socketPath);

    bool m_bFirst = true;
    QByteArray m_lockPath;
    int m_lockFd = -1;
    QLocalServer* m_pServer = nullptr;
};

}  // namespace platform
