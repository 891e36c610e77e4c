/*
 * Runs a Python script as a child process that plays the portal for tests, and lets the tests
 * steer and observe it. Construction starts the child through pipes and waits for the line that
 * reports its port; a failure is stored in m_error, not thrown. After that, both sides communicate
 * through a state folder: tests write JSON files and packages there, and read the request log back
 * from it. Nothing is cached on this side, so each query reads its file again. Stopping ends the
 * child with SIGTERM, and with SIGKILL if that takes too long.
 */
#include "tests/support/portal_process.h"

#include "common/portal/portal.h"
#include "tests/support/slowdown.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; start() passes it on so that the child inherits
// the test's environment.
extern char** environ;

namespace qltest {

namespace {

// Bounds of the normal build (stretched by Bound()): a start of the interpreter on a busy machine,
// and the end after SIGTERM.
constexpr int kStartWaitMs = 30000;
// Once this has passed, stop() turns to SIGKILL.
constexpr int kStopWaitMs = 15000;
// Pause between two checks for the child's end. It also counts as the time waited, so 15000 / 10
// gives 1500 rounds before any stretching.
constexpr int kPollMs = 10;

// Closes a file descriptor once.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // Marks the descriptor as gone, so a second call cannot close an unrelated file that has
        // been given the same number.
        fd = -1;
    }
}

// Pipe ends that close themselves unless released.
struct Pipe {
    // Index 0 is the read end and index 1 the write end, as pipe2 fills them.
    int fds[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps these descriptors out of the child, except for the copies made by
        // dup2. Otherwise the child would hold the write end of its own stdin and never see it
        // close.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            fds[0] = fds[1] = -1;
        }
    }
    ~Pipe() {
        closeFd(fds[0]);
        closeFd(fds[1]);
    }
    bool ok() const { return fds[0] >= 0; }
    // Hands one end over to the caller, who must close it; the destructor then finds -1 and leaves
    // it alone.
    int release(int end) {
        const int fd = fds[end];
        fds[end] = -1;
        return fd;
    }
    // A copy would close the same two descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// Reads one line from fd, waiting at most timeoutMs in total.
std::optional<QByteArray> readLine(int fd, int timeoutMs) {
    QByteArray line;
    // One deadline covers the whole line, so a writer that trickles out bytes cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The size limit ends the loop for output without a newline; what has been read by then is
    // returned as the line.
    while (!line.endsWith('\n') && line.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // A signal only interrupted the wait: go round again, with the remaining time worked out
        // afresh.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char c = 0;
        // Reading byte by byte means nothing after the newline is taken from the pipe.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the write end was closed, as when the child exits early. A partial line
        // is dropped.
        if (n <= 0) {
            return std::nullopt;
        }
        line.append(c);
    }
    return line.trimmed();
}

// Reaps the child if it has ended; true when it has.
bool reaped(pid_t pid, int& status) {
    pid_t r = 0;
    do {
        // WNOHANG makes this return 0 at once while the child is still running.
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD means there is no such child left to wait for, so waiting longer would be pointless.
    return r == pid || (r < 0 && errno == ECHILD);
}

// Collects the values from all Cookie headers, in order and with repeats. "a=1; b; a=2" gives 1
// and 2 for the name "a". A part without "=" counts as a value with an empty name, so "b" is found
// under "".
QStringList cookieValues(const QList<QPair<QString, QString>>& headers, const QString& name) {
    QStringList values;
    for (const auto& [header, value] : headers) {
        if (header.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QString& rawPart : value.split(QLatin1Char(';'))) {
            const QString part = rawPart.trimmed();
            if (part.isEmpty()) {
                continue;
            }
            // Only the first "=" separates, so "t=x=y" has the value "x=y".
            const qsizetype eq = part.indexOf(QLatin1Char('='));
            const QString cookieName = eq < 0 ? QString() : part.left(eq).trimmed();
            const QString cookieValue = eq < 0 ? part : part.mid(eq + 1).trimmed();
            if (cookieName == name) {
                values.append(cookieValue);
            }
        }
    }
    return values;
}

}  // namespace

