/*
 * Converts byte texts to UTF-16 and back, and packs raw bytes into UTF-16 units. A CodePage sends
 * UTF-8 through the strict converter written here and any other charset through iconv, opened anew
 * for each conversion. Results are built in local buffers and moved to the caller's output only on
 * success, which leaves that output unchanged on failure. The free functions at the end forward to
 * code pages that are created once from the environment and then shared by the whole process.
 */
#include "common/platform/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

// Naming the byte order keeps iconv from writing a byte order mark and matches the low-byte-first
// loops in Decode and FromWide.
constexpr char kUtf16Charset[] = "UTF-16LE";
constexpr char16_t kReplacementCharacter = 0xFFFD;

// Case, hyphens and underscores are ignored, so "utf_8" folds to "UTF8". The cast is needed
// because toupper is undefined for negative char values.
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

// Decodes the UTF-8 sequence at the start of `bytes` into `code`: its length, or 0 when it is not
// a valid sequence (strict: no overlong forms, no surrogates, nothing above U+10FFFF, not cut).
size_t DecodeUtf8Sequence(std::string_view bytes, char32_t& code) {
    // The caller must pass at least one byte.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, and 80 to BF are continuation bytes, so
    // none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // The second byte's range shuts out bad values early: after E0 a byte below A0 would be
        // overlong, and after ED one above 9F would give a surrogate. Likewise F0 needs at least
        // 90, and F4 at most 8F to stay within U+10FFFF.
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
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82 to
        // 0x20AC, the euro sign.
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

void AppendUtf16(char32_t code, std::u16string& text) {
    if (code >= 0x10000) {
        // U+1F600 leaves 0xF600; its top ten bits 0x3D give D83D and its low ten bits 0x200 give
        // DE00.
        code -= 0x10000;
        text += static_cast<char16_t>(0xD800 + (code >> 10));
        text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
        text += static_cast<char16_t>(code);
    }
}

// UTF-8 to UTF-16. Strict: false on the first invalid sequence. Replacing: every byte that does
// not start a valid sequence becomes U+FFFD.
bool Utf8ToWide(std::string_view bytes, std::u16string& out, bool replace) {
    std::u16string text;
    // Enough for any input: sequences of one to three bytes give one unit, and four bytes give
    // two.
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t code = 0;
        const size_t length = DecodeUtf8Sequence(bytes.substr(i), code);
        if (length == 0) {
            if (!replace) {
                return false;
            }
            text += kReplacementCharacter;
            // Only one byte is skipped, so decoding can resume at the next valid lead. A cut-off
            // E2 82 therefore becomes two U+FFFD.
            ++i;
            continue;
        }
        AppendUtf16(code, text);
        i += length;
    }
    out = std::move(text);
    return true;
}

