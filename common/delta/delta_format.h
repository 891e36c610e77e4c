// The delta file: what turns the program files of one released version into those of the next.
//
//   "QLDELTA1"                 8 bytes
//   manifest length            4 bytes, little endian (at most kMaxManifestBytes)
//   manifest                   UTF-8 JSON, see below
//   data                       the patches and whole files the manifest points into
//
// The manifest names the exact old tree the delta applies to and the exact new tree it makes
// (path, size, mode, SHA-256 of every program file), and where each new file comes from:
//
//   {"format": 1, "from": "1.3", "to": "1.4",
//    "old": [{"path": "QLClient", "size": 123, "mode": 493, "sha256": "<64 hex>"}, ...],
//    "new": [{"path": "QLClient", "size": 130, "mode": 493, "sha256": "<64 hex>",
//             "source": "patch", "offset": 0, "length": 77}, ...],
//    "removed": ["old-helper"]}
//
// "source" is "same" (the old file of that path unchanged), "patch" (a zstd frame made with the
// old file of that path as its prefix; delta_patch.h) or "whole" (a zstd frame of the file alone);
// "offset" and "length" place the frame in the data. The whole file, manifest and data, is signed
// like an update package, and nothing of it is read before that signature was checked; the reader
// still treats every byte as outside input, so that a broken file is refused with its cause.
//
// Only program files belong to a tree: the folder's own state (config.nxdata, NXconfig.ini,
// check2.txt, Cookies/, logs/, download/) never appears in a manifest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/result.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace delta {

inline constexpr std::string_view kMagic = "QLDELTA1";
inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr std::size_t kMaxManifestBytes = 16U * 1024 * 1024;
// The largest file of a tree: old files are patch prefixes and new ones patch outputs, so this
// bounds the memory a patch may ask for (delta_patch.h).
inline constexpr std::uint64_t kMaxFileBytes = 512ULL * 1024 * 1024;
// The same bounds as for an update package: entries and their sum.
inline constexpr std::size_t kMaxTreeFiles = 100000;
inline constexpr std::uint64_t kMaxTreeBytes = 2ULL * 1024 * 1024 * 1024;

using Sha256 = std::array<unsigned char, 32>;
using Bytes = std::span<const unsigned char>;

enum class Source { Same, Patch, Whole };

struct TreeFile {
    std::string path;  // relative, "/" between folders
    std::uint64_t size = 0;
    std::uint32_t mode = 0644;  // permission bits, without set-id bits
    Sha256 sha256{};
};

struct NewFile : TreeFile {
    Source source = Source::Whole;
    std::uint64_t offset = 0;  // of the frame in the data (Patch, Whole)
    std::uint64_t length = 0;
};

struct Manifest {
    std::string from;
    std::string to;
    std::vector<TreeFile> oldTree;
    std::vector<NewFile> newTree;
    std::vector<std::string> removed;  // old paths the new tree does not have
};

// A file of a tree may have this path: relative, "/" between non-empty segments, none "." or
// "..", no "\" or NUL, each segment under 256 bytes, and not one of the folder's state files or
// below one of its state folders.
bool IsProgramPath(std::string_view path);

// Reads a manifest; refuses with the cause anything that breaks the rules above: another format,
// an empty version, a path that is no program path or that appears twice in a tree, a size above
// kMaxFileBytes, trees with more than kMaxTreeFiles files or a new tree of more than kMaxTreeBytes,
// a mode with bits beyond 0777, a hash that is not 64 hex digits, a "same" file that differs from
// its old file, a "patch" without an old file, a frame of length 0, a removed path that is not in
// the old tree or still in the new one.
platform::Result<Manifest> ReadManifest(std::string_view json);
std::string WriteManifest(const Manifest& manifest);

struct DeltaFile {
    Manifest manifest;
    Bytes data;  // points into the bytes given to ReadDeltaFile
};

// Reads a whole delta file held in memory: the header, the manifest, and that every frame lies
// inside the data.
platform::Result<DeltaFile> ReadDeltaFile(Bytes bytes);
std::string EncodeDeltaFile(const Manifest& manifest, std::string_view data);

// SHA-256, whole or streamed (OpenSSL's, which uses the processor's SHA instructions: the
// updater hashes the old and the new tree of a delta). Nothing when the library failed, which it
// does only without memory: no hash ever matches then.
std::optional<Sha256> HashOf(Bytes bytes);
class Sha256Stream {
public:
    Sha256Stream();
    void Update(Bytes bytes);
    std::optional<Sha256> Final();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> m_context;
    bool m_failed = false;
};
std::string HexOf(const Sha256& hash);

}  // namespace delta
