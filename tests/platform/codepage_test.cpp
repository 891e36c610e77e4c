/*
 * Checks the conversion of byte text to UTF-16 and back under a named character set, and the
 * packing of raw bytes two to a UTF-16 unit. Strict conversions either succeed as a whole or leave
 * the output as it was, so the tables prefill it with a marker. The replacing conversion is
 * compared with the strict one: it may insert replacement characters only where the strict one
 * refuses. Packing and unpacking know no character set, and are inverses only up to the first zero
 * byte.
 */
#include "common/platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::CodePage;

struct ToWideCase {
    const char* charset;
    std::string bytes;
    bool ok;
    std::u16string text;  // expected when ok
};

class ToWideTest : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(ToWideTest, ConvertsOrRefuses) {
    const ToWideCase& c = GetParam();
    const CodePage page(c.charset);
    ASSERT_TRUE(page.IsUsable());
    // The marker separates two outcomes that look alike: empty input succeeds and clears the
    // output, while a refusal leaves "untouched" in place.
    std::u16string out = u"untouched";
    EXPECT_EQ(page.ToWide(c.bytes, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.text : u"untouched");
}

// In the first Chinese row, e4 b8 ad contributes the bits 4, 38 and 2d (hex), which join to
// U+4E2D. The row with an embedded zero passes its length explicitly, because a plain literal
// would end at the zero; the zero must be converted like other characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ToWideTest,
    ::testing::Values(ToWideCase{"UTF-8", "", true, u""}, ToWideCase{"UTF-8", "1.4", true, u"1.4"},
                      ToWideCase{"UTF-8", "\xe4\xb8\xad\xe6\x96\x87", true, u"中文"},
                      ToWideCase{"utf8", "\xf0\x9f\x98\x80", true, u"\U0001F600"},
                      ToWideCase{"UTF-8", std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
                      ToWideCase{"UTF-8", "\xe4\xb8", false, {}},          // cut sequence
                      ToWideCase{"UTF-8", "\xff", false, {}},              // never a lead byte
                      ToWideCase{"UTF-8", "\x80", false, {}},              // lone continuation
                      ToWideCase{"UTF-8", "\xc0\xaf", false, {}},          // overlong
                      ToWideCase{"UTF-8", "\xe0\x80\xaf", false, {}},      // overlong
                      ToWideCase{"UTF-8", "\xed\xa0\x80", false, {}},      // encoded surrogate
                      ToWideCase{"UTF-8", "\xf4\x90\x80\x80", false, {}},  // above U+10FFFF
                      ToWideCase{
                          "UTF-8", "\xd6\xd0\xce\xc4", false, {}},  // GBK bytes are not UTF-8
                      ToWideCase{"GBK", "\xd6\xd0\xce\xc4", true, u"中文"},  //
                      ToWideCase{"GBK", "v1.4", true, u"v1.4"},              //
                      ToWideCase{"GBK", "\xd6", false, {}},                  // incomplete
                      ToWideCase{"GBK", "\x81\x20", false, {}},              // bad trail byte
                      ToWideCase{"GBK", "\xff", false, {}}));                // never a lead byte

struct FromWideCase {
    const char* charset;
    std::u16string text;
    bool ok;
    std::string bytes;  // expected when ok
};

class FromWideTest : public ::testing::TestWithParam<FromWideCase> {};

TEST_P(FromWideTest, ConvertsOrRefuses) {
    const FromWideCase& c = GetParam();
    const CodePage page(c.charset);
    std::string out = "untouched";
    EXPECT_EQ(page.FromWide(c.text, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.bytes : "untouched");
}

// U+1F600 is two units in UTF-16 but must become one four-byte sequence, not two encoded
// surrogates. A surrogate without its partner is refused under both character sets.
INSTANTIATE_TEST_SUITE_P(
    Table, FromWideTest,
    ::testing::Values(FromWideCase{"UTF-8", u"", true, ""},
                      FromWideCase{"UTF-8", u"中文", true, "\xe4\xb8\xad\xe6\x96\x87"},
                      FromWideCase{"UTF-8", u"\U0001F600", true, "\xf0\x9f\x98\x80"},
                      FromWideCase{"UTF-8", u"\xD800", false, {}},   // high surrogate alone
                      FromWideCase{"UTF-8", u"\xDC00x", false, {}},  // low surrogate alone
                      FromWideCase{"UTF-8", u"\xD800x", false, {}},  // pair broken
                      FromWideCase{"GBK", u"中文", true, "\xd6\xd0\xce\xc4"},
                      FromWideCase{"GBK", u"\U0001F600", false, {}},  // not in GBK
                      FromWideCase{"GBK", u"a\xD800", false, {}}));   // unpaired surrogate

TEST(CodePageTest, RoundTripsEveryGbkDoubleByteCharacter) {
    const CodePage gbk("GBK");
    int converted = 0;
    // Tries 126 lead bytes with 191 trail bytes, 24066 pairs in all.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            std::u16string text;
            // Pairs that GBK does not assign are refused and skipped; the count at the end makes
            // sure that the loop did not skip nearly everything.
            if (!gbk.ToWide(bytes, text)) {
                continue;
            }
            std::string back;
            ASSERT_TRUE(gbk.FromWide(text, back));
            EXPECT_EQ(back, bytes);
            ++converted;
        }
    }
    EXPECT_GT(converted, 20000);
}

