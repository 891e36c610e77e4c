#include "common/platform/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

constexpr int kNotifyWaitMs = 1000;
// A copy that ends removes its lock file; a later copy that locked the removed file tries again
// with the one now at the path, this many times.
constexpr int kLockAttempts = 3;

// True when `folder` is a folder (not a link to one) that belongs to this user and that no one else
// may enter or change.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && IsPrivateFolder(runtime)) {
        return QString::fromLocal8Bit(runtime);
    }
    const std::string userRuntime = "/run/user/" + std::to_string(geteuid());
    if (IsPrivateFolder(userRuntime)) {
        return QString::fromStdString(userRuntime);
    }
    // A folder of our own in the temporary folder. Someone else may have made one of that name
    // first: then it is not ours (or not private) and is passed over.
    const char* temp = std::getenv("TMPDIR");
    const std::string base = temp != nullptr && *temp == '/' ? temp : "/tmp";
    const std::string own = base + "/ql-" + std::to_string(geteuid());
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return IsPrivateFolder(own) ? QString::fromStdString(own) : QString();
}

QString SingleInstance::SocketPath(const QString& key) {
    const QString folder = PrivateRuntimeFolder();
    if (folder.isEmpty()) {
        return {};
    }
    QString name = key;
    for (QChar& c : name) {
        if (c == u'/' || c.unicode() < 0x20) {
            c = u'_';
        }
    }
    return folder + QStringLiteral("/ql-%1-").arg(geteuid()) + name;
}

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent) {
    const QString socketPath = SocketPath(key);
    if (socketPath.isEmpty()) {
        // No private folder for the lock: better two copies than none.
        return;
    }
    m_lockPath = (socketPath + QStringLiteral(".lock")).toLocal8Bit();
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        m_lockFd = open(m_lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            break;
        }
        if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            close(m_lockFd);
            m_lockFd = -1;
            m_bFirst = false;
            NotifyFirst(socketPath);
            return;
        }
        // The lock counts only on the file that is still at the path (not on one that a copy
        // removed as it ended, between our open and our lock).
        struct stat held {};
        struct stat current {};
        if (fstat(m_lockFd, &held) == 0 && stat(m_lockPath.constData(), &current) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
            break;
        }
        close(m_lockFd);
        m_lockFd = -1;
    }
    // First copy (also when the lock file cannot be made at all: better two copies than none).
    Listen(socketPath);
}

SingleInstance::~SingleInstance() {
    Release();
}

void SingleInstance::Release() {
    if (m_pServer != nullptr) {
        m_pServer->close();  // also removes the socket file
        delete m_pServer;
        m_pServer = nullptr;
    }
    if (m_lockFd >= 0) {
        // Removed while it is still locked, so that no other copy takes a lock on it meanwhile.
        unlink(m_lockPath.constData());
        close(m_lockFd);  // drops the lock
        m_lockFd = -1;
    }
}

void SingleInstance::Listen(const QString& socketPath) {
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_pServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_pServer->nextPendingConnection()) {
            peer->disconnectFromServer();
            peer->deleteLater();
            emit secondInstanceStarted();
        }
    });
    // We hold the lock, so a socket file that is already there was left by a copy that ended.
    QLocalServer::removeServer(socketPath);
    m_pServer->listen(socketPath);
}

void SingleInstance::NotifyFirst(const QString& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(kNotifyWaitMs)) {
        socket.disconnectFromServer();
    }
}

}  // namespace platform
