/*
 * Converts a delta between its bytes in memory and a Manifest plus a view of the frame data, and
 * supplies the SHA-256 helpers. Reading runs from ReadDeltaFile, which cuts header, manifest and
 * data apart, to ReadManifest, which checks each entry through ReadTreeFile and then compares the
 * two trees with each other. The first broken rule ends the reading with a Failure. Writing goes
 * through WriteManifest and EncodeDeltaFile, which check nothing, so a bad manifest shows up only
 * when it is read back. Sha256Stream keeps the first failure until Final reports it.
 */
#include "common/delta/delta_format.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "common/program_folder/program_folder.h"

namespace delta {
namespace {

using platform::Failure;
using platform::FailureKind;
using platform::Result;
using Json = rapidjson::Value;

// `what` continues the sentence begun here, as in "has a format other than 1"; `path` names the
// file at fault when there is one.
Failure Broken(std::string what, std::string path = {}) {
    return Failure::Of(FailureKind::Data, "the delta's manifest " + std::move(what),
                       std::move(path));
}

// IsProgramPath compares these with the first segment only: "logs/a" is refused, while
// "lib/logs/a" may belong to a tree.
constexpr std::string_view kStateNames[] = {
    program_folder::kDataFile,     program_folder::kSettingsFile, program_folder::kWriteProbe,
    program_folder::kCookieFolder, program_folder::kLogFolder,    program_folder::kDownloadFolder,
};

// Takes lower-case digits only, the form HexOf writes, so each hash has a single spelling in a
// manifest.
std::optional<Sha256> ParseHex(std::string_view text) {
    Sha256 hash{};
    if (text.size() != hash.size() * 2) {
        return std::nullopt;
    }
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hash.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "af" gives 10 * 16 + 15 = 175.
        hash[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return hash;
}

// The view points into the parsed document and must not outlive it. A missing member and one of
// another type give the same answer, so callers need a single check.
std::optional<std::string_view> StringOf(const Json& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return std::nullopt;
    }
    return std::string_view(member->value.GetString(), member->value.GetStringLength());
}

// Negative numbers, fractions and numbers in quotes count as absent, because IsUint64 holds only
// for a whole number from 0 to 2^64 - 1.
std::optional<std::uint64_t> NumberOf(const Json& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsUint64()) {
        return std::nullopt;
    }
    return member->value.GetUint64();
}

// Checks the four members that both trees share; `tree` only words the message. The path is
// checked first, so the later failures can name the file. What concerns both trees together is
// left to ReadManifest.
Result<TreeFile> ReadTreeFile(const Json& entry, const char* tree) {
    const std::string where = std::string("'s ") + tree + " tree";
    if (!entry.IsObject()) {
        return Broken(where + " holds something that is not an object");
    }
    const auto path = StringOf(entry, "path");
    if (!path || !IsProgramPath(*path)) {
        return Broken(where + " names a file outside the program's files",
                      path ? std::string(*path) : std::string());
    }
    TreeFile file;
    file.path = std::string(*path);
    const auto size = NumberOf(entry, "size");
    const auto mode = NumberOf(entry, "mode");
    const auto hash = StringOf(entry, "sha256");
    if (!size || *size > kMaxFileBytes) {
        return Broken(where + " gives a file no size or one above " +
                          std::to_string(kMaxFileBytes) + " bytes",
                      file.path);
    }
    // The mask is applied to all 64 bits before the cast below narrows them; otherwise 4294967296
    // (2^32) would be cut to mode 0 and pass. 493 is 0755 and passes, while 2541 (04755) carries
    // the set-user-id bit and is refused.
    if (!mode || (*mode & ~std::uint64_t{0777}) != 0) {
        return Broken(where + " gives a file no mode or one beyond 0777", file.path);
    }
    const std::optional<Sha256> sha = hash ? ParseHex(*hash) : std::nullopt;
    if (!sha) {
        return Broken(where + " gives a file no SHA-256 of 64 hex digits", file.path);
    }
    file.size = *size;
    file.mode = static_cast<std::uint32_t>(*mode);
    file.sha256 = *sha;
    return file;
}

// The pointer leads into the document; null stands for a missing member as well as for one that is
// no array.
const Json* ArrayOf(const Json& object, const char* name) {
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsArray() ? &member->value : nullptr;
}

}  // namespace

bool IsProgramPath(std::string_view path) {
    if (path.empty() || path.size() >= 4096 || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    bool first = true;
    // The bound is <= so that a trailing "/" is seen: for "a/" the second round starts at 2, the
    // size, and finds an empty segment. For "a/b" the segments are 0..1 and 2..3, then start
    // becomes 4 and the loop ends. A leading or doubled "/" gives an empty segment too.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.size() > 255) {
            return false;
        }
        // Only the first segment is compared, which covers a state file itself as well as
        // everything below a state folder.
        if (first && std::find(std::begin(kStateNames), std::end(kStateNames), segment) !=
                         std::end(kStateNames)) {
            return false;
        }
        first = false;
        start = end + 1;
    }
    return true;
}

