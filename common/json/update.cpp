#include "common/json/update.h"

void CUpdate::WriteMembers(JsonAllocator&, JsonValue&) const {}

void CUpdate::ReadMembers(JsonAllocator& allocator, const JsonValue& value) {
    ReadStringMember("num", value, num);
    ReadShownStringMember("explain", value, explain);
    ReadStringMember("path", value, path);
    if (value.IsObject()) {
        const auto member = value.FindMember("size");
        if (member != value.MemberEnd()) {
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
    deltas.clear();
    if (!value.IsObject()) {
        return;
    }
    const auto member = value.FindMember("deltas");
    if (member == value.MemberEnd() || !member->value.IsArray()) {
        return;
    }
    for (const JsonValue& element : member->value.GetArray()) {
        if (deltas.size() == kMaxDeltaOffers) {
            break;
        }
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
