#pragma once

// The stand-in portal (tools/portal/portal.py) as a child process of a test.
//
// PortalProcess starts the portal on a free loopback port over a state folder (a fresh temporary
// folder unless one is given), lets the test shape that folder (version answer, binding answers,
// packages, members, sessions, bindings) and reads back the requests the portal received. The
// programs under test reach the portal as their HTTP proxy: set http_proxy to proxyUrl().
//
// The destructor stops the portal (SIGTERM, then SIGKILL after a bounded wait). The portal also
// ends by itself when the test process goes away, because its standard input closes.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>
#include <functional>
#include <optional>

namespace qltest {

// Waits until the condition holds or the time is up (timeoutMs, a bound of the normal build,
// stretched by this build's slowdown: slowdown.h); returns the condition's last value. On the
// thread of a running QCoreApplication it keeps processing events while it waits.
bool RunEventsUntil(const std::function<bool()>& condition, int timeoutMs);

// One request as the portal logged it.
struct PortalRequest {
    QString time;
    QString method;
    QString url;   // absolute: "http://<primary www host>/ashx/GetVersion.ashx"
    QString host;  // lower case, without port
    QString path;  // with the query: "/ashx/ClientHWHandler.ashx?ran=0.1&op=HW_STATE&uuid=..."
    QString version;
    QList<QPair<QString, QString>> headers;  // in the order received
    QByteArray body;

    // First header of that name (any letter case); empty when there is none.
    QString header(const QString& name) const;
    bool hasHeader(const QString& name) const;
    // Values of the named cookie in all Cookie headers, in order. A part without "=" is a cookie
    // with an empty name.
    QStringList cookies(const QString& name) const;
    // The path without its query.
    QString pathOnly() const;
    // A query parameter, split at the first "=" (so the value may hold "="), percent-decoded;
    // nullopt when absent.
    std::optional<QString> query(const QString& name) const;
};

class PortalProcess {
public:
    static constexpr int kDefaultWaitMs = 30000;

    // Starts the portal over a new temporary state folder (removed again by the destructor).
    PortalProcess();
    // Starts the portal over the given state folder (created when missing, kept afterwards).
    explicit PortalProcess(const QString& stateDir);
    ~PortalProcess();

    PortalProcess(const PortalProcess&) = delete;
    PortalProcess& operator=(const PortalProcess&) = delete;

    // Whether the portal started and has not been stopped; errorString() says why not.
    bool isRunning() const { return m_pid > 0; }
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString proxyUrl() const;  // "http://127.0.0.1:PORT"
    QString stateDir() const { return m_stateDir; }
    QString logPath() const;

    // The build-time hosts the portal serves (common/portal): the bare hosts and their www hosts.
    static QString primaryHost();
    static QString secondaryHost();
    static QString primaryWwwHost();
    static QString secondaryWwwHost();

    // Stops the portal: SIGTERM, a bounded wait, then SIGKILL. True when it ended cleanly.
    bool stop();

    // --- Version service -------------------------------------------------------------------
    // The version service answers with exactly these bytes - except that entries naming a
    // package of the portal get its signature (tools/portal/README.md).
    void writeVersion(const QByteArray& bytes) const;
    // A well-formed version answer with one entry.
    static QByteArray versionAnswer(const QString& num, const QString& path, int size = 0,
                                    const QString& force = QStringLiteral("0"),
                                    const QString& explain = QString());

    // --- Options (options.json) ------------------------------------------------------------
    // Replaces one section: "version", "download" (status, content_type, delay_ms, chunk,
    // pause_ms, chunked, length, cut_after, flip_byte_at, ignore_range), "signature" (mode: good,
    // bad, missing, other-key) or "binding" (answer, answers, delay_ms, status).
    void setOptions(const QString& section, const QJsonObject& options) const;
    // Forces the binding service's answer for one operation, or for every one when op is empty.
    void forceBindingAnswer(const QString& answer, const QString& op = QString()) const;
    void clearBindingAnswers() const { setOptions(QStringLiteral("binding"), {}); }

    // --- Packages ---------------------------------------------------------------------------
    void putPackage(const QString& name, const QByteArray& bytes) const;
    bool putPackageFile(const QString& name, const QString& sourcePath) const;
    QString packagePath(const QString& name) const;
    // "http://<primary www host>/download/<name>"
    static QString packageUrl(const QString& name);

    // --- Members, sessions, bindings ----------------------------------------------------------
    void addMember(const QString& user, const QString& password, bool vip) const;
    // A live session of the member on the site of the given bare host, as a login would make;
    // returns the session id for the ASP.NET_SessionId cookie.
    QString addSession(const QString& member, const QString& bareHost = primaryHost()) const;
    void bindClient(const QString& member, const QString& uuid) const;
    bool isBound(const QString& member, const QString& uuid) const;

    // --- Request log ------------------------------------------------------------------------
    QList<PortalRequest> requests() const;
    // The Range header of each logged request for `path` (without its query), in order; empty
    // for a request without one.
    QStringList rangesAsked(const QString& path) const;
    // Waits (bounded as RunEventsUntil) until a logged request matches; processes events while it
    // waits.
    std::optional<PortalRequest> waitForRequest(
        const std::function<bool(const PortalRequest&)>& match,
        int timeoutMs = kDefaultWaitMs) const;
    void clearRequests() const;

private:
    void start();
    QString statePath(const QString& name) const;
    QJsonObject readStateObject(const QString& name) const;
    void writeStateObject(const QString& name, const QJsonObject& object) const;

    std::optional<QTemporaryDir> m_tempDir;
    QString m_stateDir;
    QString m_error;
    pid_t m_pid = -1;
    int m_stdinFd = -1;
    quint16 m_port = 0;
};

}  // namespace qltest
