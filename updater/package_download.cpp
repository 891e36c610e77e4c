#include "updater/package_download.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/platform/unique_fd.h"
#include "updater/posix_file.h"

using updater_detail::PathBytes;

void PackageRoomRelease::operator()(char* bytes) const {
    munmap(bytes, capacity);
}

CPackageData::CPackageData(std::string_view bytes) {
    if (!bytes.empty() && Reserve(bytes.size())) {
        Append(bytes);
    }
}

bool CPackageData::Reserve(std::size_t capacity) {
    Release();
    void* room = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        return false;
    }
    // Large pages, where the system offers them, spare a page fault per 4 KiB while filling.
    madvise(room, capacity, MADV_HUGEPAGE);
    m_pBytes = std::unique_ptr<char, PackageRoomRelease>(static_cast<char*>(room),
                                                         PackageRoomRelease{capacity});
    return true;
}

bool CPackageData::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (bytes.size() > m_pBytes.get_deleter().capacity - m_nCount) {
        return false;
    }
    std::memcpy(m_pBytes.get() + m_nCount, bytes.data(), bytes.size());
    m_nCount += bytes.size();
    return true;
}

void CPackageData::Release() {
    m_pBytes.reset();
    m_pBytes.get_deleter().capacity = 0;
    m_nCount = 0;
}

platform::Failure CPackageData::MissingBytesCause() const {
    return m_transferFailure
               ? *m_transferFailure
               : platform::Failure::Of(platform::FailureKind::Network, "no package arrived");
}

void CPackageData::SetTransfer(long httpStatus, std::optional<platform::Failure> failure) {
    m_nHttpStatus = httpStatus;
    m_transferFailure = std::move(failure);
}

void DownloadThread(std::shared_ptr<CDownloadSink> sink, std::u16string packageUrl,
                    const platform::HttpRequestOptions& options) {
    using platform::Failure;
    using platform::FailureKind;
    const std::string shown = PathBytes(packageUrl);  // the address as the causes name it
    const std::string url = shown + "?";
    // The whole package is kept in memory; its room is reserved before the first byte arrives.
    auto package = std::make_unique<CPackageData>();
    if (!package->Reserve()) {
        package->SetTransfer(0, Failure::Disk("no memory for the package", shown, ENOMEM));
        sink->OnPackage(std::move(package));
        return;
    }

    bool overflow = false;
    std::size_t reported = 0;  // bytes already covered by chunk reports
    const platform::HttpResult result =
        platform::HttpClient::Instance().Get(url, options, [&](std::string_view received) {
            if (!package->Append(received)) {
                overflow = true;
                return false;
            }
            while (package->Count() - reported >= kDownloadChunkBytes) {
                reported += kDownloadChunkBytes;
                sink->OnChunk();
            }
            return true;
        });
    std::optional<Failure> failure;
    if (overflow) {
        package->Release();
        failure = Failure::Of(FailureKind::Data, "the package is larger than 200 MiB", shown);
    } else {
        if (package->Count() > reported) {
            sink->OnChunk();  // the last, shorter chunk
        }
        if (!result.Ok()) {
            failure = Failure::Of(
                FailureKind::Network,
                result.Responded() ? "the download broke off" : "the package could not be fetched",
                shown);
            failure->curlText = result.error;
        }
    }
    if (failure) {
        failure->httpStatus = result.status;
    }
    // A transfer that broke off keeps the bytes that arrived; the package check finds the rest.
    package->SetTransfer(result.status, std::move(failure));
    sink->OnPackage(std::move(package));
}

std::u16string GetPackagePath(std::u16string_view downloadFolder, std::u16string_view packageUrl,
                              bool* created) {
    const bool made = mkdir(PathBytes(downloadFolder).c_str(), 0755) == 0;
    if (created != nullptr) {
        *created = made;
    }
    const auto slash = packageUrl.rfind(u'/');
    const std::u16string_view name =
        slash == std::u16string_view::npos ? packageUrl : packageUrl.substr(slash + 1);
    return std::u16string(downloadFolder) + std::u16string(name);
}

platform::Status SavePackage(const CPackageData* package, std::u16string_view path) {
    const std::string file = PathBytes(path);
    if (package == nullptr) {
        return CPackageData().MissingBytesCause();
    }
    if (!package->HasBytes()) {
        return package->MissingBytesCause();
    }
    const auto slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return platform::Failure::Of(platform::FailureKind::Data,
                                     "the package's address names no file", file);
    }
    // The folder is opened without following a link; the file is made anew (never written
    // through a link or into a file that someone else prepared).
    const platform::UniqueFd dir(
        open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) {
        return platform::Failure::Disk(errno == ELOOP || errno == ENOTDIR
                                           ? "the download folder is no plain folder"
                                           : "cannot open the download folder",
                                       file, errno);
    }
    if (unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return platform::Failure::Disk("cannot replace the package file", file, errno);
    }
    platform::UniqueFd fd(openat(dir.Get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return platform::Failure::Disk("cannot create the package file", file, errno);
    }
    if (!platform::WriteAll(fd.Get(), std::string_view(package->Bytes(), package->Count())) ||
        !fd.Close()) {
        const int error = errno;
        unlinkat(dir.Get(), name.c_str(), 0);
        return platform::Failure::Disk("cannot write the package file", file, error);
    }
    return {};
}
