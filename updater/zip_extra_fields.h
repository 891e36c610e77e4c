// The extra fields of a zip entry's central directory record that the installer reads: the
// zip64 sizes, the UTC modification time (NTFS times, Info-ZIP's extended timestamp)
// and Info-ZIP's Unicode path. Every other field is passed over.
//
// An extra block is a row of fields, each a 2-byte id and a 2-byte length (little-endian) before
// its data. A field whose length runs past the block's end ends the reading there; a known field
// that is too short for what it must hold is passed over as if it were not there.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/result.h"

// The sizes of a central directory record that stand in its zip64 field when their own 32-bit
// field holds 0xFFFFFFFF (the zip64 field has them first, in this order, and only those; the
// local header's offset and the disk number follow, which the zip reader finds itself).
struct Zip64Wanted {
    bool uncompressedSize = false;
    bool compressedSize = false;
};

struct EntryExtras {
    // From the zip64 field (id 0x0001): only the sizes asked for.
    std::optional<std::uint64_t> uncompressedSize;
    std::optional<std::uint64_t> compressedSize;
    // The modification time in UTC: from the NTFS field (id 0x000a, 100 ns steps) when it has
    // one, else from the extended timestamp (id 0x5455 "UT", seconds).
    std::optional<timespec> modified;
    // The name from Info-ZIP's Unicode path field (id 0x7075) in UTF-8, taken only when the
    // field's checksum matches the name stored in the record (else the name was changed after
    // the field was written, and the field is stale).
    std::optional<std::string> unicodeName;
};

// Reads the extra block `extra` of a record whose stored name is `storedName`. Fails (kind
// Archive, `entry` names it) only when a zip64 size is wanted and the zip64 field is missing or
// too short to hold it: the entry's size is then unknown.
platform::Result<EntryExtras> ReadExtraFields(std::string_view extra, std::string_view storedName,
                                              const Zip64Wanted& wanted, const std::string& entry);