TEST(CodePageTest, UnknownCharsetFailsAndTheSettingFallsBackToUtf8) {
    const CodePage unknown("NO-SUCH-CHARSET");
    EXPECT_FALSE(unknown.IsUsable());
    std::u16string text;
    // An unusable page refuses even plain ASCII rather than passing it through.
    EXPECT_FALSE(unknown.ToWide("abc", text));

    struct Setting {
        const char* value;
        const char* name;
    };
    // Null, empty and unknown settings all select UTF-8; a known name is kept.
    for (const Setting s : {Setting{nullptr, "UTF-8"}, Setting{"", "UTF-8"},
                            Setting{"NO-SUCH-CHARSET", "UTF-8"}, Setting{"GBK", "GBK"}}) {
        EXPECT_EQ(CodePage::FromSetting(s.value).Name(), s.name) << (s.value ? s.value : "null");
    }
}

TEST(CodePageTest, ProcessCodePageFollowsTheEnvironment) {
    const char* setting = std::getenv("QL_CODEPAGE");
    // The expected name is derived from the same variable, so the test holds whatever the
    // environment sets.
    EXPECT_EQ(platform::ProcessCodePage().Name(), CodePage::FromSetting(setting).Name());
    std::u16string text;
    ASSERT_TRUE(platform::AnsiToWide("1.4", text));
    EXPECT_EQ(text, u"1.4");
    std::string bytes;
    ASSERT_TRUE(platform::WideToAnsi(u"1.4", bytes));
    EXPECT_EQ(bytes, "1.4");
}

struct PackCase {
    std::string bytes;
    std::u16string packed;
};

TEST(CodePageTest, ShownTextPutsReplacementCharactersInPlaceOfWhatItCannotRead) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::u16string text;
    };
    // Each unreadable byte gives one U+FFFD: the cut sequence e4 b8 gives two, the encoded
    // surrogate three. Reading resumes right after the bad byte, so the text following it
    // survives.
    for (const Case& c : {
             Case{"UTF-8", "ok", u"ok"}, Case{"UTF-8", "\xe4\xb8\xad\xff\xfe!", u"中\xfffd\xfffd!"},
             Case{"UTF-8", "cut \xe4\xb8", u"cut \xfffd\xfffd"},
             Case{"UTF-8", "\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},  // a surrogate
             Case{"GBK", "\xd6\xd0\xce\xc4", u"中文"},
             Case{"GBK", "\xd6\xd0\xff ok", u"中\xfffd ok"},
             Case{"GBK", "ok\xd6", u"ok\xfffd"},  // a lead byte without its trail byte
         }) {
        SCOPED_TRACE(std::string(c.charset) + ": " + c.bytes);
        const platform::CodePage codePage(c.charset);
        EXPECT_EQ(codePage.ToWideReplacing(c.bytes), c.text);
        std::u16string strict = u"unchanged";
        const bool readable = codePage.ToWide(c.bytes, strict);
        // The strict conversion must succeed exactly when the replacing one had nothing to
        // replace.
        EXPECT_EQ(readable, c.text.find(u'\xfffd') == std::u16string::npos);
    }
}

TEST(PackedTextTest, PacksTwoBytesPerUnitLowByteFirst) {
    // For "ABC", 0x41 and 0x42 form 0x4241, and the odd 0x43 forms 0x0043. Only a unit that is
    // zero as a whole cuts the text, so "A\0BC" keeps its second unit while "AB\0\0CD" loses "CD".
    const std::vector<PackCase> cases = {
        {"", u""},
        {"AB", u"\x4241"},
        {"ABC", u"\x4241\x0043"},                    // odd last byte: zero high half
        {std::string("A\0BC", 4), u"\x0041\x4342"},  // zero in the high half only
        {std::string("AB\0\0CD", 6), u"\x4241"},     // cut at the first zero unit
        {"\xd6\xd0\xce", u"\xD0D6\x00CE"},
    };
    for (const PackCase& c : cases) {
        EXPECT_EQ(platform::PackBytes(c.bytes), c.packed);
    }
}

TEST(PackedTextTest, UnpacksUpToTheFirstZeroByte) {
    // Unpacking stops at a zero byte in either half. The units 0x0041 0x4342, which packing makes
    // from "A\0BC", therefore come back as "A" alone.
    const std::vector<PackCase> cases = {
        {"", u""},
        {"AB", u"\x4241"},
        {"ABC", u"\x4241\x0043"},
        {"A", u"\x0041\x4342"},                        // zero high half ends the bytes
        {"AB", std::u16string(u"\x4241\0\x4443", 3)},  // zero unit ends the text
        {"", u"\x4100"},                               // zero low half at the start
        {"\x7b\x7d", u"\x7d7b"},
    };
    for (const PackCase& c : cases) {
        EXPECT_EQ(platform::UnpackBytes(c.packed), c.bytes);
    }
}

TEST(PackedTextTest, AnyByteTextSurvivesPackingUpToItsFirstZero) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // Even and odd lengths are both covered, since an odd length leaves the last unit half filled;
    // the full text has 255 bytes.
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{254}, all.size()}) {
        const std::string bytes = all.substr(0, length);
        EXPECT_EQ(platform::UnpackBytes(platform::PackBytes(bytes)), bytes);
    }
    EXPECT_EQ(platform::UnpackBytes(platform::PackBytes(std::string("xyz\0tail", 8))), "xyz");
}

}  // namespace
