#include "common/json/update.h"

void CUpdate::WriteMembers(JsonAllocator&, JsonValue&) const {}

void CUpdate::ReadMembers(JsonAllocator&, const JsonValue& value) {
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
