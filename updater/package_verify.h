// The check of a downloaded package before anything else happens with it: its size, and its
// Ed25519 signature under the update key this build trusts.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "common/platform/result.h"
#include "common/signing/package_signature.h"

// Whom the updater trusts: the public key that must have signed a package, and whether a package
// without a signature is installed at all.
struct PackageTrust {
    std::optional<signing::PublicKey> key;  // nothing: the build's key is unusable, nothing passes
    bool allowUnsigned = false;
};

// The trust this build was made with: CMake's QL_UPDATE_PUBLIC_KEY and QL_ALLOW_UNSIGNED_UPDATES.
const PackageTrust& UpdateTrust();

// The check that a download feeds with the package's bytes as they arrive (CPackageData): the one
// of `signature` (base64 text of the version answer's "signature") under trust.key. Nothing when
// there is nothing to check or it cannot be made (no signature, an unusable key, a signature that
// is no base64 of 64 bytes): VerifyPackage then names the cause.
std::optional<signing::SignatureCheck> ArrivingCheck(std::u16string_view signature,
                                                     const PackageTrust& trust = UpdateTrust());

// A signature check that a download fed with the package's bytes as it wrote them, and the file
// they went into as it stood after the last one. A file that changed since (another file in its
// place, another size, a later change time) is read again.
struct FedSignatureCheck {
    signing::SignatureCheck check;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};

    // Whether `info` (of the file now) is the file the check was fed from, unchanged.
    bool SameFile(const struct stat& info) const;
};

// Checks the package file at `file` (never following a link):
// - a declared size above 0 must equal the file's size (kind Data, both sizes named);
// - `signature` (base64 text of the version answer's "signature") must be a valid signature of the
//   whole file under trust.key (kind Signature). An empty signature passes only with
//   trust.allowUnsigned; a signature that is there is always checked.
// `arrived` is the check the download fed (ArrivingCheck): when it is the check of this signature
// under this key, fed from this very file, unchanged since, the file is not read again; else the
// file is read in chunks (memory use does not grow with the package). A stop requested on `stop`
// ends the check soon, as a failure.
platform::Status VerifyPackage(const std::filesystem::path& file, std::int64_t declaredSize,
                               std::u16string_view signature,
                               const PackageTrust& trust = UpdateTrust(),
                               const std::stop_token& stop = {},
                               std::optional<FedSignatureCheck> arrived = std::nullopt);
