// Fetching the update package: streamed into its part file in the download folder
// ("download/<name>.part"), continued with a Range request after a broken connection and, on a
// later run, where an earlier one stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/platform/http_client.h"
#include "common/platform/result.h"
#include "common/platform/unique_fd.h"
#include "common/portal/portal.h"
#include "common/signing/package_signature.h"
#include "updater/package_verify.h"

// The package as it arrives: its part file, and how the transfer ended. The bytes live in the
// file only, so memory does not grow with the package.
class CPackageData {
public:
    // A package without a file and without bytes (a download that could not even start).
    CPackageData();
    ~CPackageData();
    CPackageData(CPackageData&&) noexcept;
    CPackageData& operator=(CPackageData&&) = delete;

    // Opens the part file at `path` (its folder and the file itself never through a link; made
    // when missing, mode 0644). With `resume` the bytes it holds are kept and the download
    // continues after them; otherwise it is emptied.
    static platform::Result<std::unique_ptr<CPackageData>> OpenPart(const std::string& path,
                                                                    bool resume);

    // Writes bytes after those held; false (and the errno kept) when the file cannot take them.
    bool Append(std::string_view bytes);
    // Drops every byte held (the server sends the whole package again), the validator, and what
    // the signature check was fed.
    bool Restart();

    // Feeds every byte of the part file, those held and those appended later, to `check`, on a
    // thread of its own that reads the file just behind the writer: the download does not wait
    // for the hash, and the hash is ready soon after the last byte arrived.
    void CheckSignatureWith(signing::SignatureCheck check);
    // Waits until the check was fed every byte held (the download worker calls it after the last
    // one); a stop requested on `stop` ends the wait and drops the check.
    void FinishSignatureCheck(const std::stop_token& stop);
    // The signature check with the part file as it stands, when it was fed every byte held
    // (after FinishSignatureCheck); nothing otherwise (a file that could not be read back, a
    // check not finished): the signature is then checked by reading the whole file.
    std::optional<FedSignatureCheck> TakeSignatureCheck();

    // Fails with the cause when the part file's file system has no room for the bytes still
    // missing up to `total`.
    platform::Status CheckRoomFor(std::uint64_t total) const;

    // The server's validator (strong ETag or Last-Modified) of the file the bytes came from; a
    // continuation sends it as If-Range. Empty: none known.
    const std::string& Validator() const { return m_strValidator; }
    // Takes the validator of the file the bytes come from now; a change is told to the hook.
    void SetValidator(std::string validator);
    // Called (on the download's thread) whenever the validator changes: the session keeps it in
    // the part file's record, so that a later run sends it too.
    void OnValidatorChange(std::function<void(const std::string&)> hook) {
        m_validatorHook = std::move(hook);
    }

    bool HasBytes() const { return m_nCount > 0; }
    std::uint64_t Count() const { return m_nCount; }
    const std::string& Path() const { return m_strPath; }
    // errno of the last failed write; 0 when none failed.
    int WriteError() const { return m_nWriteError; }

    // How the transfer ended: the HTTP status of the last response (0 when none arrived) and,
    // when the transfer did not end as a whole answer, why. A package may hold bytes and still
    // carry a transfer failure (a connection that broke off for good keeps what arrived).
    void SetTransfer(long httpStatus, std::optional<platform::Failure> failure);
    long HttpStatus() const { return m_nHttpStatus; }
    const std::optional<platform::Failure>& TransferFailure() const { return m_transferFailure; }
    // Why a package holds no bytes: its transfer failure, or that nothing arrived.
    platform::Failure MissingBytesCause() const;

private:
    platform::UniqueFd m_fd;
    std::string m_strPath;
    std::uint64_t m_nCount = 0;
    int m_nWriteError = 0;
    std::string m_strValidator;
    std::function<void(const std::string&)> m_validatorHook;
    long m_nHttpStatus = 0;
    std::optional<platform::Failure> m_transferFailure;
    class CBackgroundHash;
    std::unique_ptr<CBackgroundHash> m_hash;  // the last member: it reads m_fd until it ends
};

// Where the download worker reports to. Both calls come from the worker's thread.
class CDownloadSink {
public:
    virtual ~CDownloadSink() = default;
    // Another 64 KiB of the package arrived (the last report may stand for fewer bytes);
    // `bytes` is how many the part file holds now.
    virtual void OnChunk(std::uint64_t bytes) = 0;
    // The download ended; called exactly once, last, with the package (its file and how the
    // transfer ended).
    virtual void OnPackage(std::unique_ptr<CPackageData> package) = 0;
};

// The bytes one chunk report stands for.
inline constexpr std::size_t kDownloadChunkBytes = 64 * 1024;
// Further attempts after a connection that broke off or a transfer that stalled.
inline constexpr int kDownloadRetries = 3;
// The most a package may be when the version answer declares no size: the archive limit.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;  // 2 GiB

// The download worker's body: GETs `packageUrl` followed by "?" into `package` and reports to
// `sink`. A package that already holds bytes is continued with a Range request from its end (with
// If-Range: the package's validator); so is a transfer that breaks off (up to kDownloadRetries
// times, `options.retryDelay` apart). A server that answers a Range request with the whole body
// (its file changed, or it serves no ranges) is asked again for the whole package, which then
// starts over; so, once, is one that answers 416 (the range lies past the end of its file).
// The package never grows past `options.maxFileSize` (the declared size; 0: kMaxPackageBytes):
// a response that announces more, or a body that brings more, ends the download with that cause
// and without those bytes. A response outside 200..299 is not asked again:
// whatever body arrives is handed on (the package keeps the status and any transfer failure, so
// that the check can name them). A stop requested on `stop` ends the transfer, and a pause before
// another attempt, soon (see platform::HttpRequestOptions::stop): the package then carries the
// failure "the download was cancelled".
void DownloadThread(std::shared_ptr<CDownloadSink> sink, std::u16string packageUrl,
                    std::unique_ptr<CPackageData> package,
                    const platform::HttpRequestOptions& options = portal::UpdaterDownloadOptions(),
                    std::stop_token stop = {});

// The file name of the package: the part of `packageUrl` after its last "/" (the whole URL when it
// has none; a query string stays part of the name).
std::u16string PackageFileName(std::u16string_view packageUrl);

// The download folder joined with the package file name. Creates the download folder (one level;
// an existing folder is fine); `created`, when given, tells whether it was made now.
std::u16string GetPackagePath(std::u16string_view downloadFolder, std::u16string_view packageUrl,
                              bool* created = nullptr);
