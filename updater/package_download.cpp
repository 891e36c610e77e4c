#include "updater/package_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/posix_file.h"

using platform::Failure;
using platform::FailureKind;
using updater_detail::PathBytes;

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
    return true;
}

bool CPackageData::Restart() {
    if (ftruncate(m_fd.Get(), 0) != 0) {
        m_nWriteError = errno;
        return false;
    }
    m_nCount = 0;
    return true;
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

    platform::HttpResult result;
    std::uint64_t reported = package->Count();  // bytes already covered by chunk reports
    for (int attempt = 0;; ++attempt) {
        platform::HttpRequestOptions request = options;
        request.resumeFrom = package->Count();
        request.stop = stop;
        result = platform::HttpClient::Instance().Get(url, request, [&](std::string_view bytes) {
            if (stopped() || !package->Append(bytes)) {
                return false;
            }
            while (package->Count() - reported >= kDownloadChunkBytes) {
                reported += kDownloadChunkBytes;
                sink->OnChunk(reported);
            }
            return true;
        });
        if (result.Ok() || stopped() || package->WriteError() != 0 || attempt >= kDownloadRetries) {
            break;
        }
        // A server that does not continue a download sends the whole package again.
        const bool rangeRefused = result.outcome == platform::HttpOutcome::RangeNotHonoured ||
                                  (request.resumeFrom > 0 && result.status == 416);
        if (rangeRefused) {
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
    std::optional<Failure> failure;
    if (package->WriteError() != 0) {
        failure =
            Failure::Disk("cannot write the package file", package->Path(), package->WriteError());
    } else if (stopped()) {
        failure = Failure::Of(FailureKind::Network, "the download was cancelled", shown);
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
