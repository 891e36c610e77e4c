#include "updater/package_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "updater/posix_file.h"

using platform::Failure;
using platform::FailureKind;
using updater_detail::PathBytes;

// The signature check of the part file, fed on a thread of its own: it reads the bytes the
// writer reports (Written) from the file, just behind it, while the writer goes on.
class CPackageData::CBackgroundHash {
public:
    CBackgroundHash(int fd, signing::SignatureCheck check) : m_fd(fd), m_check(std::move(check)) {
        Begin();
    }
    ~CBackgroundHash() { End(); }
    CBackgroundHash(const CBackgroundHash&) = delete;
    CBackgroundHash& operator=(const CBackgroundHash&) = delete;

    // The file holds `count` bytes now.
    void Written(std::uint64_t count) {
        {
            const std::lock_guard lock(m_mutex);
            m_nWritten = count;
        }
        m_wake.notify_one();
    }
    // The file was emptied: the hash starts over.
    void Restart() {
        End();
        m_check.Restart();
        m_bReadFailed = false;
        m_nWritten = 0;
        Begin();
    }
    // Waits until the check was fed `count` bytes; false when it cannot be (the file could not be
    // read back, or a stop was requested on `stop`).
    bool Finish(std::uint64_t count, const std::stop_token& stop) {
        {
            const std::lock_guard lock(m_mutex);
            m_nWritten = count;
            m_bFinish = true;
        }
        m_wake.notify_one();
        const std::stop_callback stopped(stop, [this] {
            {
                const std::lock_guard lock(m_mutex);
                m_bStop = true;
            }
            m_wake.notify_one();
        });
        End();
        return !m_bReadFailed && !stop.stop_requested() && m_check.Count() == count;
    }
    // The check, when its thread has ended (after Finish) and read every byte; nothing otherwise.
    std::optional<signing::SignatureCheck> Take() {
        if (m_thread.joinable() || m_bReadFailed) {
            return std::nullopt;
        }
        return std::move(m_check);
    }

private:
    void Begin() {
        m_bStop = false;
        m_bFinish = false;
        m_thread = std::thread([this] { Run(); });
    }
    void End() {
        {
            const std::lock_guard lock(m_mutex);
            m_bStop = m_bStop || !m_bFinish;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void Run() {
        constexpr std::size_t kReadBytes = 1024 * 1024;
        std::vector<char> buffer(kReadBytes);
        for (;;) {
            std::uint64_t written = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock,
                            [&] { return m_bStop || m_bFinish || m_nWritten > m_check.Count(); });
                if (m_bStop || (m_bFinish && m_nWritten <= m_check.Count())) {
                    return;
                }
                written = m_nWritten;
            }
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(kReadBytes, written - m_check.Count()));
            const ssize_t got =
                pread(m_fd, buffer.data(), want, static_cast<off_t>(m_check.Count()));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                m_bReadFailed = true;
                return;
            }
            m_check.Update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
    }

    const int m_fd;
    // Only the thread touches the check and the read failure while it runs.
    signing::SignatureCheck m_check;
    bool m_bReadFailed = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_nWritten = 0;  // guarded by m_mutex, like the two below
    bool m_bFinish = false;        // no more bytes come: end once all are fed
    bool m_bStop = false;          // end at once
    std::thread m_thread;
};

CPackageData::CPackageData() = default;
CPackageData::~CPackageData() = default;
CPackageData::CPackageData(CPackageData&&) noexcept = default;

platform::Result<std::unique_ptr<CPackageData>> CPackageData::OpenPart(const std::string& path,
                                                                       bool resume) {
    const auto slash = path.rfind('/');
    // The folder without a trailing "/", which would have the system follow a link in its place.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return Failure::Of(FailureKind::Data, "the package's address names no file", path);
    }
    const platform::UniqueFd dir(
        open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) {
        return Failure::Disk(errno == ELOOP || errno == ENOTDIR
                                 ? "the download folder is no plain folder"
                                 : "cannot open the download folder",
                             path, errno);
    }
    auto package = std::make_unique<CPackageData>();
    package->m_strPath = path;
    package->m_fd = platform::UniqueFd(
        openat(dir.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!package->m_fd.Valid()) {
        return Failure::Disk("cannot open the package file", path, errno);
    }
    struct stat info {};
    if (fstat(package->m_fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Failure::Disk("the package file is no plain file", path, errno);
    }
    package->m_nCount = static_cast<std::uint64_t>(info.st_size);
    if (!resume && !package->Restart()) {
        return Failure::Disk("cannot empty the package file", path, package->m_nWriteError);
    }
    return package;
}

bool CPackageData::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            pwrite(m_fd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(m_nCount));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            m_nWriteError = written < 0 ? errno : ENOSPC;
            return false;
        }
        m_nCount += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (m_hash) {
        m_hash->Written(m_nCount);
    }
    return true;
}

