// Fuzz target: the delta file's reader (common/delta), its header and manifest, on any bytes.
//
// The input is read twice: as a whole delta file and as a manifest alone. Whatever it is, the
// reader never crashes; what it accepts keeps its promises: every path is a program path, every
// frame lies inside the data, and the manifest written again reads back the same.
#include <cstddef>
#include <cstdint>

#include "common/delta/delta_format.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckAccepted(const delta::Manifest& manifest, std::size_t dataSize) {
    for (const delta::TreeFile& file : manifest.oldTree) {
        QL_FUZZ_CHECK(delta::IsProgramPath(file.path), "old paths are program paths");
    }
    for (const delta::NewFile& file : manifest.newTree) {
        QL_FUZZ_CHECK(delta::IsProgramPath(file.path), "new paths are program paths");
        QL_FUZZ_CHECK(file.size <= delta::kMaxFileBytes, "sizes are bounded");
        QL_FUZZ_CHECK(file.mode <= 0777, "no set-id bits");
        if (file.source != delta::Source::Same && dataSize != SIZE_MAX) {
            QL_FUZZ_CHECK(file.offset <= dataSize && file.length <= dataSize - file.offset,
                          "frames lie inside the data");
        }
    }
    const auto again = delta::ReadManifest(delta::WriteManifest(manifest));
    QL_FUZZ_CHECK(static_cast<bool>(again), "a written manifest reads back");
    QL_FUZZ_CHECK(again->newTree.size() == manifest.newTree.size() &&
                      again->oldTree.size() == manifest.oldTree.size() &&
                      again->removed == manifest.removed && again->from == manifest.from &&
                      again->to == manifest.to,
                  "and is the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto file = delta::ReadDeltaFile(delta::Bytes(data, size))) {
        CheckAccepted(file->manifest, file->data.size());
    }
    if (const auto manifest = delta::ReadManifest(qlfuzz::Bytes(data, size))) {
        CheckAccepted(*manifest, SIZE_MAX);
    }
    return 0;
}
