/*
 * Reads the version service's answer into release entries and ranks one version text against
 * another. The list's ReadMembers runs each element of "data" through one working CUpdate, which
 * carries the two flavour settings, and stores a copy; deltas are read only in the flavour that
 * reads signatures. CompareVersions shares no state with the records: it compares runs of digits
 * as text, so no number can overflow.
 */
#include "common/json/update.h"

#include <algorithm>
#include <optional>

void CUpdate::WriteMembers(JsonAllocator&, JsonValue&) const {}

void CUpdate::ReadMembers(JsonAllocator& allocator, const JsonValue& value) {
    // A raise here or at "path" leaves the entry half filled and passes through the list's
    // ReadMembers too, so entries appended before it stay in the list.
    ReadStringMember("num", value, num);
    ReadShownStringMember("explain", value, explain);
    ReadStringMember("path", value, path);
    if (value.IsObject()) {
        const auto member = value.FindMember("size");
        if (member != value.MemberEnd()) {
            // 3000000000, 1.5 or the text "12" fail IsInt and leave the size as it was.
            if (member->value.IsInt()) {
                size = member->value.GetInt();
            } else if (member->value.IsNull()) {
                size = -1;
            }
        }
    }
    if (m_forceField == ForceField::Read) {
        ReadShownStringMember("force", value, force);
    }
    if (m_signatureField == SignatureField::Read) {
        ReadShownStringMember("signature", value, signature);
        ReadDeltas(allocator, value);
    }
}

void CUpdate::ReadDeltas(JsonAllocator&, const JsonValue& value) {
    // Cleared before the early returns, because the list reuses its entry and would otherwise
    // carry the previous element's deltas along.
    deltas.clear();
    if (!value.IsObject()) {
        return;
    }
    const auto member = value.FindMember("deltas");
    if (member == value.MemberEnd() || !member->value.IsArray()) {
        return;
    }
    for (const JsonValue& element : member->value.GetArray()) {
        // Counts kept offers, so skipped elements use up no place.
        if (deltas.size() == kMaxDeltaOffers) {
            break;
        }
        // ReadStringMember would turn a missing or non-string member into empty text without
        // raising, so both are checked first. An empty string still passes.
        if (!element.IsObject() || !element.HasMember("from") || !element["from"].IsString() ||
            !element.HasMember("path") || !element["path"].IsString()) {
            continue;
        }
        CDeltaOffer offer;
        try {
            ReadStringMember("from", element, offer.from);
            ReadStringMember("path", element, offer.path);
        } catch (const CNXException&) {
            continue;  // an unreadable delta is not offered; the package still is
        }
        ReadShownStringMember("signature", element, offer.signature);
        const auto size = element.FindMember("size");
        if (size != element.MemberEnd() && size->value.IsInt() && size->value.GetInt() > 0) {
            offer.size = size->value.GetInt();
        }
        deltas.push_back(std::move(offer));
    }
}

void CUpdateArr::WriteMembers(JsonAllocator&, JsonValue&) const {}

void CUpdateArr::ReadMembers(JsonAllocator& allocator, const JsonValue& value) {
    if (!value.IsObject()) {
        return;
    }
    const auto data = value.FindMember("data");
    if (data == value.MemberEnd() || !data->value.IsArray()) {
        return;
    }
    CUpdate entry(m_forceField, m_signatureField);
    for (const JsonValue& element : data->value.GetArray()) {
        entry.ReadMembers(allocator, element);
        m_arrUpdate.push_back(entry);
    }
}

namespace {

// The numbers of a dotted version ("1.10" gives "1", "10"), each without leading zeros; nothing
// for any other text (empty parts, signs, spaces, letters).
std::optional<std::vector<std::u16string_view>> VersionParts(std::u16string_view text) {
    // The parts are views into the caller's characters and must not outlive them.
    std::vector<std::u16string_view> parts;
    while (true) {
        const std::size_t dot = text.find(u'.');
        std::u16string_view part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(),
                                         [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
            return std::nullopt;
        }
        // The last digit stays: "000" becomes "0", not an empty part.
        while (part.size() > 1 && part.front() == u'0') {
            part.remove_prefix(1);
        }
        parts.push_back(part);
        if (dot == std::u16string_view::npos) {
            return parts;
        }
        text.remove_prefix(dot + 1);
    }
}

// Compares two numbers written without leading zeros, of any length.
int CompareNumbers(std::u16string_view a, std::u16string_view b) {
    // Without leading zeros the longer number is the larger: "10" beats "9". At equal length, text
    // order is number order.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

VersionOrder CompareVersions(std::u16string_view offered, std::u16string_view installed) {
    // The offer is judged first, so two unreadable texts give NotNumeric, not Newer.
    const auto offer = VersionParts(offered);
    if (!offer) {
        return VersionOrder::NotNumeric;
    }
    const auto have = VersionParts(installed);
    if (!have) {
        return VersionOrder::Newer;
    }
    const std::size_t count = std::max(offer->size(), have->size());
    // "2.0.1" against "2": 2 equals 2, 0 equals the filled-in 0, then 1 is above 0, giving Newer.
    for (std::size_t i = 0; i < count; ++i) {
        const std::u16string_view a = i < offer->size() ? (*offer)[i] : u"0";
        const std::u16string_view b = i < have->size() ? (*have)[i] : u"0";
        if (const int order = CompareNumbers(a, b); order != 0) {
            return order > 0 ? VersionOrder::Newer : VersionOrder::Older;
        }
    }
    return VersionOrder::Same;
}
