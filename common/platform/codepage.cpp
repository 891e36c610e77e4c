#include "common/platform/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

constexpr char kUtf16Charset[] = "UTF-16LE";

bool IsUtf8Name(std::string_view name) {
    std::string folded;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return folded == "UTF8";
}

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool Utf8ToWide(std::string_view bytes, std::u16string& out) {
    std::u16string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t code = 0;
        unsigned char low = 0x80;  // allowed range of the second byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (bytes.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (code >> 10));
            text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            text += static_cast<char16_t>(code);
        }
        i += length;
    }
    out = std::move(text);
    return true;
}

bool WideToUtf8(std::u16string_view text, std::string& out) {
    std::string bytes;
    bytes.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (IsLowSurrogate(code)) {
            return false;
        }
        if (IsHighSurrogate(code)) {
            if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            bytes += static_cast<char>(code);
        } else if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | (code >> 6));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += static_cast<char>(0xE0 | (code >> 12));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (code >> 18));
            bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    out = std::move(bytes);
    return true;
}

// One iconv converter, closed when the handle goes.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (IsOpen()) {
            iconv_close(m_cd);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; false on an invalid or incomplete sequence or an unrepresentable
    // character (no transliteration, nothing skipped).
    bool Convert(std::string_view in, std::string& out) {
        if (!IsOpen()) {
            return false;
        }
        std::string buffer(in.size() * 2 + 16, '\0');
        size_t used = 0;
        char* input = const_cast<char*>(in.data());
        size_t inputLeft = in.size();
        bool flushing = false;  // all input taken; writing the closing shift sequence
        for (;;) {
            char* output = buffer.data() + used;
            size_t outputLeft = buffer.size() - used;
            const size_t result = flushing ? iconv(m_cd, nullptr, nullptr, &output, &outputLeft)
                                           : iconv(m_cd, &input, &inputLeft, &output, &outputLeft);
            used = static_cast<size_t>(output - buffer.data());
            if (result == static_cast<size_t>(-1)) {
                if (errno != E2BIG) {
                    return false;
                }
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (flushing) {
                break;
            }
            flushing = true;
        }
        buffer.resize(used);
        out = std::move(buffer);
        return true;
    }

private:
    iconv_t m_cd;
};

}  // namespace

CodePage::CodePage(std::string charset)
    : m_strName(std::move(charset)), m_bUtf8(IsUtf8Name(m_strName)) {
    m_bUsable = m_bUtf8 || (IconvHandle(kUtf16Charset, m_strName.c_str()).IsOpen() &&
                            IconvHandle(m_strName.c_str(), kUtf16Charset).IsOpen());
}

CodePage CodePage::FromSetting(const char* setting) {
    if (setting != nullptr && *setting != '\0') {
        CodePage named(setting);
        if (named.IsUsable()) {
            return named;
        }
    }
    return CodePage("UTF-8");
}

bool CodePage::ToWide(std::string_view bytes, std::u16string& out) const {
    if (m_bUtf8) {
        return Utf8ToWide(bytes, out);
    }
    IconvHandle converter(kUtf16Charset, m_strName.c_str());
    std::string raw;
    if (!converter.Convert(bytes, raw) || raw.size() % 2 != 0) {
        return false;
    }
    std::u16string text(raw.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                        static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    }
    out = std::move(text);
    return true;
}

bool CodePage::FromWide(std::u16string_view text, std::string& out) const {
    if (m_bUtf8) {
        return WideToUtf8(text, out);
    }
    std::string raw(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        raw[2 * i] = static_cast<char>(text[i] & 0xFF);
        raw[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    IconvHandle converter(m_strName.c_str(), kUtf16Charset);
    return converter.Convert(raw, out);
}

const CodePage& ProcessCodePage() {
    static const CodePage codePage = CodePage::FromSetting(std::getenv("QL_CODEPAGE"));
    return codePage;
}

bool AnsiToWide(std::string_view bytes, std::u16string& out) {
    return ProcessCodePage().ToWide(bytes, out);
}

bool WideToAnsi(std::u16string_view text, std::string& out) {
    return ProcessCodePage().FromWide(text, out);
}

std::u16string PackBytes(std::string_view bytes) {
    std::u16string packed;
    packed.reserve((bytes.size() + 1) / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const auto unit = static_cast<char16_t>(low | high << 8);
        if (unit == 0) {
            break;
        }
        packed += unit;
    }
    return packed;
}

std::string UnpackBytes(std::u16string_view packed) {
    std::string bytes;
    bytes.reserve(packed.size() * 2);
    for (const char16_t unit : packed) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        if (low == '\0') {
            break;
        }
        bytes += low;
        if (high == '\0') {
            break;
        }
        bytes += high;
    }
    return bytes;
}

}  // namespace platform
