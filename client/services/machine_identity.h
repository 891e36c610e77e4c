// The machine identity: one line of text that identifies this computer to the portal.
//
//   MAC=<Ethernet addresses>|CPU=<processor words>|HDD=<volume serial>|VERSION=V1.1
//
// - MAC: each Ethernet adapter's hardware address as "%02X-%02X-%02X-%02X-%02X-%02X", several
//   joined by "_" in the adapter list's order; empty when there is none.
// - CPU: five 32-bit processor identification words as "%.8X" each (40 hex digits).
// - HDD: the system volume's 32-bit serial number as a signed decimal ("%d"); empty when it
//   cannot be read.
//
// The identity is built afresh whenever it is needed and never stored. Nothing random or
// time-based enters it, so it stays the same as long as the hardware does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qlclient {

using MacAddress = std::array<std::uint8_t, 6>;

// Where the three parts of the identity come from. Tests put fixed values here; the program uses
// SystemIdentitySources(). A source that throws std::bad_alloc stands for memory that could not
// be had: the identity then stays empty.
struct IdentitySources {
    // Hardware addresses of the Ethernet adapters that count, in the adapter list's order.
    std::function<std::vector<MacAddress>()> adapters;
    // EBX, ECX, EDX of processor identification leaf 0, then ECX, EDX of leaf 1.
    std::function<std::array<std::uint32_t, 5>()> processorWords;
    // The system volume's serial number; nothing when it cannot be read.
    std::function<std::optional<std::uint32_t>()> volumeSerial;
};

// This computer: Ethernet interfaces backed by a device (hardware type Ethernet, a 6-byte address,
// a "device" entry, not wireless) in interface-index order; cpuid leaves 0 and 1; the low 32 bits
// of the filesystem id of "/".
IdentitySources SystemIdentitySources();

namespace identity_detail {

// The Ethernet interfaces under a sysfs "class/net" folder, in interface-index order: type 1
// (ARPHRD_ETHER), a 6-byte address, a "device" entry (the interface is backed by hardware, not a
// bridge, veth pair or tunnel made by software), and neither a "wireless" nor a "phy80211" entry.
std::vector<MacAddress> EthernetAdaptersUnder(const std::string& classNetFolder);

}  // namespace identity_detail

}  // namespace qlclient

// Appends the identity to `out` (callers pass it empty). Only memory that could not be had leaves
// `out` as it was.
void BuildMachineIdentity(std::u16string& out, const qlclient::IdentitySources& sources =
                                                   qlclient::SystemIdentitySources());
