// The version service's answer: a "data" array of release entries under "state": 1.
//
// The client and the updater read the same answer with one difference: only the client looks at
// "force" (a forced update makes the client end itself). Each reader states its flavour when it
// constructs the list, and the list hands it to every entry it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json_interface.h"

enum class ForceField {
    Read,    // the client: "force" is read into CUpdate::force
    Ignore,  // the updater: "force" is never read; CUpdate::force stays empty
};

// One release entry.
class CUpdate : public CNXJsonInterface {
public:
    explicit CUpdate(ForceField forceField = ForceField::Read) : m_forceField(forceField) {}

    // Writes nothing: an entry encodes as "{}".
    void WriteMembers(JsonAllocator& allocator, JsonValue& object) const override;

    // Reads "num", "explain", "path", then "size", then (client flavour) "force". The texts are
    // always overwritten; "size" changes only for an integer that fits 32 bits, or for null
    // (which gives -1).
    void ReadMembers(JsonAllocator& allocator, const JsonValue& value) override;

    std::u16string num = u"1.2";  // version of the release, compared as text
    std::u16string explain;       // release notes
    std::u16string path;          // address of the update package
    std::u16string force;         // "1" is a forced update (client flavour only)
    std::int32_t size = 0;        // package size in bytes

private:
    ForceField m_forceField;
};

// The list of release entries, in the order of "data". Decode each answer into a new list.
class CUpdateArr : public CNXJsonInterface {
public:
    explicit CUpdateArr(ForceField forceField) : m_forceField(forceField) {}

    // Writes nothing: the list encodes as "{}".
    void WriteMembers(JsonAllocator& allocator, JsonValue& object) const override;

    // Appends one entry per element of "data". One working entry is reused from element to
    // element, so an element without a usable "size" carries the previous element's size (0 for
    // the first).
    void ReadMembers(JsonAllocator& allocator, const JsonValue& value) override;

    std::vector<CUpdate> m_arrUpdate;

private:
    ForceField m_forceField;
};
