#include "updater/client_shutdown.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "updater/updater_log.h"

namespace {

// How often the clients are looked at while they close.
constexpr std::chrono::milliseconds kPollInterval{50};
// How long killed clients may take to disappear before the shutdown gives up waiting for them.
constexpr std::chrono::milliseconds kKillWait{5000};

}  // namespace

std::vector<platform::ProcessHandle> FindRunningClients(const std::filesystem::path& folder,
                                                        std::string_view programName) {
    // Where the starter is the client program, the client itself runs as its binary beside it.
    std::vector<std::string> names{std::string(programName)};
    if (programName == kClientProgramName) {
        names.emplace_back(program_folder::kClientBinary);
    }
    std::vector<platform::ProcessHandle> clients;
    for (const std::string& name : names) {
        const std::filesystem::path program = folder / name;
        std::error_code error;
        if (std::filesystem::is_symlink(program, error)) {
            // Whatever the link points to is not this folder's client: nothing is ended for it.
            qCWarning(lcUpdaterApp) << "the client program is a symbolic link: no process is "
                                       "ended for it"
                                    << program.c_str();
            continue;
        }
        for (platform::ProcessHandle& client :
             platform::FindProcessesRunning(program, geteuid() == 0, kMaxClientProcesses)) {
            clients.push_back(std::move(client));
        }
    }
    return clients;
}

CClientShutdown::CClientShutdown(std::filesystem::path folder, QObject* parent,
                                 std::string_view programName)
    : QObject(parent), m_folder(std::move(folder)), m_programName(programName) {
    m_timer.setInterval(kPollInterval);
    connect(&m_timer, &QTimer::timeout, this, &CClientShutdown::Poll);
}

void CClientShutdown::Start(std::chrono::milliseconds grace) {
    for (platform::ProcessHandle& client : FindRunningClients(m_folder, m_programName)) {
        if (client.Terminate()) {
            qCInfo(lcUpdaterApp) << "asked the client" << client.Pid() << "to end";
            m_clients.push_back(std::move(client));
        } else {
            qCWarning(lcUpdaterApp) << "cannot signal the client" << client.Pid();
        }
    }
    m_nAsked = static_cast<int>(m_clients.size());
    m_deadline = std::chrono::steady_clock::now() + grace;
    m_timer.start();
    Poll();
}

void CClientShutdown::Poll() {
    std::erase_if(m_clients,
                  [](const platform::ProcessHandle& client) { return !client.IsRunning(); });
    const auto now = std::chrono::steady_clock::now();
    if (!m_clients.empty() && now >= m_deadline) {
        if (m_bForced) {
            qCWarning(lcUpdaterApp) << m_clients.size() << "killed clients have not ended";
            m_clients.clear();
        } else {
            // The grace period is over: the clients that are left are ended.
            for (const platform::ProcessHandle& client : m_clients) {
                qCWarning(lcUpdaterApp)
                    << "the client" << client.Pid() << "did not end in time: killing it";
                if (client.Kill()) {
                    ++m_nForced;
                }
            }
            m_bForced = true;
            m_deadline = now + kKillWait;
        }
    }
    if (m_clients.empty() && m_timer.isActive()) {
        m_timer.stop();
        // From the event loop, so that a caller connected after Start() hears it as well.
        QTimer::singleShot(0, this, [this] { emit finished(m_nAsked, m_nForced); });
    }
}
