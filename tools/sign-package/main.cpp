// sign-package: the update packages' signing tool.
//
//   sign-package keygen SECRET_KEY_FILE          makes a key pair: writes the secret key into a
//                                                new file (mode 0600) and prints the public key
//   sign-package sign SECRET_KEY_FILE PACKAGE     prints the base64 signature of the package
//   sign-package verify PUBLIC_KEY PACKAGE SIGNATURE
//                                                checks a base64 signature with a base64 public
//                                                key, with the updater's own check
//
// Exit codes: 0 success (verify: the signature is valid), 1 failure (verify: not valid), 2 a wrong
// command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/unique_fd.h"
#include "common/signing/package_signature.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int Usage() {
    std::fputs(
        "usage: sign-package keygen SECRET_KEY_FILE\n"
        "       sign-package sign SECRET_KEY_FILE PACKAGE\n"
        "       sign-package verify PUBLIC_KEY PACKAGE SIGNATURE\n",
        stderr);
    return kUsage;
}

int Fail(const platform::Failure& failure) {
    std::fprintf(stderr, "sign-package: %s\n", failure.Text().c_str());
    return kFailed;
}

int Keygen(const char* path) {
    signing::SecretKey key;
    signing::PublicKey publicKey{};
    crypto_sign_keypair(publicKey.data(), key.Bytes().data());
    // A new file only: an existing key is never overwritten.
    platform::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        return Fail(platform::Failure::Disk("cannot create the secret key file", path, errno));
    }
    const std::string text = "# Ed25519 secret key of the update packages (sign-package)\n" +
                             signing::EncodeBase64(key.Bytes()) + "\n";
    if (!platform::WriteAll(fd.Get(), text) || !fd.Close()) {
        const int error = errno;
        unlink(path);
        return Fail(platform::Failure::Disk("cannot write the secret key file", path, error));
    }
    std::printf("%s\n", signing::EncodeBase64(publicKey).c_str());
    return 0;
}

int Sign(const char* keyPath, const char* packagePath) {
    const platform::Result<signing::SecretKey> key = signing::ReadSecretKeyFile(keyPath);
    if (!key) {
        return Fail(key.Error());
    }
    std::ifstream file(packagePath, std::ios::binary);
    if (!file) {
        return Fail(platform::Failure::Disk("cannot read the package", packagePath, errno));
    }
    const std::vector<unsigned char> package((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
    if (file.bad()) {
        return Fail(platform::Failure::Disk("cannot read the package", packagePath, errno));
    }
    signing::Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, package.data(), package.size(),
                         key->Bytes().data());
    // The signature is checked with the updater's own check before it is handed out.
    signing::SignatureCheck check(key->Public(), signature);
    check.Update(std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    if (!check.Verify()) {
        return Fail(platform::Failure::Of(platform::FailureKind::Data,
                                          "the signature made does not verify", packagePath));
    }
    std::printf("%s\n", signing::EncodeBase64(signature).c_str());
    return 0;
}

int Verify(const char* publicKeyText, const char* packagePath, const char* signatureText) {
    const std::optional<signing::PublicKey> key = signing::ParsePublicKey(publicKeyText);
    if (!key) {
        std::fputs("sign-package: the public key is not base64 of 32 bytes\n", stderr);
        return kUsage;
    }
    const std::optional<signing::Signature> signature = signing::ParseSignature(signatureText);
    if (!signature) {
        std::fputs("sign-package: the signature is not base64 of 64 bytes\n", stderr);
        return kUsage;
    }
    if (const platform::Status valid = signing::VerifyFile(packagePath, *key, *signature); !valid) {
        return Fail(valid.Error());
    }
    std::puts("valid");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!signing::InitSodium()) {
        std::fputs("sign-package: libsodium cannot be used\n", stderr);
        return kFailed;
    }
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) {
        return Keygen(argv[2]);
    }
    if (command == "sign" && argc == 4) {
        return Sign(argv[2], argv[3]);
    }
    if (command == "verify" && argc == 5) {
        return Verify(argv[2], argv[3], argv[4]);
    }
    return Usage();
}
