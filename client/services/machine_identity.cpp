/*
 * Collects network addresses, processor words and a filesystem id, and joins them into one line of
 * text. BuildMachineIdentity calls the three sources in turn and formats what they return, so
 * replacing a source changes the data but not the layout. A value that cannot be read leaves its
 * part empty or zero while the labels stay. Adapter order and number widths are fixed, because a
 * change in either would give the same computer another identity.
 */
#include "client/services/machine_identity.h"

#include <cpuid.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace qlclient {

namespace identity_detail {
namespace {

namespace fs = std::filesystem;

// The first line of a small sysfs file; nothing when it cannot be read.
std::optional<std::string> ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<long> ReadNumber(const fs::path& file) {
    const std::optional<std::string> line = ReadLine(file);
    if (!line) {
        return std::nullopt;
    }
    long value = 0;
    char rest = 0;
    // The extra %c catches trailing text: "6" converts one item and is accepted, while "6x"
    // converts two and is rejected. An empty line converts none.
    if (std::sscanf(line->c_str(), "%ld%c", &value, &rest) != 1) {
        return std::nullopt;
    }
    return value;
}

// "aa:bb:cc:dd:ee:ff" -> six bytes.
std::optional<MacAddress> ParseAddress(const std::string& text) {
    MacAddress address{};
    unsigned int bytes[6] = {};
    int consumed = 0;
    // %2x limits each part to 255, so the later copy into bytes loses nothing. %n does not count
    // towards the result of 6; it records where parsing stopped, so text left over after the sixth
    // part is rejected.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &bytes[0], &bytes[1], &bytes[2],
                    &bytes[3], &bytes[4], &bytes[5], &consumed) != 6 ||
        static_cast<std::size_t>(consumed) != text.size()) {
        return std::nullopt;
    }
    std::copy(std::begin(bytes), std::end(bytes), address.begin());
    return address;
}

constexpr long kArpHardwareEther = 1;  // ARPHRD_ETHER

}  // namespace

std::vector<MacAddress> EthernetAdaptersUnder(const std::string& classNetFolder) {
    struct Adapter {
        long index;
        MacAddress address;
    };
    std::vector<Adapter> adapters;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives no entries and so an
    // empty list, not an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(classNetFolder, error)) {
        const fs::path folder = entry.path();
        const std::optional<long> index = ReadNumber(folder / "ifindex");
        const std::optional<long> type = ReadNumber(folder / "type");
        const std::optional<long> length = ReadNumber(folder / "addr_len");
        const std::optional<std::string> text = ReadLine(folder / "address");
        // An empty optional compares unequal to any number, so an unreadable "type" or "addr_len"
        // skips the entry as well.
        if (!index || type != kArpHardwareEther || length != 6 || !text) {
            continue;
        }
        // Only interfaces backed by a device count: virtual ones (docker0, veth*, br-*,
        // virbr*, vnet*, ifb*, tun/tap) come and go with containers and virtual machines and
        // would change the identity. Wireless adapters are left out as well.
        std::error_code probe;
        if (!fs::exists(folder / "device", probe) || fs::exists(folder / "wireless", probe) ||
            fs::exists(folder / "phy80211", probe)) {
            continue;
        }
        if (const std::optional<MacAddress> address = ParseAddress(*text)) {
            adapters.push_back({*index, *address});
        }
    }
    // Directory entries come in no defined order. Without the sort, the same adapters could be
    // joined in a different order on another run.
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    std::vector<MacAddress> addresses;
    addresses.reserve(adapters.size());
    for (const Adapter& adapter : adapters) {
        addresses.push_back(adapter.address);
    }
    return addresses;
}

}  // namespace identity_detail

namespace {

std::array<std::uint32_t, 5> CpuidWords() {
    std::array<std::uint32_t, 5> words{};
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        words[0] = ebx;
        words[1] = ecx;
        words[2] = edx;
    }
    // EBX of leaf 1 is not taken: it holds the APIC id of the core that runs the call and could
    // differ from one call to the next. Words of a leaf that is not supported stay zero, so there
    // are five in every case.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        words[3] = ecx;
        words[4] = edx;
    }
    return words;
}

std::optional<std::uint32_t> RootFilesystemId() {
    struct statvfs info {};
    if (::statvfs("/", &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

std::string Format(const char* format, auto... values) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns a negative number on error and the untruncated length when the text does
    // not fit. The clamp turns these into an empty text and at most the 31 characters stored. The
    // longest text formatted here is an address of 17 characters.
    return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, 31)));
}

}  // namespace

IdentitySources SystemIdentitySources() {
    return IdentitySources{
        [] { return identity_detail::EthernetAdaptersUnder("/sys/class/net"); },
        CpuidWords,
        RootFilesystemId,
    };
}

}  // namespace qlclient

using qlclient::Format;
using qlclient::MacAddress;

// The text is completed in local strings and appended as the last step, so running out of memory
// on the way leaves `out` untouched. Exceptions other than std::bad_alloc pass to the caller.
void BuildMachineIdentity(std::u16string& out, const qlclient::IdentitySources& sources) {
    try {
        std::string mac;
        for (const MacAddress& a : sources.adapters()) {
            if (!mac.empty()) {
                mac += '_';
            }
            mac += Format("%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        }
        std::string cpu;
        for (const std::uint32_t word : sources.processorWords()) {
            // Zero padding to eight digits keeps the word boundaries fixed without a separator:
            // 0x2A becomes "0000002A".
            cpu += Format("%.8X", word);
        }
        std::string hdd;
        if (const std::optional<std::uint32_t> serial = sources.volumeSerial()) {
            // The cast makes values from 0x80000000 up negative: 0x9ABCDEF0 is written as
            // "-1698898192".
            hdd = Format("%d", static_cast<std::int32_t>(*serial));
        }
        const std::string identity =
            "MAC=" + mac + "|CPU=" + cpu + "|HDD=" + hdd + "|VERSION=" + "V1.1";
        // Every character is ASCII: each byte widens to one unit.
        out.append(identity.begin(), identity.end());
    } catch (const std::bad_alloc&) {
        // Nothing is appended: the caller sees an empty identity.
    }
}
