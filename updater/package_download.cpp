#include "package_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "posix_file.h"

using updater_detail::PathBytes;

void DownloadThread(std::shared_ptr<CDownloadSink> sink, std::u16string packageUrl,
                    const platform::HttpRequestOptions& options) {
    // The whole package is kept in memory; its room is reserved before the first byte arrives
    // (only the pages actually filled take memory).
    std::vector<char> bytes;
    try {
        bytes.reserve(CPackageData::kCapacity);
    } catch (const std::bad_alloc&) {
        sink->OnPackage(std::make_unique<CPackageData>());
        return;
    }

    bool overflow = false;
    std::size_t reported = 0;  // bytes already covered by chunk reports
    platform::HttpClient::Instance().Get(
        PathBytes(packageUrl) + "?", options, [&](std::string_view received) {
            if (received.size() > CPackageData::kCapacity - bytes.size()) {
                overflow = true;
                return false;
            }
            bytes.insert(bytes.end(), received.begin(), received.end());
            while (bytes.size() - reported >= kDownloadChunkBytes) {
                reported += kDownloadChunkBytes;
                sink->OnChunk();
            }
            return true;
        });
    if (overflow) {
        bytes = {};
    } else if (bytes.size() > reported) {
        sink->OnChunk();  // the last, shorter chunk
    }
    // A transfer that broke off keeps the bytes that arrived; the package check finds the rest.
    sink->OnPackage(std::make_unique<CPackageData>(std::move(bytes)));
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
    updater_detail::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return false;
    }
    const bool written =
        updater_detail::WriteAll(fd.Get(), package->Bytes(), package->Count()) && fd.Close();
    if (!written) {
        unlink(file.c_str());
    }
    return written;
}
