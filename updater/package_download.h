// Fetching the update package into memory, and writing it into the download folder.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/http_client.h"
#include "common/platform/result.h"
#include "common/portal/portal.h"

// Gives the room of a package back to the system.
struct PackageRoomRelease {
    std::size_t capacity = 0;
    void operator()(char* bytes) const;
};

// The downloaded package as it passes from the download worker to the dialog. Its room is
// reserved at full capacity up front, as address space only: memory is taken as bytes arrive.
class CPackageData {
public:
    // The largest package accepted (200 MiB).
    static constexpr std::size_t kCapacity = 200 * 1024 * 1024;

    // A package without bytes and without room.
    CPackageData() = default;
    // A package holding `bytes` (room for exactly them).
    explicit CPackageData(std::string_view bytes);

    CPackageData(CPackageData&&) noexcept = default;
    CPackageData& operator=(CPackageData&&) noexcept = default;

    // Reserves room for `capacity` bytes, dropping what was held; false when there is none.
    bool Reserve(std::size_t capacity = kCapacity);
    // Adds bytes at the end; false (and nothing added) when they do not fit into the room.
    bool Append(std::string_view bytes);
    // Drops the bytes and the room.
    void Release();

    // False when the download failed before any byte was kept, or ran past the capacity.
    bool HasBytes() const { return m_nCount > 0; }
    std::size_t Count() const { return m_nCount; }
    const char* Bytes() const { return m_pBytes.get(); }

    // How the transfer ended: the HTTP status of the response (0 when none arrived) and, when the
    // transfer did not end as a whole answer, why. A package may hold bytes and still carry a
    // transfer failure (a connection that broke off hands over what arrived).
    void SetTransfer(long httpStatus, std::optional<platform::Failure> failure);
    long HttpStatus() const { return m_nHttpStatus; }
    const std::optional<platform::Failure>& TransferFailure() const { return m_transferFailure; }
    // Why a package holds no bytes: its transfer failure, or that nothing arrived.
    platform::Failure MissingBytesCause() const;

private:
    std::unique_ptr<char, PackageRoomRelease> m_pBytes;
    std::size_t m_nCount = 0;
    long m_nHttpStatus = 0;
    std::optional<platform::Failure> m_transferFailure;
};

// Where the download worker reports to. Both calls come from the worker's thread.
class CDownloadSink {
public:
    virtual ~CDownloadSink() = default;
    // Another 64 KiB of the package arrived (the last report may stand for fewer bytes).
    virtual void OnChunk() = 0;
    // The download ended; called exactly once, last. A failed download hands over a package
    // without bytes; a connection that broke off hands over the bytes that arrived.
    virtual void OnPackage(std::unique_ptr<CPackageData> package) = 0;
};

// The bytes one chunk report stands for.
inline constexpr std::size_t kDownloadChunkBytes = 64 * 1024;

// The download worker's body: GETs `packageUrl` followed by "?" and reports to `sink`. The HTTP
// status is not looked at: whatever body arrives is handed on, and a body that is no package
// fails when it is unpacked (the package keeps the status and any transfer failure, so that the
// cause can name them). A body larger than CPackageData::kCapacity is dropped (no bytes).
// `options` are the updater's request options; tests may shorten its time-outs.
void DownloadThread(std::shared_ptr<CDownloadSink> sink, std::u16string packageUrl,
                    const platform::HttpRequestOptions& options = portal::UpdaterRequestOptions());

// The download folder joined with the package file name: the part of `packageUrl` after its last
// "/" (the whole URL when it has none; a query string stays part of the name). Creates the
// download folder (one level; an existing folder is fine); `created`, when given, tells whether it
// was made now.
std::u16string GetPackagePath(std::u16string_view downloadFolder, std::u16string_view packageUrl,
                              bool* created = nullptr);

// Writes the package's bytes into a new file at `path`, replacing a file of that name: the folder
// is opened without following a link, an old file is removed and the new one created with
// O_EXCL | O_NOFOLLOW. Fails with the cause when the package has no bytes (the transfer's failure),
// the name is no file name, the folder is a link, or the file cannot be written (errno and path);
// a partly written file is deleted.
platform::Status SavePackage(const CPackageData* package, std::u16string_view path);
