#include "updater/package_verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <QString>

using platform::Failure;
using platform::FailureKind;

const PackageTrust& UpdateTrust() {
    static const PackageTrust trust{signing::ParsePublicKey(QL_UPDATE_PUBLIC_KEY),
                                    QL_ALLOW_UNSIGNED_UPDATES != 0};
    return trust;
}

platform::Status VerifyPackage(const std::filesystem::path& file, std::int64_t declaredSize,
                               std::u16string_view signature, const PackageTrust& trust,
                               const std::stop_token& stop) {
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0) {
        return Failure::Disk("cannot look at the package file", file.string(), errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure::Of(FailureKind::Disk, "the package is no plain file", file.string());
    }
    if (declaredSize > 0 && info.st_size != declaredSize) {
        return Failure::Of(FailureKind::Data,
                           "the package's size is not the announced one (" +
                               std::to_string(declaredSize) + " bytes announced, " +
                               std::to_string(info.st_size) + " arrived)",
                           file.string());
    }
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
    const std::optional<signing::Signature> parsed =
        signing::ParseSignature(QString::fromStdU16String(std::u16string(signature)).toStdString());
    if (!parsed) {
        return Failure::Of(FailureKind::Signature, "the signature is not base64 of 64 bytes",
                           file.string());
    }
    return signing::VerifyFile(file, *trust.key, *parsed, stop);
}
