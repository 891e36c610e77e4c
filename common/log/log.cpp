#include "common/log/log.h"

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "common/platform/unique_fd.h"
#include "common/program_folder/program_folder.h"

namespace qlog {
namespace {

namespace fs = std::filesystem;

// The log file of the process. A message handler is a plain function, so what it writes to lives
// here, for the whole process, guarded by its mutex.
//
// The updater may run as root, and anybody who may write the logs folder may put something at the
// log's path: the folder and the file are opened without following a link, the file without
// waiting (a FIFO without a reader would block the open for ever), and only a regular file is
// written. Anything else leaves the program without its log file, which it says once on standard
// error.
class LogFileWriter {
public:
    void SetFile(fs::path file) {
        const std::lock_guard lock(m_mutex);
        m_fd.Close();
        m_folderFd.Close();
        m_file = std::move(file);
        m_bReported = false;
    }

    void Append(std::string_view line) {
        const std::lock_guard lock(m_mutex);
        if (m_file.empty() || (!m_fd.Valid() && !OpenLocked())) {
            return;
        }
        if (m_size > 0 && m_size + line.size() > kMaxLogBytes) {
            RotateLocked();
            if (!m_fd.Valid() && !OpenLocked()) {
                return;
            }
        }
        if (platform::WriteAll(m_fd.Get(), line)) {
            m_size += line.size();
        }
    }

private:
    std::string FileName() const { return m_file.filename().string(); }

    bool OpenLocked() {
        if (!m_folderFd.Valid()) {
            std::error_code error;
            fs::create_directories(m_file.parent_path(), error);
            m_folderFd = platform::UniqueFd(::open(
                m_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!m_folderFd.Valid()) {
                const int cause = errno;
                ReportLocked(m_file.parent_path().string(),
                             cause == ENOTDIR || cause == ELOOP
                                 ? "not a folder (a link or a file)"
                                 : std::generic_category().message(cause));
                return false;
            }
        }
        // Nothing but a regular file is opened: a device or FIFO is not even touched.
        struct stat info {};
        if (::fstatat(m_folderFd.Get(), FileName().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(info.st_mode)) {
            ReportLocked(m_file.string(), NotARegularFile(info.st_mode));
            return false;
        }
        m_fd = platform::UniqueFd(::openat(
            m_folderFd.Get(), FileName().c_str(),
            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
        if (!m_fd.Valid()) {
            const int cause = errno;
            ReportLocked(m_file.string(), cause == ELOOP || cause == ENXIO
                                              ? "not a regular file (a link, FIFO or device)"
                                              : std::generic_category().message(cause));
            return false;
        }
        // It may have been swapped between the look and the open.
        if (::fstat(m_fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            m_fd.Close();
            ReportLocked(m_file.string(), NotARegularFile(info.st_mode));
            return false;
        }
        m_size = static_cast<std::size_t>(info.st_size);
        return true;
    }

    static std::string NotARegularFile(mode_t mode) {
        const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                           : S_ISDIR(mode)  ? "a folder"
                           : S_ISLNK(mode)  ? "a symbolic link"
                           : S_ISSOCK(mode) ? "a socket"
                                            : "a device";
        return std::string("not a regular file (") + kind + ")";
    }

    // <program>.log.1 becomes .2, <program>.log becomes .1; the oldest is dropped. Renames never
    // follow a link.
    void RotateLocked() {
        m_fd.Close();
        const std::string base = FileName();
        for (int index = kKeptOldLogs; index > 1; --index) {
            const std::string older = base + "." + std::to_string(index);
            const std::string newer = base + "." + std::to_string(index - 1);
            ::renameat(m_folderFd.Get(), newer.c_str(), m_folderFd.Get(), older.c_str());
        }
        ::renameat(m_folderFd.Get(), base.c_str(), m_folderFd.Get(), (base + ".1").c_str());
        m_size = 0;
    }

    // Said once on standard error, so that a missing log file does not go unnoticed.
    void ReportLocked(const std::string& path, const std::string& cause) {
        if (m_bReported) {
            return;
        }
        m_bReported = true;
        const std::string line =
            "log: cannot write " + path + ": " + cause + "; going on without the log file\n";
        platform::WriteAll(STDERR_FILENO, line);
    }

    std::mutex m_mutex;
    fs::path m_file;
    platform::UniqueFd m_folderFd;
    platform::UniqueFd m_fd;
    std::size_t m_size = 0;
    bool m_bReported = false;
};

LogFileWriter& Writer() {
    // Never destroyed: workers may still log while the process exits.
    static LogFileWriter& writer = *new LogFileWriter();
    return writer;
}

const char* LevelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "critical";
        case QtFatalMsg:
            return "fatal";
    }
    return "message";
}

void WriteMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
    line += LevelName(type);
    line += ' ';
    line += context.category != nullptr ? context.category : "default";
    line += ": ";
    line += message.toUtf8();
    line += '\n';
    const std::string_view bytes(line.constData(), static_cast<std::size_t>(line.size()));
    platform::WriteAll(STDERR_FILENO, bytes);
    Writer().Append(bytes);
}

QLoggingCategory::CategoryFilter g_previousFilter = nullptr;  // set once by Install

bool DebugWanted() {
    return qEnvironmentVariable("QL_LOG").compare(QLatin1String("debug"), Qt::CaseInsensitive) == 0;
}

// Runs the filter that was in place (which applies the filter rules), then turns on the debug
// messages of the programs' own categories when QL_LOG=debug asks for them.
void FilterCategory(QLoggingCategory* category) {
    if (g_previousFilter != nullptr) {
        g_previousFilter(category);
    }
    static const bool debug = DebugWanted();
    if (debug && std::strncmp(category->categoryName(), "ql.", 3) == 0) {
        category->setEnabled(QtDebugMsg, true);
    }
}

}  // namespace

fs::path LogFile(const std::string& programName, const fs::path& programFolder) {
    return programFolder / program_folder::kLogFolder / (programName + ".log");
}

void Install(const std::string& programName, const fs::path& programFolder) {
    Writer().SetFile(LogFile(programName, programFolder));
    static const bool installed = [] {
        qInstallMessageHandler(WriteMessage);
        g_previousFilter = QLoggingCategory::installFilter(FilterCategory);
        return true;
    }();
    static_cast<void>(installed);
}

QString ShortSecret(QStringView secret) {
    constexpr qsizetype kShown = 4;
    constexpr qsizetype kHiddenUpTo = 8;
    const QString shown = secret.size() > kHiddenUpTo ? secret.left(kShown).toString() : QString();
    return shown + QStringLiteral("…(%1 characters)").arg(secret.size());
}

}  // namespace qlog
