/*
 * Applies and makes the zstd frames that carry file contents in a delta. ApplyPatch checks the
 * frame header against the expected size and the window limit, then decodes piece by piece into a
 * sink, counting bytes as it goes. MakePatch compresses a whole file in one call, with the old
 * file as prefix and a window chosen from both sizes. Both sides must be given the same base
 * bytes, since the frame refers back to them.
 */
#include "common/delta/delta_patch.h"

// The frame header reader and ZSTD_WINDOWLOG_MIN are in zstd's advanced API, which Debian's
// shared library exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

namespace delta {
namespace {

using platform::Failure;
using platform::FailureKind;

Failure Refused(std::string what) {
    return Failure::Of(FailureKind::Data, "the patch " + std::move(what));
}

struct FreeDecoder {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct FreeEncoder {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

// The sink gets pieces before the frame has proved complete, so on a failure the caller must
// discard what the sink has taken.
platform::Status ApplyPatch(Bytes base, Bytes patch, std::uint64_t size, const PatchSink& sink) {
    ZSTD_frameHeader header{};
    // The result is also nonzero when the input is too short for a header. The type test turns
    // away skippable frames, which carry no file content.
    if (ZSTD_getFrameHeader(&header, patch.data(), patch.size()) != 0 ||
        header.frameType != ZSTD_frame) {
        return Refused("does not start with a zstd frame header");
    }
    // A frame that declares no size holds zstd's marker for "unknown" here, 2^64 - 1, which no
    // size up to kMaxFileBytes equals.
    if (header.frameContentSize != size) {
        return Refused("declares another size than its file's (" + std::to_string(size) +
                       " bytes)");
    }
    if (header.windowSize > (std::uint64_t{1} << kMaxWindowLog)) {
        return Refused("asks for a window of " + std::to_string(header.windowSize) +
                       " bytes, more than " + std::to_string(std::uint64_t{1} << kMaxWindowLog));
    }
    const std::unique_ptr<ZSTD_DCtx, FreeDecoder> decoder(ZSTD_createDCtx());
    // The prefix is referenced, not copied, and serves for one frame only, so `base` must stay in
    // place until the loop ends.
    if (!decoder ||
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kMaxWindowLog)) ||
        (!base.empty() &&
         ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), base.data(), base.size())))) {
        return Refused("cannot be decoded: no decoder");
    }
    std::vector<unsigned char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input{patch.data(), patch.size(), 0};
    std::uint64_t written = 0;
    for (;;) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const std::size_t left = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(left)) {
            return Refused(std::string("does not decode: ") + ZSTD_getErrorName(left));
        }
        // `written` never passes `size`, so the subtraction cannot wrap. With size 100 and 90
        // bytes written, a piece of 20 is refused before the sink sees it.
        if (output.pos > size - written) {
            return Refused("yields more than its file's " + std::to_string(size) + " bytes");
        }
        written += output.pos;
        if (output.pos > 0) {
            if (platform::Status taken = sink(Bytes(buffer.data(), output.pos)); !taken) {
                return taken;
            }
        }
        if (left == 0) {
            break;  // the frame is complete
        }
        // Running out of input is an error only if the output buffer has room left; a full buffer
        // may mean that the decoder still holds output, so the loop goes round again.
        if (input.pos == input.size && output.pos < output.size) {
            return Refused("ends before its frame does");
        }
    }
    if (input.pos != input.size) {
        return Refused("has bytes after its frame");
    }
    if (written != size) {
        return Refused("yields " + std::to_string(written) + " bytes instead of " +
                       std::to_string(size));
    }
    return {};
}

platform::Result<std::string> MakePatch(Bytes base, Bytes target, int level) {
    if (base.size() > kMaxFileBytes || target.size() > kMaxFileBytes) {
        return Failure::Of(FailureKind::Data, "a file is too large for a delta (more than " +
                                                  std::to_string(kMaxFileBytes) + " bytes)");
    }
    const std::unique_ptr<ZSTD_CCtx, FreeEncoder> encoder(ZSTD_createCCtx());
    // A window that reaches from the end of the new file back to the start of the old one.
    const auto span = std::max<std::uint64_t>(base.size() + target.size(), 1);
    // Two files of 4,000,000 bytes together give a bit width of 22, a window of 4,194,304 bytes.
    // Two files of the largest size give 31, cut to 30, and 2^30 still covers both.
    const int windowLog =
        std::clamp(static_cast<int>(std::bit_width(span)), ZSTD_WINDOWLOG_MIN, kMaxWindowLog);
    const auto set = [&encoder](ZSTD_cParameter parameter, int value) {
        return !ZSTD_isError(ZSTD_CCtx_setParameter(encoder.get(), parameter, value));
    };
    // The encoder is tested first because `set` uses it. The content size must be in the frame, as
    // ApplyPatch compares it; a checksum is left out, the manifest having a SHA-256 of each file.
    if (!encoder || !set(ZSTD_c_compressionLevel, level) || !set(ZSTD_c_windowLog, windowLog) ||
        !set(ZSTD_c_enableLongDistanceMatching, 1) || !set(ZSTD_c_contentSizeFlag, 1) ||
        !set(ZSTD_c_checksumFlag, 0) ||
        (!base.empty() &&
         ZSTD_isError(ZSTD_CCtx_refPrefix(encoder.get(), base.data(), base.size())))) {
        return Failure::Of(FailureKind::Data, "cannot set up the zstd encoder");
    }
    // The worst-case size for this input, so the compression cannot run out of room; the string is
    // cut to the real length afterwards.
    std::string patch(ZSTD_compressBound(target.size()), '\0');
    const std::size_t made =
        ZSTD_compress2(encoder.get(), patch.data(), patch.size(), target.data(), target.size());
    if (ZSTD_isError(made)) {
        return Failure::Of(FailureKind::Data,
                           std::string("cannot make the patch: ") + ZSTD_getErrorName(made));
    }
    patch.resize(made);
    return patch;
}

}  // namespace delta