bool CPackageData::Restart() {
    // An empty file stays untouched: ext4 takes a truncation to zero for a file about to be
    // replaced and, when it is closed, starts writing back every byte written since, which
    // would make closing a freshly downloaded package wait for the disk.
    if (m_nCount > 0 && ftruncate(m_fd.Get(), 0) != 0) {
        m_nWriteError = errno;
        return false;
    }
    m_nCount = 0;
    if (m_hash) {
        m_hash->Restart();
    }
    SetValidator({});
    return true;
}

void CPackageData::CheckSignatureWith(signing::SignatureCheck check) {
    m_hash = std::make_unique<CBackgroundHash>(m_fd.Get(), std::move(check));
    m_hash->Written(m_nCount);
}

void CPackageData::FinishSignatureCheck(const std::stop_token& stop) {
    if (m_hash && !m_hash->Finish(m_nCount, stop)) {
        m_hash.reset();
    }
}

std::optional<FedSignatureCheck> CPackageData::TakeSignatureCheck() {
    const std::unique_ptr<CBackgroundHash> hash = std::move(m_hash);
    std::optional<signing::SignatureCheck> check = hash ? hash->Take() : std::nullopt;
    struct stat info {};
    if (!check || check->Count() != m_nCount || fstat(m_fd.Get(), &info) != 0) {
        return std::nullopt;
    }
    return FedSignatureCheck{std::move(*check), info.st_dev, info.st_ino, info.st_size,
                             info.st_ctim};
}

platform::Status CPackageData::CheckRoomFor(std::uint64_t total) const {
    if (total <= m_nCount) {
        return {};
    }
    struct statvfs disk {};
    if (fstatvfs(m_fd.Get(), &disk) != 0) {
        return Failure::Disk("cannot read the free space of the download folder", m_strPath, errno);
    }
    const std::uint64_t missing = total - m_nCount;
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (missing > free) {
        return Failure::Of(FailureKind::Disk,
                           "not enough free space for the package: " + std::to_string(missing) +
                               " bytes are needed, " + std::to_string(free) + " are free",
                           m_strPath);
    }
    return {};
}

void CPackageData::SetValidator(std::string validator) {
    if (validator == m_strValidator) {
        return;
    }
    m_strValidator = std::move(validator);
    if (m_validatorHook) {
        m_validatorHook(m_strValidator);
    }
}

platform::Failure CPackageData::MissingBytesCause() const {
    return m_transferFailure ? *m_transferFailure
                             : Failure::Of(FailureKind::Network, "no package arrived");
}

void CPackageData::SetTransfer(long httpStatus, std::optional<platform::Failure> failure) {
    m_nHttpStatus = httpStatus;
    m_transferFailure = std::move(failure);
}

namespace {

// Whether a transfer that ended so is worth another attempt that continues it.
bool WorthRetrying(const platform::HttpResult& result) {
    using platform::HttpOutcome;
    const bool answered = result.status >= 200 && result.status <= 299;
    switch (result.outcome) {
        case HttpOutcome::TransferFailed:
        case HttpOutcome::TimedOut:
            return !result.Responded() || answered;
        case HttpOutcome::ConnectFailed:
            return true;
        default:
            return false;
    }
}

}  // namespace

