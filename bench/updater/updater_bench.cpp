// Runs one package step of the updater and reports its time and the process's peak memory:
//   updater_bench install <package.zip> <folder> [<signature>]
//                                                  checks the package's signature (base64, under
//                                                  the build's update key) when one is given,
//                                                  then installs it (InstallPackage: staged, then
//                                                  swapped in)
//   updater_bench download <url> <file> [<signature>]
//                                                  downloads into <file> like the updater does:
//                                                  with a signature its hash is fed as the bytes
//                                                  arrive and the signature checked at the end
// Prints "seconds=<s> bytes=<n> peak_rss_kib=<k>" (a download also "fetch_seconds=<s>", the time
// until the last byte was written; "seconds" then runs until the signature was checked) and exits
// 0 on success, 1 on failure.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <QString>

#include "updater/package_download.h"
#include "updater/package_install.h"
#include "updater/package_verify.h"

namespace {

std::u16string Wide(const char* text) {
    return QString::fromLocal8Bit(text).toStdU16String();
}

class KeepingSink : public CDownloadSink {
public:
    // The last report comes right after the last byte was written.
    void OnChunk(std::uint64_t) override { m_lastChunk = std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point m_lastChunk;
    void OnPackage(std::unique_ptr<CPackageData> package) override {
        m_package = std::move(package);
    }
    std::unique_ptr<CPackageData> m_package;
};

long PeakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: %s install <package> <folder> [<signature>] | download <url> <file> "
                     "[<signature>]\n",
                     argv[0]);
        return 2;
    }
    const std::string_view step = argv[1];
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    std::size_t bytes = 0;
    if (step == "install") {
        platform::Status installed;
        if (argc == 5) {
            installed = VerifyPackage(argv[2], 0, Wide(argv[4]));
        }
        if (installed) {
            installed = InstallPackage(Wide(argv[2]), Wide(argv[3]));
        }
        if (!installed) {
            std::fprintf(stderr, "%s\n", installed.Error().Text().c_str());
        }
        ok = installed.Ok();
    } else if (step == "download") {
        // The package streams into the file as it arrives.
        auto package = CPackageData::OpenPart(argv[3], false);
        if (!package) {
            std::fprintf(stderr, "%s\n", package.Error().Text().c_str());
            return 1;
        }
        if (argc == 5) {
            std::optional<signing::SignatureCheck> check = ArrivingCheck(Wide(argv[4]));
            if (!check) {
                std::fprintf(stderr, "the signature is not usable\n");
                return 1;
            }
            (*package)->CheckSignatureWith(std::move(*check));
        }
        auto sink = std::make_shared<KeepingSink>();
        std::thread(DownloadThread, sink, Wide(argv[2]), std::move(*package),
                    portal::UpdaterDownloadOptions(), std::stop_token())
            .join();
        const std::chrono::duration<double> fetch = sink->m_lastChunk - start;
        std::printf("fetch_seconds=%.3f ", fetch.count());
        bytes = sink->m_package ? sink->m_package->Count() : 0;
        ok = sink->m_package && sink->m_package->HasBytes() &&
             !sink->m_package->TransferFailure().has_value();
        if (!ok) {
            std::fprintf(stderr, "%s\n",
                         sink->m_package ? sink->m_package->MissingBytesCause().Text().c_str()
                                         : "no package");
        } else if (argc == 5) {
            const platform::Status verified =
                VerifyPackage(argv[3], 0, Wide(argv[4]), UpdateTrust(), {},
                              sink->m_package->TakeSignatureCheck());
            if (!verified) {
                std::fprintf(stderr, "%s\n", verified.Error().Text().c_str());
            }
            ok = verified.Ok();
        }
    } else {
        return 2;
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.3f bytes=%zu peak_rss_kib=%ld\n", seconds.count(), bytes, PeakRssKib());
    return ok ? 0 : 1;
}
