/*
 * Turns records derived from CNXJsonInterface into JSON text and back. A record supplies
 * WriteMembers and ReadMembers; the functions here own the document, call those two, and turn
 * exceptions into a return value. Decode hands over whatever value was parsed, while
 * DecodeWithMessage and DecodeAnswer first require an object whose "state" reports success, as a
 * string or as a number. The string helpers convert between the bytes in the JSON and UTF-16
 * fields.
 */
#include "common/json/json_interface.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/platform/codepage.h"

namespace {

using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator>;

// Member names are ASCII literals; widening each byte is enough for messages.
std::u16string WidenName(std::string_view name) {
    std::u16string wide;
    for (const char c : name) {
        // Without the step through unsigned char, a byte of 0x80 or above would be sign-extended
        // where char is signed: 0xE9 would become 0xFFE9 instead of 0x00E9.
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

JsonValue::ConstMemberIterator FindMember(const JsonValue& object, std::string_view name) {
    // StringRef carries the length and copies nothing, so `name` needs no terminating zero.
    return object.FindMember(JsonValue(rapidjson::StringRef(name.data(), name.size())));
}

// Parses exactly one JSON value with blanks around it. The text ends at its first zero byte and
// goes to the parser as it stands: a byte-order mark is not skipped (and so does not parse). The
// parser works without recursion, so no nesting depth can exhaust the stack.
bool Parse(std::string_view text, JsonDocument& document) {
    // The copy supplies the terminating zero that the parser stops at, which a string_view does
    // not promise.
    const std::string terminated(text.substr(0, text.find('\0')));
    if (terminated.empty()) {
        return false;
    }
    document.Parse<rapidjson::kParseIterativeFlag>(terminated.c_str());
    return !document.HasParseError();
}

// Fields that ReadMembers set before it threw keep their new values, so after JSON_READ_FAILED the
// record may be half updated.
JsonResult ReadRecord(CNXJsonInterface& record, JsonDocument& document) {
    try {
        record.ReadMembers(document.GetAllocator(), document);
    } catch (...) {
        return JSON_READ_FAILED;
    }
    return JSON_OK;
}

}  // namespace

CNXException::CNXException(int code, std::u16string message)
    : m_nCode(code), m_strMessage(std::move(message)) {
    if (m_strMessage.size() > kMaxMessageUnits) {
        // If the limit were 4 and units 4 and 5 formed one pair, three units would be kept.
        std::size_t length = kMaxMessageUnits;
        const char16_t last = m_strMessage[length - 1];
        if (last >= 0xD800 && last <= 0xDBFF) {
            --length;  // do not keep half of a surrogate pair
        }
        m_strMessage.resize(length);
    }
}

const char* CNXException::what() const noexcept {
    return "CNXException: JSON record error";
}

bool CNXJsonInterface::Encode(std::string& text) const {
    try {
        // Declared before the value so that it is destroyed after it: the members' memory belongs
        // to the allocator.
        JsonAllocator allocator;
        JsonValue object(rapidjson::kObjectType);
        WriteMembers(allocator, object);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        if (object.Accept(writer)) {
            text.assign(buffer.GetString(), buffer.GetSize());
            return true;
        }
    } catch (...) {
    }
    // Reached after an exception as well as after a failed write; the caller's text never keeps an
    // earlier content that could pass for this record.
    text.clear();
    return false;
}

JsonResult CNXJsonInterface::Decode(std::string_view text) {
    JsonDocument document;
    if (!Parse(text, document)) {
        return JSON_NO_DOCUMENT;
    }
    // The value need not be an object here; ReadStringMember then sees no member and reads an
    // empty string.
    return ReadRecord(*this, document);
}

JsonResult CNXJsonInterface::DecodeWithMessage(std::u16string_view packed, std::string& message) {
    JsonDocument document;
    if (!Parse(platform::UnpackBytes(packed), document) || !document.IsObject()) {
        return JSON_NO_DOCUMENT;
    }
    const auto state = FindMember(document, "state");
    if (state == document.MemberEnd()) {
        return JSON_NO_DOCUMENT;
    }
    const auto text = FindMember(document, "message");
    // Taken before the state is judged, so the caller has the message for a refused state too.
    // Without a string "message" the caller's text stays as it was.
    if (text != document.MemberEnd() && text->value.IsString()) {
        message.assign(text->value.GetString(), text->value.GetStringLength());
    }
    if (!state->value.IsString()) {
        return JSON_NO_DOCUMENT;
    }
    // Here the state must be the string "1"; a number 1 has already ended as JSON_NO_DOCUMENT, the
    // reverse of DecodeAnswer.
    if (std::string_view(state->value.GetString(), state->value.GetStringLength()) != "1") {
        return JSON_BAD_STATE;
    }
    return ReadRecord(*this, document);
}

JsonResult CNXJsonInterface::DecodeAnswer(std::u16string_view packed) {
    JsonDocument document;
    if (!Parse(platform::UnpackBytes(packed), document) || !document.IsObject()) {
        return JSON_NO_DOCUMENT;
    }
    const auto state = FindMember(document, "state");
    if (state == document.MemberEnd() || !state->value.IsNumber()) {
        return JSON_NO_DOCUMENT;
    }
    // A number such as 1.0 is not an Int to rapidjson and gives JSON_BAD_STATE, as 0 or 2 does.
    if (!state->value.IsInt() || state->value.GetInt() != 1) {
        return JSON_BAD_STATE;
    }
    return ReadRecord(*this, document);
}

namespace {

// The bytes of the string member `name` of `value`; empty when there is no such string member.
std::string_view StringMemberBytes(std::string_view name, const JsonValue& value) {
    // The view points into `value`, so it must be used before the document goes away.
    if (value.IsObject()) {
        const auto member = FindMember(value, name);
        if (member != value.MemberEnd() && member->value.IsString()) {
            return std::string_view(member->value.GetString(), member->value.GetStringLength());
        }
    }
    return {};
}

}  // namespace

// Unlike ReadStringMember, this does not throw on text that cannot be converted, so one bad string
// does not stop the rest of the record.
void CNXJsonInterface::ReadShownStringMember(std::string_view name, const JsonValue& value,
                                             std::u16string& field) {
    field = platform::AnsiToWideReplacing(StringMemberBytes(name, value));
}

void CNXJsonInterface::ReadStringMember(std::string_view name, const JsonValue& value,
                                        std::u16string& field) {
    const std::string_view bytes = StringMemberBytes(name, value);
    // Converted into a local first, so that `field` keeps its old value when the conversion fails.
    std::u16string text;
    if (!platform::AnsiToWide(bytes, text)) {
        throw CNXException(CNXException::kConversionFailed,
                           u"decode错误：value不是有效的文本，key是" + WidenName(name));
    }
    field = std::move(text);
}

void CNXJsonInterface::WriteStringMember(std::string_view name, std::u16string_view field,
                                         JsonAllocator& allocator, JsonValue& object) {
    std::string bytes;
    if (!platform::WideToAnsi(field, bytes)) {
        throw CNXException(CNXException::kConversionFailed,
                           u"encode错误：value不是有效的文本，key是" + WidenName(name));
    }
    if (!object.IsObject()) {
        throw CNXException(CNXException::kNotAnObject,
                           u"encode错误：value不是一个对象，key是" + WidenName(name));
    }
    // Passing the allocator makes rapidjson copy both strings, which is needed because `bytes`
    // ends with this function. AddMember does not look for an existing member, so writing one name
    // twice would give the object two of them.
    JsonValue key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
    JsonValue text(bytes.data(), static_cast<rapidjson::SizeType>(bytes.size()), allocator);
    object.AddMember(key, text, allocator);
}
