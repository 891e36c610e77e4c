// Fuzz target: the version service's answer, on any bytes, as both programs read it. The client
// reads "force" (ForceField::Read), the updater never does (ForceField::Ignore); apart from
// "force" both must see the same releases, and a text the client cannot take because of "force"
// is the only answer the two may judge differently.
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
Reading ReadAnswer(std::string_view bytes, ForceField flavour) {
    CUpdateArr answer(flavour);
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

    const Reading client = ReadAnswer(bytes, ForceField::Read);
    const Reading updater = ReadAnswer(bytes, ForceField::Ignore);
    for (const CUpdate& release : updater.releases) {
        QL_FUZZ_CHECK(release.force.empty(), "the updater never reads \"force\"");
    }
    if (client.result == JSON_OK) {
        QL_FUZZ_CHECK(updater.result == JSON_OK, "an answer the client takes, the updater takes");
    }
    if (updater.result != JSON_OK) {
        QL_FUZZ_CHECK(client.result == updater.result, "both refuse an answer for the same reason");
        return 0;
    }
    if (client.result != JSON_OK) {
        QL_FUZZ_CHECK(client.result == JSON_READ_FAILED,
                      "only \"force\" lets the client refuse what the updater takes");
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
