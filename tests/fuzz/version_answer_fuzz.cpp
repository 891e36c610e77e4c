// Fuzz target: the version service's answer, on any bytes, as both programs read it. The client
// reads "force" and never "signature", the updater the other way round; both texts are only
// compared, so bytes that are not code-page text never refuse an answer. Both programs must judge
// every answer alike and, apart from those two members, see the same releases.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json/update.h"
#include "common/platform/codepage.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Reading {
    JsonResult result = JSON_NO_DOCUMENT;
    std::vector<CUpdate> releases;
};

// How a program reads the answer bytes it received: packed two bytes per unit, then decoded.
Reading ReadAnswer(std::string_view bytes, ForceField force, SignatureField signature) {
    CUpdateArr answer(force, signature);
    Reading reading;
    reading.result = answer.DecodeAnswer(platform::PackBytes(bytes));
    reading.releases = answer.m_arrUpdate;
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = qlfuzz::Bytes(data, size);
    QL_FUZZ_CHECK(
        platform::UnpackBytes(platform::PackBytes(bytes)) == bytes.substr(0, bytes.find('\0')),
        "the packed answer carries the bytes before the first zero byte");

    const Reading client = ReadAnswer(bytes, ForceField::Read, SignatureField::Ignore);
    const Reading updater = ReadAnswer(bytes, ForceField::Ignore, SignatureField::Read);
    for (const CUpdate& release : updater.releases) {
        QL_FUZZ_CHECK(release.force.empty(), "the updater never reads \"force\"");
    }
    for (const CUpdate& release : client.releases) {
        QL_FUZZ_CHECK(release.signature.empty(), "the client never reads \"signature\"");
    }
    QL_FUZZ_CHECK(client.result == updater.result, "both judge the answer alike");
    if (client.result != JSON_OK) {
        return 0;
    }
    QL_FUZZ_CHECK(client.releases.size() == updater.releases.size(),
                  "both see the same number of releases");
    for (std::size_t i = 0; i < client.releases.size(); ++i) {
        const CUpdate& a = client.releases[i];
        const CUpdate& b = updater.releases[i];
        QL_FUZZ_CHECK(
            a.num == b.num && a.explain == b.explain && a.path == b.path && a.size == b.size,
            "both see the same release apart from \"force\"");
    }
    return 0;
}