bool WideToUtf8(std::u16string_view text, std::string& out) {
    std::string bytes;
    // Three bytes per unit is the upper bound, since a surrogate pair needs four bytes for its two
    // units.
    bytes.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A properly paired low surrogate is consumed together with its high one below, so one met
        // here stands alone.
        if (IsLowSurrogate(code)) {
            return false;
        }
        if (IsHighSurrogate(code)) {
            if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) {
                return false;
            }
            // The reverse of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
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

    // iconv_open reports failure as -1 cast to the handle type, not as null.
    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; false on an invalid or incomplete sequence or an unrepresentable
    // character (no transliteration, nothing skipped). With `replacement`, such a byte is skipped
    // and `replacement` (bytes of the target charset) written in its place instead.
    bool Convert(std::string_view in, std::string& out, std::string_view replacement = {}) {
        if (!IsOpen()) {
            return false;
        }
        // A first guess that grows on demand; the extra 16 bytes give even empty input some room
        // for a closing sequence.
        std::string buffer(in.size() * 2 + 16, '\0');
        size_t used = 0;
        char* input = const_cast<char*>(in.data());
        size_t inputLeft = in.size();
        bool flushing = false;  // all input taken; writing the closing shift sequence
        for (;;) {
            // Worked out again in each round, because a resize may move the buffer.
            char* output = buffer.data() + used;
            size_t outputLeft = buffer.size() - used;
            const size_t result = flushing ? iconv(m_cd, nullptr, nullptr, &output, &outputLeft)
                                           : iconv(m_cd, &input, &inputLeft, &output, &outputLeft);
            // iconv advances its pointers even when it stops with an error, so what was converted
            // so far is kept and the next round continues from there.
            used = static_cast<size_t>(output - buffer.data());
            if (result == static_cast<size_t>(-1)) {
                // EILSEQ means a sequence that cannot be converted, EINVAL one cut off at the end
                // of the input.
                const bool badInput = errno == EILSEQ || errno == EINVAL;
                if (badInput && !replacement.empty() && !flushing && inputLeft > 0) {
                    if (buffer.size() - used < replacement.size()) {
                        buffer.resize(buffer.size() * 2 + replacement.size());
                    }
                    buffer.replace(used, replacement.size(), replacement);
                    used += replacement.size();
                    ++input;
                    --inputLeft;
                    continue;
                }
                if (errno != E2BIG) {
                    return false;
                }
                // The output was full. Neither the input position nor the flushing state is lost,
                // so the same call is repeated with more room.
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (flushing) {
                break;
            }
            // Stateful charsets such as ISO-2022-JP may need a closing sequence to return to their
            // initial state. The extra round with null input writes it, and can itself run out of
            // room.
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
    // Both directions must open, as iconv might offer just one. The probing converters are closed
    // again at once. m_strName is declared before m_bUtf8, so it is already set when its spelling
    // is tested.
    m_bUsable = m_bUtf8 || (IconvHandle(kUtf16Charset, m_strName.c_str()).IsOpen() &&
                            IconvHandle(m_strName.c_str(), kUtf16Charset).IsOpen());
}

CodePage CodePage::FromSetting(const char* setting, const char* fallback) {
    if (setting != nullptr && *setting != '\0') {
        CodePage named(setting);
        if (named.IsUsable()) {
            return named;
        }
    }
    // The fallback is returned without a check; IsUsable tells whether iconv knows it.
    return CodePage(fallback);
}

bool CodePage::ToWide(std::string_view bytes, std::u16string& out) const {
    return Decode(bytes, out, false);
}

std::u16string CodePage::ToWideReplacing(std::string_view bytes) const {
    std::u16string text;
    if (!Decode(bytes, text, true)) {
        // Only a code page that iconv cannot convert gets here: every byte is unreadable.
        text.assign(bytes.size(), kReplacementCharacter);
    }
    return text;
}

bool CodePage::Decode(std::string_view bytes, std::u16string& out, bool replace) const {
    if (m_bUtf8) {
        return Utf8ToWide(bytes, out, replace);
    }
    // A converter carries shift state and must not be shared between threads at the same time, so
    // each call opens its own.
    IconvHandle converter(kUtf16Charset, m_strName.c_str());
    std::string raw;
    // U+FFFD as UTF-16LE bytes, low byte first. In the strict case the view is empty, which makes
    // Convert fail on the first bad sequence.
    const std::string_view replacement = replace ? std::string_view("\xfd\xff", 2) : "";
    if (!converter.Convert(bytes, raw, replacement) || raw.size() % 2 != 0) {
        return false;
    }
    std::u16string text(raw.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // The casts stop bytes of 80 and above from being sign-extended into the other half. Bytes
        // 2D 4E become 0x4E2D.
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
    // The bytes are laid out by hand to match the UTF-16LE converter, whatever the machine's own
    // byte order.
    std::string raw(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        raw[2 * i] = static_cast<char>(text[i] & 0xFF);
        raw[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    IconvHandle converter(m_strName.c_str(), kUtf16Charset);
    return converter.Convert(raw, out);
}

const CodePage& ProcessCodePage() {
    // A local static is initialised once even when several threads arrive together; later changes
    // to the variable have no effect.
    static const CodePage codePage = CodePage::FromSetting(std::getenv("QL_CODEPAGE"));
    return codePage;
}

const CodePage& PackageNameCodePage() {
    // Differs from ProcessCodePage only when the variable is missing, empty or unusable: that one
    // then falls back to UTF-8.
    static const CodePage codePage = CodePage::FromSetting(std::getenv("QL_CODEPAGE"), "GB18030");
    return codePage;
}

bool AnsiToWide(std::string_view bytes, std::u16string& out) {
    return ProcessCodePage().ToWide(bytes, out);
}

std::u16string AnsiToWideReplacing(std::string_view bytes) {
    return ProcessCodePage().ToWideReplacing(bytes);
}

bool WideToAnsi(std::u16string_view text, std::string& out) {
    return ProcessCodePage().FromWide(text, out);
}

std::u16string PackBytes(std::string_view bytes) {
    std::u16string packed;
    packed.reserve((bytes.size() + 1) / 2);
    // "abc" becomes 0x6261, 0x0063. A zero byte beside a nonzero one stays in its unit, and only a
    // unit with both halves zero ends the text.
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
        // Either half being zero ends the bytes, so 0x6261, 0x0063 gives back "abc" without the
        // padding. Data holding a zero byte is cut there and does not survive the round trip.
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
