// Binary patches of the delta file: zstd frames, made with the old file as the compressor's prefix
// (long-distance matching, a window that covers the old file), so that what the new file shares
// with the old one costs a few bytes. A "whole" file is a frame without a prefix.
//
// Patches are outside input until the staged file's hash says otherwise: ApplyPatch holds the
// output to the size the manifest gives, refuses a frame whose window (the memory the decoder
// would take) is above kMaxWindowLog, and keeps only a small output buffer itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/delta/delta_format.h"
#include "common/platform/result.h"

namespace delta {

// 2^30 bytes: a window that covers the largest old file plus the new one (kMaxFileBytes each).
inline constexpr int kMaxWindowLog = 30;

// Receives the output in pieces of at most ZSTD_DStreamOutSize() bytes.
using PatchSink = std::function<platform::Status(Bytes)>;

// Decodes the one zstd frame `patch` with `base` as its prefix (empty for a whole file) and hands
// exactly `size` bytes to `sink`. Fails with the cause for a frame that declares another size or
// none, a window above kMaxWindowLog, more or fewer bytes than `size`, bytes after the frame, a
// frame that does not decode, or the sink's failure.
platform::Status ApplyPatch(Bytes base, Bytes patch, std::uint64_t size, const PatchSink& sink);

// Makes the frame that ApplyPatch turns back into `target` with `base` (empty: a whole file) at
// zstd level `level` (1..19). Fails when a file is above kMaxFileBytes.
platform::Result<std::string> MakePatch(Bytes base, Bytes target, int level);

}  // namespace delta
