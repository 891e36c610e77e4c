#include "package_download.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"
#include "posix_file.h"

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

void DownloadThread(std::shared_ptr<CDownloadSink> sink, std::u16string packageUrl,
                    const platform::HttpRequestOptions& options) {
    // The whole package is kept in memory; its room is reserved before the first byte arrives.
    auto package = std::make_unique<CPackageData>();
    if (!package->Reserve()) {
        sink->OnPackage(std::move(package));
        return;
    }

    bool overflow = false;
    std::size_t reported = 0;  // bytes already covered by chunk reports
    platform::HttpClient::Instance().Get(
        PathBytes(packageUrl) + "?", options, [&](std::string_view received) {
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
    if (overflow) {
        package->Release();
    } else if (package->Count() > reported) {
        sink->OnChunk();  // the last, shorter chunk
    }
    // A transfer that broke off keeps the bytes that arrived; the package check finds the rest.
    sink->OnPackage(std::move(package));
}

std::u16string GetPackagePath(std::u16string_view downloadFolder, std::u16string_view packageUrl) {
    mkdir(PathBytes(downloadFolder).c_str(), 0755);
    const auto slash = packageUrl.rfind(u'/');
    const std::u16string_view name =
        slash == std::u16string_view::npos ? packageUrl : packageUrl.substr(slash + 1);
    return std::u16string(downloadFolder) + std::u16string(name);
}

bool SavePackage(const CPackageData* package, std::u16string_view path) {
    if (package == nullptr || !package->HasBytes()) {
        return false;
    }
    const std::string file = PathBytes(path);
    platform::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return false;
    }
    const bool written =
        platform::WriteAll(fd.Get(), std::string_view(package->Bytes(), package->Count())) &&
        fd.Close();
    if (!written) {
        unlink(file.c_str());
    }
    return written;
}
