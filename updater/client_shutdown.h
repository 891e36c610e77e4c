// Ending the clients of the program folder before its files are replaced.
//
// Only this folder's clients are ended: processes whose program file is the folder's client
// program (the same file, or the same path for a client whose file was replaced while it ran). A
// client started from another folder, another program of the same name, or the program that a
// link named like the client points to, is left alone. Clients
// of other users are ended only when the updater runs as root (a folder shared by several users).
// Each client is asked first (SIGTERM) and given a grace period to close; one that is still running
// then is ended with SIGKILL. The wait never blocks the thread: it runs on the event loop.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/platform/process.h"
#include "common/program_folder/program_folder.h"

// The client's program file name in the program folder.
inline constexpr std::string_view kClientProgramName = program_folder::kClientProgram;

// At most this many clients are ended in one go.
inline constexpr std::size_t kMaxClientProcesses = 10240;

// The running clients of `folder`: processes running `folder`/`programName` (FindProcessesRunning)
// and, for the client program, its binary beside the starter (program_folder::kClientBinary),
// this user's, or everybody's when this process runs as root. None when that name is a symbolic
// link: the process a link points to is not this folder's client.
std::vector<platform::ProcessHandle> FindRunningClients(
    const std::filesystem::path& folder, std::string_view programName = kClientProgramName);

// One shutdown of a folder's clients. Create it, connect finished(), call Start() once.
class CClientShutdown : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kGracePeriod{5000};

    explicit CClientShutdown(std::filesystem::path folder, QObject* parent = nullptr,
                             std::string_view programName = kClientProgramName);

    // Asks every running client of the folder to end (SIGTERM) and returns at once. Clients still
    // running after `grace` are ended with SIGKILL. finished() follows (from the event loop, also
    // when no client runs) once each of them has ended or could not be signalled.
    void Start(std::chrono::milliseconds grace = kGracePeriod);

signals:
    // `asked` clients were found and asked to end; `forced` of them had to be killed.
    void finished(int asked, int forced);

private:
    void Poll();

    std::filesystem::path m_folder;
    std::string_view m_programName;
    std::vector<platform::ProcessHandle> m_clients;
    std::chrono::steady_clock::time_point m_deadline;
    QTimer m_timer;
    int m_nAsked = 0;
    int m_nForced = 0;
    bool m_bForced = false;
};
