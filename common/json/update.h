// The version service's answer: a "data" array of release entries under "state": 1.
//
// The client and the updater read the same answer with two differences: only the client looks at
// "force" (a forced update makes the client end itself), and only the updater at "signature" (the
// package's Ed25519 signature, which it checks before it installs anything). Each reader states
// its flavour when it constructs the list, and the list hands it to every entry it reads.
//
// "num" and "path" must be text of the process code page (an entry whose version or address
// cannot be read is no usable answer); the other texts are only shown or compared, and bytes of
// them that are not text of the code page become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_interface.h"

enum class ForceField {
    Read,    // the client: "force" is read into CUpdate::force
    Ignore,  // the updater: "force" is never read; CUpdate::force stays empty
};

enum class SignatureField {
    Ignore,  // the client: "signature" is never read; CUpdate::signature stays empty
    Read,    // the updater: "signature" is read into CUpdate::signature
};

// A delta the updater may download instead of the whole package (updater flavour only): the
// release's program files made from those of the version `from`.
struct CDeltaOffer {
    std::u16string from;       // the installed version it applies to
    std::u16string path;       // its address
    std::int32_t size = 0;     // its size in bytes (0: not announced)
    std::u16string signature;  // base64 Ed25519 signature of the delta file
};

// One release entry.
class CUpdate : public CNXJsonInterface {
public:
    explicit CUpdate(ForceField forceField = ForceField::Read,
                     SignatureField signatureField = SignatureField::Ignore)
        : m_forceField(forceField), m_signatureField(signatureField) {}

    // Writes nothing: an entry encodes as "{}".
    void WriteMembers(JsonAllocator& allocator, JsonValue& object) const override;

    // Reads "num", "explain", "path", then "size", then "force" (client flavour) and "signature"
    // and "deltas" (updater flavour; elements that are not objects with a text "from" and "path"
    // are skipped, at most kMaxDeltaOffers are kept). The texts are always overwritten; "size"
    // changes only for an integer that fits 32 bits, or for null (which gives -1).
    void ReadMembers(JsonAllocator& allocator, const JsonValue& value) override;

    std::u16string num = u"1.2";  // version of the release (see CompareVersions)
    std::u16string explain;       // release notes
    std::u16string path;          // address of the update package
    std::u16string force;         // "1" is a forced update (client flavour only)
    std::int32_t size = 0;        // package size in bytes
    std::u16string signature;     // base64 Ed25519 signature of the package (updater flavour only)
    std::vector<CDeltaOffer> deltas;  // the deltas offered besides the package (updater flavour)

    static constexpr std::size_t kMaxDeltaOffers = 64;

private:
    void ReadDeltas(JsonAllocator& allocator, const JsonValue& value);

    ForceField m_forceField;
    SignatureField m_signatureField;
};

// The list of release entries, in the order of "data". Decode each answer into a new list.
class CUpdateArr : public CNXJsonInterface {
public:
    explicit CUpdateArr(ForceField forceField,
                        SignatureField signatureField = SignatureField::Ignore)
        : m_forceField(forceField), m_signatureField(signatureField) {}

    // Writes nothing: the list encodes as "{}".
    void WriteMembers(JsonAllocator& allocator, JsonValue& object) const override;

    // Appends one entry per element of "data". One working entry is reused from element to
    // element, so an element without a usable "size" carries the previous element's size (0 for
    // the first).
    void ReadMembers(JsonAllocator& allocator, const JsonValue& value) override;

    std::vector<CUpdate> m_arrUpdate;

private:
    ForceField m_forceField;
    SignatureField m_signatureField;
};

// How an offered version stands to the installed one. Versions are dotted numbers ("1.4",
// "2.10.3"), compared number by number ("1.10" is above "1.9"; a missing part counts as 0, so
// "1.4" and "1.4.0" are the same version). Only a newer version is ever installed: the version
// answer may come over plain http, and an older package, signed as it once was, must not take the
// place of a newer one. A roll-back is published under a higher number.
enum class VersionOrder {
    Newer,       // the offer is above the installed version, or the installed one is unknown
                 // (empty or no dotted number: a damaged record, which an update repairs)
    Same,        // the same version
    Older,       // below the installed version: never installed
    NotNumeric,  // the offer is no dotted number: never installed
};
VersionOrder CompareVersions(std::u16string_view offered, std::u16string_view installed);
