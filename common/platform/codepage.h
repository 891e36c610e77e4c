// The process code page: how byte texts (service answers, JSON texts, file contents) become the
// UTF-16 text the programs work with, and back.
//
// One code page serves the whole process. It is UTF-8 unless the environment variable
// QL_CODEPAGE names another charset that iconv knows (for example GBK); the variable is read once,
// on first use. Conversions never substitute: an invalid or incomplete byte sequence, an unpaired
// surrogate or a character the code page cannot represent makes the conversion fail. Only the
// "Replacing" conversion, for texts that are merely shown, puts U+FFFD in place of what it cannot
// read.
//
// Service answers travel inside the programs as "packed" text: a UTF-16 string whose storage
// carries the received bytes two per unit, the first byte in the low half of the unit.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// One charset and the two conversions through it. Cheap to copy; safe to use from any thread
// (each conversion opens its own converter).
class CodePage {
public:
    // `charset` is an iconv charset name. Every spelling of UTF-8 ("UTF-8", "utf8", ...) uses the
    // built-in strict UTF-8 converter.
    explicit CodePage(std::string charset);

    // The code page chosen by a QL_CODEPAGE setting: `fallback` (UTF-8 unless the caller names
    // another) when the setting is null, empty or names a charset that iconv does not know.
    static CodePage FromSetting(const char* setting, const char* fallback = "UTF-8");

    const std::string& Name() const { return m_strName; }

    // False when iconv cannot convert between this charset and UTF-16; every conversion fails then.
    bool IsUsable() const { return m_bUsable; }

    // Bytes of this code page -> UTF-16. On failure returns false and leaves `out` unchanged.
    bool ToWide(std::string_view bytes, std::u16string& out) const;

    // Bytes of this code page -> UTF-16; each byte that does not start a valid character becomes
    // U+FFFD (the replacement character). Never fails.
    std::u16string ToWideReplacing(std::string_view bytes) const;

    // UTF-16 -> bytes of this code page. On failure returns false and leaves `out` unchanged.
    bool FromWide(std::u16string_view text, std::string& out) const;

private:
    bool Decode(std::string_view bytes, std::u16string& out, bool replace) const;

    std::string m_strName;
    bool m_bUtf8 = false;
    bool m_bUsable = false;
};

// The process-wide code page (QL_CODEPAGE, read on the first call).
const CodePage& ProcessCodePage();

// The code page of the update package's entry names that are not UTF-8: the one QL_CODEPAGE
// names, else GB18030 (which reads the GBK / CP936 names of Chinese Windows tools).
const CodePage& PackageNameCodePage();

// Bytes of the process code page -> UTF-16; false on an invalid or incomplete byte sequence.
bool AnsiToWide(std::string_view bytes, std::u16string& out);

// Bytes of the process code page -> UTF-16, U+FFFD for each byte that does not start a valid
// character.
std::u16string AnsiToWideReplacing(std::string_view bytes);

// UTF-16 -> bytes of the process code page; false on an unpaired surrogate or a character the code
// page cannot represent.
bool WideToAnsi(std::u16string_view text, std::string& out);

// Packs raw bytes two per UTF-16 unit, the first byte in the low half; an odd last byte gets a zero
// high half. The packed text ends before its first zero unit.
std::u16string PackBytes(std::string_view bytes);

// The bytes stored in a packed text, up to its first zero unit and then up to the first zero byte.
std::string UnpackBytes(std::u16string_view packed);

}  // namespace platform