// Checks the condition about every 20 ms until it holds or the stretched timeout has passed. The
// condition can run many times, so it should be cheap and repeatable.
bool RunEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + Bound(std::chrono::milliseconds(timeoutMs));
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, in case the condition became true since the check at the top of the
            // loop.
            return condition();
        }
        QCoreApplication* app = QCoreApplication::instance();
        // On the application's thread a plain sleep would hold up the timers and sockets the
        // condition may depend on, so a short event loop runs instead. Other threads, or a program
        // without an application, just sleep.
        if (app != nullptr && QThread::currentThread() == app->thread()) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

// --- PortalRequest ---------------------------------------------------------------------------

QString PortalRequest::header(const QString& name) const {
    // The first match wins. A header that is absent and one that is empty both give an empty
    // string; hasHeader() tells them apart.
    for (const auto& [header, value] : headers) {
        if (header.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool PortalRequest::hasHeader(const QString& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QStringList PortalRequest::cookies(const QString& name) const {
    return cookieValues(headers, name);
}

QString PortalRequest::pathOnly() const {
    // "/a/b?x=1" gives "/a/b"; a path without "?" comes back whole.
    return path.section(QLatin1Char('?'), 0, 0);
}

// Returns nothing when the name is absent, but an empty string when it stands without a value.
// With "?a&b=%20c", "a" gives "" and "b" gives " c".
std::optional<QString> PortalRequest::query(const QString& name) const {
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        return std::nullopt;
    }
    for (const QString& part : path.mid(mark + 1).split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? part : part.left(eq);
        // Names are decoded before comparing. Percent decoding leaves "+" as it is, so it does not
        // become a space.
        if (QUrl::fromPercentEncoding(key.toUtf8()) == name) {
            return QUrl::fromPercentEncoding(eq < 0 ? QByteArray() : part.mid(eq + 1).toUtf8());
        }
    }
    return std::nullopt;
}

// --- PortalProcess: life --------------------------------------------------------------------

PortalProcess::PortalProcess() : m_tempDir(std::in_place) {
    if (!m_tempDir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary state folder");
        return;
    }
    // A subfolder that is not created here; the functions that write state make it when needed.
    m_stateDir = m_tempDir->path() + QStringLiteral("/state");
    start();
}

// The path is made absolute so that it keeps its meaning if the working directory changes. No
// temporary folder is created in this case, so the state folder stays after the object is gone.
PortalProcess::PortalProcess(const QString& stateDir) : m_stateDir(QDir(stateDir).absolutePath()) {
    start();
}

PortalProcess::~PortalProcess() {
    stop();
}

// The host names come from the portal code itself, so the script is started with the same names
// that code uses.
QString PortalProcess::primaryHost() {
    return QString::fromStdString(portal::PrimaryHost());
}

QString PortalProcess::secondaryHost() {
    return QString::fromStdString(portal::SecondaryHost());
}

QString PortalProcess::primaryWwwHost() {
    return QString::fromStdString(portal::PrimaryWwwHost());
}

QString PortalProcess::secondaryWwwHost() {
    return QString::fromStdString(portal::SecondaryWwwHost());
}

// The port is the one the child reported, so the address is only useful after a successful start.
QString PortalProcess::proxyUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString PortalProcess::logPath() const {
    return statePath(QStringLiteral("requests.log"));
}

// Spawns the script and waits for its port. Every failure leaves a message in m_error and returns;
// once the child exists, a failure also stops it.
void PortalProcess::start() {
    Pipe input;
    Pipe output;
    if (!input.ok() || !output.ok()) {
        m_error = QStringLiteral("cannot create pipes");
        return;
    }
    const QByteArray script = QByteArrayLiteral(QL_PORTAL_SCRIPT);
    // These byte arrays must stay alive until the spawn call, because the argument list holds bare
    // pointers into them.
    const QByteArray state = QFile::encodeName(m_stateDir);
    const QByteArray primary = primaryHost().toUtf8();
    const QByteArray secondary = secondaryHost().toUtf8();
    const char* python = QL_PYTHON;
    // Port 0 leaves the choice of a free port to the other side, which is why the port has to be
    // read back below. The closing null pointer marks the end of the arguments.
    std::vector<const char*> args = {python,
                                     script.constData(),
                                     "--port",
                                     "0",
                                     "--state",
                                     state.constData(),
                                     "--primary-host",
                                     primary.constData(),
                                     "--secondary-host",
                                     secondary.constData(),
                                     "--watch-stdin",
                                     nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These run in the child. The copies made by dup2 lose close-on-exec and so survive the start
    // of Python; stderr is not redirected and stays shared with the test.
    posix_spawn_file_actions_adddup2(&actions, input.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
    // The child starts with no blocked signals and default stop signals, whatever the test does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the signal mask and the default set prepared above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // Looks the interpreter up in PATH if its name has no slash. The error comes back as the
    // result, not in errno, hence strerror(spawned) below.
    const int spawned = ::posix_spawnp(&pid, python, &actions, &attributes,
                                       const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        m_error =
            QStringLiteral("cannot start %1: %2")
                .arg(QString::fromLocal8Bit(python), QString::fromLocal8Bit(::strerror(spawned)));
        return;
    }
    // Stored before anything else can fail, so that stop() can end the child from here on.
    m_pid = pid;
    closeFd(input.fds[0]);
    // With the parent's copy closed, the child holds the write end, so its early death shows as
    // end of input at once instead of using up the whole start time.
    closeFd(output.fds[1]);
    // Kept open for as long as the child should run. If the test program dies, the system closes
    // it and the child's stdin reaches its end.
    m_stdinFd = input.release(1);

    const std::optional<QByteArray> line = readLine(output.fds[0], BoundMs(kStartWaitMs));
    bool ok = false;
    // "PORT 45123" gives 45123. With no line or another prefix, ok stays false, so the single
    // check below covers those cases too.
    const int port = line && line->startsWith("PORT ") ? line->mid(5).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) {
        m_error = QStringLiteral("the portal did not report its port (got \"%1\")")
                      .arg(QString::fromUtf8(line.value_or(QByteArray())));
        stop();
        return;
    }
    m_port = static_cast<quint16>(port);
}

// Ends the child and returns true only if it exited by itself with status 0. A child killed by a
// signal, or no child at all, gives false. Calling it again is harmless, because m_pid is reset.
bool PortalProcess::stop() {
    if (m_pid <= 0) {
        closeFd(m_stdinFd);
        return false;
    }
    int status = 0;
    // The child may have ended already; then no signal is sent, as its process number could belong
    // to another process by now.
    bool ended = reaped(m_pid, status);
    if (!ended) {
        ::kill(m_pid, SIGTERM);
        // A plain wait: stop() runs in destructors, where processing events is not welcome.
        for (int waited = 0; !ended && waited < BoundMs(kStopWaitMs); waited += kPollMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            ended = reaped(m_pid, status);
        }
    }
    // The status is only looked at once the child has been reaped.
    bool clean = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        // SIGKILL cannot be ignored, so this wait has no time limit; it keeps the child from
        // staying behind as a zombie.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        clean = false;
    }
    m_pid = -1;
    // Closed only after the child has ended, so that SIGTERM and not the end of its input is what
    // stops it.
    closeFd(m_stdinFd);
    return clean;
}

// --- State folder ------------------------------------------------------------------------------

QString PortalProcess::statePath(const QString& name) const {
    return m_stateDir + QLatin1Char('/') + name;
}

// A missing file, broken JSON and JSON that is not an object all give an empty object, so the
// functions that update a file can start from nothing.
QJsonObject PortalProcess::readStateObject(const QString& name) const {
    QFile file(statePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

void PortalProcess::writeStateObject(const QString& name, const QJsonObject& object) const {
    QDir().mkpath(m_stateDir);
    // QSaveFile writes to a temporary file and puts it in place on commit, so the running child
    // never reads a half-written one.
    QSaveFile file(statePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson());
        file.commit();
    }
}

// Takes raw bytes and not an object, so a test can also store an answer that is not valid JSON.
void PortalProcess::writeVersion(const QByteArray& bytes) const {
    QDir().mkpath(m_stateDir);
    QSaveFile file(statePath(QStringLiteral("version.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

QByteArray PortalProcess::versionAnswer(const QString& num, const QString& path, int size,
                                        const QString& force, const QString& explain) {
    const QJsonObject entry{{QStringLiteral("num"), num},
                            {QStringLiteral("explain"), explain},
                            {QStringLiteral("path"), path},
                            {QStringLiteral("size"), size},
                            {QStringLiteral("force"), force}};
    // The single entry is wrapped in an array, and the state is fixed at 1.
    const QJsonObject answer{{QStringLiteral("state"), 1},
                             {QStringLiteral("data"), QJsonArray{entry}}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// Replaces the named section as a whole and keeps the other sections. To change one value inside a
// section, read it first, as forceBindingAnswer() does.
void PortalProcess::setOptions(const QString& section, const QJsonObject& options) const {
    QJsonObject all = readStateObject(QStringLiteral("options.json"));
    all.insert(section, options);
    writeStateObject(QStringLiteral("options.json"), all);
}

void PortalProcess::forceBindingAnswer(const QString& answer, const QString& op) const {
    QJsonObject binding =
        readStateObject(QStringLiteral("options.json")).value(QStringLiteral("binding")).toObject();
    // Without an operation the answer goes into the one general field. With one, it joins the map
    // under "answers", so calls for two operations leave both in place.
    if (op.isEmpty()) {
        binding.insert(QStringLiteral("answer"), answer);
    } else {
        QJsonObject answers = binding.value(QStringLiteral("answers")).toObject();
        answers.insert(op, answer);
        binding.insert(QStringLiteral("answers"), answers);
    }
    setOptions(QStringLiteral("binding"), binding);
}

QString PortalProcess::packagePath(const QString& name) const {
    return statePath(QStringLiteral("packages/") + name);
}

// The name goes into the address as it is, so characters that need escaping must be escaped by the
// caller.
QString PortalProcess::packageUrl(const QString& name) {
    return QStringLiteral("http://") + primaryWwwHost() + QStringLiteral("/download/") + name;
}

void PortalProcess::putPackage(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(statePath(QStringLiteral("packages")));
    QSaveFile file(packagePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

bool PortalProcess::putPackageFile(const QString& name, const QString& sourcePath) const {
    QDir().mkpath(statePath(QStringLiteral("packages")));
    // QFile::copy refuses to overwrite, so an earlier package of that name has to go first.
    QFile::remove(packagePath(name));
    return QFile::copy(sourcePath, packagePath(name));
}

void PortalProcess::addMember(const QString& user, const QString& password, bool vip) const {
    QJsonObject file = readStateObject(QStringLiteral("members.json"));
    QJsonArray members;
    // Copies every member except one with the same user name, so adding a user again replaces the
    // old password and vip flag.
    for (const QJsonValue& member : file.value(QStringLiteral("members")).toArray()) {
        if (member.toObject().value(QStringLiteral("user")).toString() != user) {
            members.append(member);
        }
    }
    members.append(QJsonObject{{QStringLiteral("user"), user},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("vip"), vip}});
    file.insert(QStringLiteral("members"), members);
    writeStateObject(QStringLiteral("members.json"), file);
}

QString PortalProcess::addSession(const QString& member, const QString& bareHost) const {
    // There are 32 characters, so each of the 24 picks adds 5 bits, 120 in all; a clash between
    // two sessions is not a practical concern.
    static const QString kLetters = QStringLiteral("abcdefghijklmnopqrstuvwxyz012345");
    QString sid;
    for (int i = 0; i < 24; ++i) {
        sid.append(kLetters.at(QRandomGenerator::global()->bounded(kLetters.size())));
    }
    QJsonObject file = readStateObject(QStringLiteral("sessions.json"));
    QJsonObject sessions = file.value(QStringLiteral("sessions")).toObject();
    sessions.insert(sid, QJsonObject{{QStringLiteral("member"), member},
                                     {QStringLiteral("site"), bareHost},
                                     {QStringLiteral("time"),
                                      QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    file.insert(QStringLiteral("sessions"), sessions);
    writeStateObject(QStringLiteral("sessions.json"), file);
    return sid;
}

void PortalProcess::bindClient(const QString& member, const QString& uuid) const {
    QJsonObject file = readStateObject(QStringLiteral("bindings.json"));
    QJsonArray bindings = file.value(QStringLiteral("bindings")).toArray();
    // Appends without looking for an equal entry: binding the same pair twice leaves two entries,
    // and isBound() is content with either.
    bindings.append(QJsonObject{
        {QStringLiteral("member"), member},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    file.insert(QStringLiteral("bindings"), bindings);
    writeStateObject(QStringLiteral("bindings.json"), file);
}

bool PortalProcess::isBound(const QString& member, const QString& uuid) const {
    // Read from the file on each call, so changes made to it since the last call are seen.
    const QJsonArray bindings = readStateObject(QStringLiteral("bindings.json"))
                                    .value(QStringLiteral("bindings"))
                                    .toArray();
    for (const QJsonValue& value : bindings) {
        const QJsonObject binding = value.toObject();
        if (binding.value(QStringLiteral("member")).toString() == member &&
            binding.value(QStringLiteral("uuid")).toString() == uuid) {
            return true;
        }
    }
    return false;
}

// --- Request log ---------------------------------------------------------------------------------

QStringList PortalProcess::rangesAsked(const QString& path) const {
    QStringList ranges;
    for (const PortalRequest& request : requests()) {
        if (request.pathOnly() == path) {
            // A request without a Range header adds an empty string, so the list has one entry per
            // request for the path, in log order.
            ranges << request.header(QStringLiteral("Range"));
        }
    }
    return ranges;
}

// Reads the whole log, which holds one JSON object per line, oldest first as far as lines are
// appended. A log that cannot be opened counts as no requests.
QList<PortalRequest> PortalProcess::requests() const {
    QList<PortalRequest> result;
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty()) {
            continue;  // blank, or a line still being written
        }
        PortalRequest request;
        request.time = entry.value(QStringLiteral("time")).toString();
        request.method = entry.value(QStringLiteral("method")).toString();
        request.url = entry.value(QStringLiteral("url")).toString();
        request.host = entry.value(QStringLiteral("host")).toString();
        request.path = entry.value(QStringLiteral("path")).toString();
        request.version = entry.value(QStringLiteral("version")).toString();
        request.body = entry.value(QStringLiteral("body")).toString().toUtf8();
        // Headers are stored as pairs in a list, which keeps their order and any repeated names.
        for (const QJsonValue& pair : entry.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray nameValue = pair.toArray();
            request.headers.append({nameValue.at(0).toString(), nameValue.at(1).toString()});
        }
        result.append(request);
    }
    return result;
}

// Looks through the whole log on every round, so a request made before the call can match as well;
// call clearRequests() first to rule that out. On timeout the result is empty.
std::optional<PortalRequest> PortalProcess::waitForRequest(
    const std::function<bool(const PortalRequest&)>& match, int timeoutMs) const {
    std::optional<PortalRequest> found;
    RunEventsUntil(
        [&] {
            for (const PortalRequest& request : requests()) {
                if (match(request)) {
                    // The first match in log order is kept; the result of RunEventsUntil can be
                    // ignored, because this variable already tells whether one was found.
                    found = request;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void PortalProcess::clearRequests() const {
    QFile file(logPath());
    // Opening with Truncate empties the log where it stands; closing it is all that remains to do.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.close();
    }
}

}  // namespace qltest