void DownloadThread(std::shared_ptr<CDownloadSink> sink, std::u16string packageUrl,
                    std::unique_ptr<CPackageData> package,
                    const platform::HttpRequestOptions& options, std::stop_token stop) {
    const std::string shown = PathBytes(packageUrl);  // the address as the causes name it
    const std::string url = shown + "?";
    if (!package) {
        package = std::make_unique<CPackageData>();
        package->SetTransfer(0, Failure::Of(FailureKind::Disk, "no package file", shown));
        sink->OnPackage(std::move(package));
        return;
    }
    const auto stopped = [&] { return stop.stop_requested(); };

    const std::uint64_t limit = options.maxFileSize > 0 ? options.maxFileSize : kMaxPackageBytes;
    // A part file longer than the package may be holds no part of it (a failed emptying keeps
    // its write error, which the cause names below).
    const bool usable = package->Count() <= limit || package->Restart();
    platform::HttpResult result;
    std::uint64_t reported = package->Count();  // bytes already covered by chunk reports
    bool overLimit = false;          // the server sent, or announced, more than the limit
    bool restartedAfter416 = false;  // a 416 answer has made the download start over once
    bool unsatisfiable = false;      // the last answer was 416 to a Range request
    for (int attempt = 0; usable; ++attempt) {
        platform::HttpRequestOptions request = options;
        request.resumeFrom = package->Count();
        request.ifRange = request.resumeFrom > 0 ? package->Validator() : std::string();
        // A head that announces more than the whole package fails at once (a continuation may
        // be answered with the whole file); the body count below holds the rest to the limit.
        request.maxFileSize = limit;
        request.stop = stop;
        // A whole answer says which file the bytes come from; a continuation keeps what is known
        // unless the server names it anew.
        request.onValidator = [&package, resumed = request.resumeFrom > 0](const std::string& v) {
            if (!resumed || !v.empty()) {
                package->SetValidator(v);
            }
        };
        result = platform::HttpClient::Instance().Get(url, request, [&](std::string_view bytes) {
            if (stopped()) {
                return false;
            }
            if (bytes.size() > limit - package->Count()) {
                overLimit = true;
                return false;
            }
            if (!package->Append(bytes)) {
                return false;
            }
            while (package->Count() - reported >= kDownloadChunkBytes) {
                reported += kDownloadChunkBytes;
                sink->OnChunk(reported);
            }
            return true;
        });
        overLimit = overLimit || result.outcome == platform::HttpOutcome::TooLarge;
        // libcurl takes a 416 to a Range request for the end of the file: the range lies past the
        // end of the server's file, which is another one than the part came from.
        unsatisfiable = request.resumeFrom > 0 && result.status == 416;
        if (unsatisfiable && !restartedAfter416) {
            restartedAfter416 = true;
            if (!package->Restart()) {
                break;
            }
            reported = 0;
            continue;
        }
        if (result.Ok() || overLimit || unsatisfiable || stopped() || package->WriteError() != 0 ||
            attempt >= kDownloadRetries) {
            break;
        }
        // A server that does not continue a download (or whose file changed) sends the whole
        // package again.
        if (result.outcome == platform::HttpOutcome::RangeNotHonoured) {
            if (!package->Restart()) {
                break;
            }
            reported = 0;
            continue;
        }
        if (!WorthRetrying(result) || !platform::SleepUnlessStopped(options.retryDelay, stop)) {
            break;
        }
    }
    if (package->Count() > reported) {
        sink->OnChunk(package->Count());  // the last, shorter chunk
    }
    package->FinishSignatureCheck(stop);
    std::optional<Failure> failure;
    if (package->WriteError() != 0) {
        failure =
            Failure::Disk("cannot write the package file", package->Path(), package->WriteError());
    } else if (overLimit) {
        failure = Failure::Of(FailureKind::Data,
                              options.maxFileSize > 0
                                  ? "the server sent more than the package's declared size of " +
                                        std::to_string(limit) + " bytes"
                                  : "the server sent more than " + std::to_string(limit) +
                                        " bytes, the largest package there may be",
                              shown);
    } else if (stopped()) {
        failure = Failure::Of(FailureKind::Network, "the download was cancelled", shown);
    } else if (unsatisfiable) {
        failure = Failure::Of(FailureKind::Network,
                              "the server refused to continue the download (range not "
                              "satisfiable) and then again after it started over",
                              shown);
    } else if (!result.Ok()) {
        failure = Failure::Of(
            FailureKind::Network,
            result.Responded() ? "the download broke off" : "the package could not be fetched",
            shown);
        failure->curlText = result.error;
    }
    if (failure) {
        failure->httpStatus = result.status;
    }
    package->SetTransfer(result.status, std::move(failure));
    sink->OnPackage(std::move(package));
}

std::u16string PackageFileName(std::u16string_view packageUrl) {
    const auto slash = packageUrl.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? packageUrl
                                                             : packageUrl.substr(slash + 1));
}

std::u16string GetPackagePath(std::u16string_view downloadFolder, std::u16string_view packageUrl,
                              bool* created) {
    const bool made = mkdir(PathBytes(downloadFolder).c_str(), 0755) == 0;
    if (created != nullptr) {
        *created = made;
    }
    return std::u16string(downloadFolder) + PackageFileName(packageUrl);
}
