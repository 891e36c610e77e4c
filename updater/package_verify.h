// The check of a downloaded package before anything else happens with it: its size, and its
// Ed25519 signature under the update key this build trusts.
#pragma once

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

// Checks the package file at `file` (never following a link):
// - a declared size above 0 must equal the file's size (kind Data, both sizes named);
// - `signature` (base64 text of the version answer's "signature") must be a valid signature of the
//   whole file under trust.key (kind Signature). An empty signature passes only with
//   trust.allowUnsigned; a signature that is there is always checked.
// The file is read in chunks: memory use does not grow with the package. A stop requested on
// `stop` ends the check soon, as a failure.
platform::Status VerifyPackage(const std::filesystem::path& file, std::int64_t declaredSize,
                               std::u16string_view signature,
                               const PackageTrust& trust = UpdateTrust(),
                               const std::stop_token& stop = {});