Result<Manifest> ReadManifest(std::string_view json) {
    if (json.size() > kMaxManifestBytes) {
        return Broken("is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseStopWhenDoneFlag>(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        return Broken("is no JSON object");
    }
    const auto format = NumberOf(document, "format");
    if (!format || *format != 1) {
        return Broken("has a format other than 1");
    }
    Manifest manifest;
    const auto from = StringOf(document, "from");
    const auto to = StringOf(document, "to");
    if (!from || !to || from->empty() || to->empty()) {
        return Broken("names no version it applies to or makes");
    }
    manifest.from = std::string(*from);
    manifest.to = std::string(*to);
    const Json* oldTree = ArrayOf(document, "old");
    const Json* newTree = ArrayOf(document, "new");
    if (oldTree == nullptr || newTree == nullptr) {
        return Broken("has no old or no new tree");
    }
    // Stands before the reserve and the loops, so the count in the manifest cannot ask for more
    // memory or work than this bound allows.
    if (oldTree->Size() > kMaxTreeFiles || newTree->Size() > kMaxTreeFiles) {
        return Broken("has a tree of more than " + std::to_string(kMaxTreeFiles) + " files");
    }
    // Holds pointers into manifest.oldTree. It is therefore filled only after that vector is
    // complete, since a push_back that reallocates would leave them dangling; do not merge the two
    // loops or add old files later.
    std::map<std::string, const TreeFile*> oldFiles;
    manifest.oldTree.reserve(oldTree->Size());
    for (const Json& entry : oldTree->GetArray()) {
        Result<TreeFile> file = ReadTreeFile(entry, "old");
        if (!file) {
            return file.Error();
        }
        manifest.oldTree.push_back(std::move(*file));
    }
    for (const TreeFile& file : manifest.oldTree) {
        if (!oldFiles.emplace(file.path, &file).second) {
            return Broken("'s old tree names a file twice", file.path);
        }
    }
    std::set<std::string> newPaths;
    std::uint64_t newBytes = 0;
    for (const Json& entry : newTree->GetArray()) {
        Result<TreeFile> read = ReadTreeFile(entry, "new");
        if (!read) {
            return read.Error();
        }
        NewFile file;
        // Fills only the TreeFile part; source, offset and length keep their defaults until the
        // source is known below.
        static_cast<TreeFile&>(file) = std::move(*read);
        if (!newPaths.insert(file.path).second) {
            return Broken("'s new tree names a file twice", file.path);
        }
        // The sum cannot wrap: at most 100000 files of at most 512 MiB each stay far below 2^64.
        newBytes += file.size;
        if (newBytes > kMaxTreeBytes) {
            return Broken("'s new tree holds more than " + std::to_string(kMaxTreeBytes) +
                          " bytes");
        }
        const auto source = StringOf(entry, "source");
        const auto old = oldFiles.find(file.path);
        // A missing source compares unequal to each of the three words and so ends in the last
        // branch.
        if (source == "same") {
            file.source = Source::Same;
            // No bytes travel with such a file, so size and hash must already match the old entry;
            // otherwise the new tree could never come out as declared.
            if (old == oldFiles.end() || old->second->size != file.size ||
                old->second->sha256 != file.sha256) {
                return Broken("keeps a file the same that is not in the old tree as it is",
                              file.path);
            }
        } else if (source == "patch" || source == "whole") {
            file.source = source == "patch" ? Source::Patch : Source::Whole;
            if (file.source == Source::Patch && old == oldFiles.end()) {
                return Broken("patches a file that is not in the old tree", file.path);
            }
            const auto offset = NumberOf(entry, "offset");
            const auto length = NumberOf(entry, "length");
            // The last test keeps offset + length from passing 2^64. Whether the frame lies inside
            // the data is checked in ReadDeltaFile, because the size of the data is not known
            // here.
            if (!offset || !length || *length == 0 || *offset > UINT64_MAX - *length) {
                return Broken("gives a file no place in the data", file.path);
            }
            file.offset = *offset;
            file.length = *length;
        } else {
            return Broken("gives a file no source (same, patch or whole)", file.path);
        }
        manifest.newTree.push_back(std::move(file));
    }
    // The list may be missing, which means that nothing is removed.
    if (const Json* removed = ArrayOf(document, "removed")) {
        for (const Json& entry : removed->GetArray()) {
            const std::string path =
                entry.IsString() ? std::string(entry.GetString(), entry.GetStringLength()) : "";
            // These paths need no IsProgramPath call of their own: whatever is found in oldFiles
            // has passed it in ReadTreeFile.
            if (!oldFiles.contains(path) || newPaths.contains(path)) {
                return Broken("removes a file that is not in the old tree or stays", path);
            }
            manifest.removed.push_back(path);
        }
    }
    return manifest;
}

// Writes the members under the names ReadManifest looks up; a change to a name or type here needs
// the same change there.
std::string WriteManifest(const Manifest& manifest) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto text = [&writer](std::string_view value) {
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    // Shared by both trees, and the counterpart of ReadTreeFile.
    const auto fileMembers = [&](const TreeFile& file) {
        writer.Key("path");
        text(file.path);
        writer.Key("size");
        writer.Uint64(file.size);
        writer.Key("mode");
        writer.Uint(file.mode);
        writer.Key("sha256");
        text(HexOf(file.sha256));
    };
    writer.StartObject();
    writer.Key("format");
    writer.Uint(1);
    writer.Key("from");
    text(manifest.from);
    writer.Key("to");
    text(manifest.to);
    writer.Key("old");
    writer.StartArray();
    for (const TreeFile& file : manifest.oldTree) {
        writer.StartObject();
        fileMembers(file);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("new");
    writer.StartArray();
    for (const NewFile& file : manifest.newTree) {
        writer.StartObject();
        fileMembers(file);
        writer.Key("source");
        text(file.source == Source::Same    ? "same"
             : file.source == Source::Patch ? "patch"
                                            : "whole");
        // An unchanged file has no frame, and the reader asks for a place only for the other two
        // sources.
        if (file.source != Source::Same) {
            writer.Key("offset");
            writer.Uint64(file.offset);
            writer.Key("length");
            writer.Uint64(file.length);
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("removed");
    writer.StartArray();
    for (const std::string& path : manifest.removed) {
        text(path);
    }
    writer.EndArray();
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

Result<DeltaFile> ReadDeltaFile(Bytes bytes) {
    // The size test comes first, so that memcmp never reads past a short input.
    if (bytes.size() < kHeaderBytes ||
        std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
        return Failure::Of(FailureKind::Data, "the file is no delta (no QLDELTA1 header)");
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Low byte first, whatever the processor's own byte order: 2C 01 00 00 gives 44 + 1 * 256
        // = 300.
        length |= static_cast<std::uint32_t>(bytes[kMagic.size() + i]) << (8 * i);
    }
    // The subtraction cannot wrap, as the input was found above to hold at least kHeaderBytes.
    if (length > kMaxManifestBytes || length > bytes.size() - kHeaderBytes) {
        return Failure::Of(FailureKind::Data, "the delta's manifest does not fit in the file");
    }
    const auto* manifestStart = reinterpret_cast<const char*>(bytes.data() + kHeaderBytes);
    Result<Manifest> manifest = ReadManifest(std::string_view(manifestStart, length));
    if (!manifest) {
        return manifest.Error();
    }
    // With a manifest of 300 bytes the data starts at byte 312, and frame offsets count from
    // there. The caller's bytes must outlive the returned DeltaFile.
    DeltaFile file{std::move(*manifest), bytes.subspan(kHeaderBytes + length)};
    for (const NewFile& entry : file.manifest.newTree) {
        // Testing the offset first keeps the subtraction from wrapping. With 100 bytes of data,
        // offset 90 and length 20 are refused because only 10 bytes are left.
        if (entry.source != Source::Same &&
            (entry.offset > file.data.size() || entry.length > file.data.size() - entry.offset)) {
            return Broken("places a file's frame beyond the end of the data", entry.path);
        }
    }
    return file;
}

std::string EncodeDeltaFile(const Manifest& manifest, std::string_view data) {
    const std::string json = WriteManifest(manifest);
    std::string file(kMagic);
    // The mirror of the loop in ReadDeltaFile: a size of 300 is written as 2C 01 00 00.
    for (std::size_t i = 0; i < 4; ++i) {
        file.push_back(static_cast<char>((json.size() >> (8 * i)) & 0xFF));
    }
    file += json;
    file += data;
    return file;
}

std::optional<Sha256> HashOf(Bytes bytes) {
    Sha256Stream stream;
    stream.Update(bytes);
    return stream.Final();
}

void Sha256Stream::FreeContext::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

// A failure is only recorded here; callers learn of it from Final, so they need not check the
// constructor or Update.
Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new()) {
    m_failed = !m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256Stream::Update(Bytes bytes) {
    // Once m_failed is set the call is skipped, which also keeps a null context away from OpenSSL.
    m_failed = m_failed || EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1;
}

std::optional<Sha256> Sha256Stream::Final() {
    Sha256 hash{};
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context.get(), hash.data(), &length) != 1 ||
        length != hash.size()) {
        m_failed = true;
        return std::nullopt;
    }
    return hash;
}

std::string HexOf(const Sha256& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : hash) {
        // High half first, as ParseHex expects: 175 becomes "af".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

}  // namespace delta
