// Fuzz target: the patch applier (common/delta) on any patch and prefix.
//
// Input: one byte of mode, four bytes of the expected size (little endian, held under 1 MiB), two
// bytes of the prefix's length, the prefix, then the rest.
//  - even mode: the rest is the patch. Whatever it is, the applier never hands on more than the
//    expected size, and when it succeeds it handed on exactly that many bytes;
//  - odd mode: the rest is a new file; a patch made from the prefix to it applies back to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/delta/delta_patch.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    std::uint64_t expected = 0;
    for (int i = 0; i < 4; ++i) {
        expected |= std::uint64_t{data[1 + i]} << (8 * i);
    }
    expected %= 1U << 20;
    const std::size_t baseLength = std::min<std::size_t>(data[5] | (data[6] << 8), size - 7);
    const delta::Bytes base(data + 7, baseLength);
    const delta::Bytes rest(data + 7 + baseLength, size - 7 - baseLength);

    std::string output;
    const delta::PatchSink sink = [&output](delta::Bytes bytes) -> platform::Status {
        output.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    };
    if (mode % 2 == 0) {
        const platform::Status applied = delta::ApplyPatch(base, rest, expected, sink);
        QL_FUZZ_CHECK(output.size() <= expected, "no more output than the file's size");
        QL_FUZZ_CHECK(!applied || output.size() == expected, "success means the whole file");
        return 0;
    }
    const auto patch = delta::MakePatch(base, rest, 1);
    QL_FUZZ_CHECK(static_cast<bool>(patch), "a patch can be made");
    const delta::Bytes frame(reinterpret_cast<const unsigned char*>(patch->data()), patch->size());
    QL_FUZZ_CHECK(static_cast<bool>(delta::ApplyPatch(base, frame, rest.size(), sink)),
                  "the patch applies");
    QL_FUZZ_CHECK(output == std::string(reinterpret_cast<const char*>(rest.data()), rest.size()),
                  "and gives the new file back");
    return 0;
}
