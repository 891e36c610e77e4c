// The JSON record layer shared by the client and the updater.
//
// Every record derives from CNXJsonInterface and only says which members it has (WriteMembers,
// ReadMembers); the base owns all contact with the JSON text. Texts are bytes: they go to the
// parser unchanged and end at their first zero byte. String members are converted between those
// bytes and the records' UTF-16 fields with the process code page (platform/codepage.h).
//
// Service answers arrive as packed text (platform::PackBytes) framed by a "state" member:
//  - DecodeAnswer wants "state" to be the integer 1 (the version service);
//  - DecodeWithMessage wants "state" to be the string "1" and hands back "message".
//
// No decode operation lets anything escape: every outcome is one of the result codes below.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

// Results of the decode operations.
enum JsonResult : int {
    JSON_OK = 0,           // parsed, and ReadMembers completed
    JSON_NO_DOCUMENT = 1,  // empty, not exactly one JSON value, or no usable "state"
    JSON_READ_FAILED = 2,  // ReadMembers raised (for example a member that is not code-page text)
    JSON_BAD_STATE = 3,    // "state" present and of the right kind, but not the expected value
};

using JsonAllocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;

// The exception of the record layer, raised by the member helpers and caught by the base.
class CNXException : public std::exception {
public:
    static constexpr std::size_t kMaxMessageUnits = 1024;

    // Codes carried by the exception.
    static constexpr int kConversionFailed = 2;  // a member is not text of the code page
    static constexpr int kNotAnObject = 3;       // a member was to be written into a non-object

    // The message is cut to kMaxMessageUnits units (never inside a surrogate pair).
    CNXException(int code, std::u16string message);

    int Code() const { return m_nCode; }
    const std::u16string& Message() const { return m_strMessage; }
    const char* what() const noexcept override;

private:
    int m_nCode;
    std::u16string m_strMessage;
};

class CNXJsonInterface {
public:
    virtual ~CNXJsonInterface() = default;

    // Writes the record as one compact JSON object (no blanks, no line end), members in the order
    // WriteMembers adds them. On failure `text` is empty and the result is false.
    bool Encode(std::string& text) const;

    // Fills the record from a JSON text (which ends at its first zero byte). ReadMembers sees the
    // root whatever its type.
    JsonResult Decode(std::string_view text);

    // Fills the record from a packed answer whose "state" is the string "1". A string "message" is
    // copied into `message` (bytes, unconverted) even when the state refuses the answer; otherwise
    // `message` is left alone.
    // Nothing calls it: it is the record layer's reader for the portal's other answer framing (a
    // text "state" with a "message"), which none of the services the programs ask uses today. It
    // stays, tested, as the one place that framing is read, and costs nothing: it touches only its
    // arguments.
    JsonResult DecodeWithMessage(std::u16string_view packed, std::string& message);

    // Fills the record from a packed answer whose "state" is the integer 1.
    JsonResult DecodeAnswer(std::u16string_view packed);

    // Adds the record's members to `object`, allocating copies from `allocator`.
    virtual void WriteMembers(JsonAllocator& allocator, JsonValue& object) const = 0;

    // Sets the record's fields from `value` (normally the root object). May raise.
    virtual void ReadMembers(JsonAllocator& allocator, const JsonValue& value) = 0;

    // Sets `field` from the string member `name` of `value`; a missing member, a member that is not
    // a string, or a value that is not an object gives the empty text. Raises CNXException when
    // the bytes are not text of the process code page (the field is then left as it was).
    static void ReadStringMember(std::string_view name, const JsonValue& value,
                                 std::u16string& field);

    // Like ReadStringMember for a text that is only shown: bytes that are not text of the process
    // code page become U+FFFD instead of raising.
    static void ReadShownStringMember(std::string_view name, const JsonValue& value,
                                      std::u16string& field);

    // Appends the member `name` with the text of `field` in the process code page. Raises
    // CNXException when `field` cannot be converted or `object` is not an object.
    static void WriteStringMember(std::string_view name, std::u16string_view field,
                                  JsonAllocator& allocator, JsonValue& object);
};
