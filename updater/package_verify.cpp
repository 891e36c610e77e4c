/*
 * Puts a downloaded package through tests that go from cheap to dear: file type, announced size,
 * signature and key, and last the signature equation over the bytes. A download can get a check
 * from ArrivingCheck, feed it while writing and hand it to VerifyPackage, which either finishes
 * that check or reads the whole file. Both parse the signature text through the same helper, so
 * the fed check can be matched against the signature at hand.
 */
#include "updater/package_verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <QString>

using platform::Failure;
using platform::FailureKind;

const PackageTrust& UpdateTrust() {
    // Parsed once, on the first call; the reference stays valid afterwards, so it can serve as a
    // default argument.
    static const PackageTrust trust{signing::ParsePublicKey(QL_UPDATE_PUBLIC_KEY),
                                    QL_ALLOW_UNSIGNED_UPDATES != 0};
    return trust;
}

namespace {

std::optional<signing::Signature> ParseSignatureText(std::u16string_view signature) {
    return signing::ParseSignature(
        QString::fromStdU16String(std::u16string(signature)).toStdString());
}

}  // namespace

// The change time is compared, not the modification time, because a program can set the latter
// back after rewriting a file at equal length.
bool FedSignatureCheck::SameFile(const struct stat& info) const {
    return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
           info.st_ctim.tv_sec == changed.tv_sec && info.st_ctim.tv_nsec == changed.tv_nsec;
}

std::optional<signing::SignatureCheck> ArrivingCheck(std::u16string_view signature,
                                                     const PackageTrust& trust) {
    const std::optional<signing::Signature> parsed =
        signature.empty() ? std::nullopt : ParseSignatureText(signature);
    if (!parsed || !trust.key) {
        return std::nullopt;
    }
    return signing::SignatureCheck(*trust.key, *parsed);
}

platform::Status VerifyPackage(const std::filesystem::path& file, std::int64_t declaredSize,
                               std::u16string_view signature, const PackageTrust& trust,
                               const std::stop_token& stop,
                               std::optional<FedSignatureCheck> arrived) {
    struct stat info {};
    // lstat describes a link itself, so a link fails the regular-file test below.
    if (lstat(file.c_str(), &info) != 0) {
        return Failure::Disk("cannot look at the package file", file.string(), errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure::Of(FailureKind::Disk, "the package is no plain file", file.string());
    }
    // Zero or a negative size means nothing was announced, and the test is skipped.
    if (declaredSize > 0 && info.st_size != declaredSize) {
        return Failure::Of(FailureKind::Data,
                           "the package's size is not the announced one (" +
                               std::to_string(declaredSize) + " bytes announced, " +
                               std::to_string(info.st_size) + " arrived)",
                           file.string());
    }
    // Comes before the key test, so a build that allows unsigned packages needs no usable key for
    // them.
    if (signature.empty()) {
        if (trust.allowUnsigned) {
            return {};
        }
        return Failure::Of(FailureKind::Signature, "the version answer carries no signature",
                           file.string());
    }
    if (!trust.key) {
        return Failure::Of(FailureKind::Signature,
                           "this build's update key (QL_UPDATE_PUBLIC_KEY) is not usable",
                           file.string());
    }
    const std::optional<signing::Signature> parsed = ParseSignatureText(signature);
    if (!parsed) {
        return Failure::Of(FailureKind::Signature, "the signature is not base64 of 64 bytes",
                           file.string());
    }
    // The bytes were hashed as they arrived: only the equation is left.
    if (arrived && arrived->check.IsFor(*trust.key, *parsed) && arrived->SameFile(info) &&
        arrived->check.Count() == static_cast<std::uint64_t>(info.st_size)) {
        // SameFile does not look at how much was hashed; the count does: 900 bytes fed of a
        // 1000-byte file lead to the full read below.
        return signing::VerifyFed(arrived->check, file);
    }
    // A fed check that does not match is no failure in itself; the file decides.
    return signing::VerifyFile(file, *trust.key, *parsed, stop);
}
