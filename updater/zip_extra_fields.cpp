#include "updater/zip_extra_fields.h"

#include <zlib.h>

#include <cstddef>

namespace {

constexpr std::uint16_t kZip64Id = 0x0001;
constexpr std::uint16_t kNtfsId = 0x000a;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint16_t kUnicodePathId = 0x7075;

// The NTFS field's attribute that holds the three file times.
constexpr std::uint16_t kNtfsTimesTag = 0x0001;
constexpr std::size_t kNtfsTimesBytes = 24;
// NTFS times count 100 ns steps from 1601-01-01 UTC; this many of them lie before 1970.
constexpr std::uint64_t kNtfsStepsBefore1970 = 116444736000000000ULL;
constexpr std::uint64_t kNtfsStepsPerSecond = 10000000;

// Little-endian numbers read from the front of a byte view, which they leave.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : m_bytes(bytes) {}

    std::size_t Left() const { return m_bytes.size(); }

    std::uint64_t Read(std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = count; i > 0; --i) {
            value = value << 8 | static_cast<unsigned char>(m_bytes[i - 1]);
        }
        m_bytes.remove_prefix(count);
        return value;
    }

    std::string_view Take(std::size_t count) {
        const std::string_view taken = m_bytes.substr(0, count);
        m_bytes.remove_prefix(count);
        return taken;
    }

private:
    std::string_view m_bytes;
};

// The zip64 values asked for, in the field's order; false when the field is too short.
bool ReadZip64(std::string_view data, const Zip64Wanted& wanted, EntryExtras& extras) {
    ByteReader reader(data);
    const auto take = [&](bool want, std::optional<std::uint64_t>& value) {
        if (!want) {
            return true;
        }
        if (reader.Left() < 8) {
            return false;
        }
        value = reader.Read(8);
        return true;
    };
    return take(wanted.uncompressedSize, extras.uncompressedSize) &&
           take(wanted.compressedSize, extras.compressedSize);
}

// The modification time of an NTFS field: 4 reserved bytes, then tagged attributes.
std::optional<timespec> ReadNtfsTime(std::string_view data) {
    ByteReader reader(data);
    if (reader.Left() < 4) {
        return std::nullopt;
    }
    reader.Read(4);
    while (reader.Left() >= 4) {
        const auto tag = static_cast<std::uint16_t>(reader.Read(2));
        const auto size = static_cast<std::size_t>(reader.Read(2));
        if (size > reader.Left()) {
            return std::nullopt;
        }
        ByteReader attribute(reader.Take(size));
        if (tag != kNtfsTimesTag || size < kNtfsTimesBytes) {
            continue;
        }
        const std::uint64_t steps = attribute.Read(8);
        // 0 means "not set"; times before 1970 are not times of files we install.
        if (steps <= kNtfsStepsBefore1970) {
            return std::nullopt;
        }
        const std::uint64_t since1970 = steps - kNtfsStepsBefore1970;
        return timespec{static_cast<std::time_t>(since1970 / kNtfsStepsPerSecond),
                        static_cast<long>(since1970 % kNtfsStepsPerSecond * 100)};
    }
    return std::nullopt;
}

// The modification time of an extended timestamp: a flags byte (bit 0: the modification time
// follows), then the time in seconds since 1970 (UTC).
std::optional<timespec> ReadExtendedTimestamp(std::string_view data) {
    ByteReader reader(data);
    if (reader.Left() < 5 || (reader.Read(1) & 0x1) == 0) {
        return std::nullopt;
    }
    return timespec{static_cast<std::time_t>(reader.Read(4)), 0};
}

// Info-ZIP's Unicode path: version 1, the CRC-32 of the stored name, then the name in UTF-8.
std::optional<std::string> ReadUnicodePath(std::string_view data, std::string_view storedName) {
    ByteReader reader(data);
    if (reader.Left() < 5 || reader.Read(1) != 1) {
        return std::nullopt;
    }
    const std::uint64_t crc = reader.Read(4);
    const uLong stored =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(storedName.data()),
              static_cast<uInt>(storedName.size()));
    if (crc != stored || reader.Left() == 0) {
        return std::nullopt;
    }
    return std::string(reader.Take(reader.Left()));
}

}  // namespace

platform::Result<EntryExtras> ReadExtraFields(std::string_view extra, std::string_view storedName,
                                              const Zip64Wanted& wanted, const std::string& entry) {
    EntryExtras extras;
    std::optional<timespec> ntfsTime;
    std::optional<timespec> unixTime;
    bool zip64Read = false;
    ByteReader reader(extra);
    while (reader.Left() >= 4) {
        const auto id = static_cast<std::uint16_t>(reader.Read(2));
        const auto size = static_cast<std::size_t>(reader.Read(2));
        if (size > reader.Left()) {
            break;
        }
        const std::string_view data = reader.Take(size);
        switch (id) {
            case kZip64Id:
                if (!zip64Read) {
                    zip64Read = ReadZip64(data, wanted, extras);
                }
                break;
            case kNtfsId:
                if (!ntfsTime) {
                    ntfsTime = ReadNtfsTime(data);
                }
                break;
            case kExtendedTimestampId:
                if (!unixTime) {
                    unixTime = ReadExtendedTimestamp(data);
                }
                break;
            case kUnicodePathId:
                if (!extras.unicodeName) {
                    extras.unicodeName = ReadUnicodePath(data, storedName);
                }
                break;
            default:
                break;
        }
    }
    if ((wanted.uncompressedSize || wanted.compressedSize) && !zip64Read) {
        return platform::Failure::Of(platform::FailureKind::Archive,
                                     "the entry's zip64 field, which holds its sizes, is missing "
                                     "or too short",
                                     entry);
    }
    extras.modified = ntfsTime ? ntfsTime : unixTime;
    return extras;
}
