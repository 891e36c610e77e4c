// The settings file reader and writer: what a read finds in well-formed and damaged files, and
// that a write changes exactly one line.
#include "common/platform/ini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

// Runs the settings reader and writer on real files, in a folder made afresh for each test. A test
// usually puts exact bytes into m_file, calls the platform functions on that path, then compares
// the value they return or the raw bytes now in the file. The raw comparison matters because the
// reader overlooks blanks, letter case and the kind of line break, so a value read back would not
// show that a write had disturbed them. SetUp makes the folder but not the file, so a test that
// writes nothing first starts with no file.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test programs running at the same time
        // out of each other's folders.
        m_dir = fs::temp_directory_path() /
                ("ql-ini-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so an aborted earlier run may have left a folder of the same
        // name; its files would spoil tests that expect none.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_file = m_dir / "NXconfig.ini";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void Write(const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the code under test opens the file. Truncating drops what an earlier case wrote.
        std::ofstream(m_file, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Read() const {
        std::ifstream in(m_file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The default of -99 is a value no case stores, so a result of -99 means that the key was not
    // found or had no value, and cannot be mistaken for a parsed 0 or -5.
    int ReadUrlType(int defaultValue = -99) const {
        return platform::GetPrivateProfileInt(u"Setting", u"urlType", defaultValue, m_file);
    }

    fs::path m_dir;
    fs::path m_file;
};

// Encodes text as UTF-16 with a little-endian byte order mark, low byte first: '[' (0x005B)
// becomes the bytes 5B 00. Code units are copied one by one, so surrogate pairs would pass through
// unchanged.
std::string Utf16Le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST_F(IniFile, ReadsTheFirstMatchingKeyOfTheFirstMatchingSection) {
    struct Case {
        const char* name;
        std::string contents;
        int expected;
    };
    // An empty value gives the default, but text that does not start with a number gives 0, and
    // digits count up to the first other character, so "12abc ; note" is 12. Numbers out of range
    // stop at INT_MAX or INT_MIN. Literals containing \x00 need the s suffix, as a plain literal
    // would end at the first zero byte. The cut UTF-16 file has an odd byte at its end, which must
    // not cost the lines before it.
    const Case cases[] = {
        {"plain", "[Setting]\nurlType=2\n", 2},
        {"letter case of section and key", "[sETTING]\nURLTYPE=1\n", 1},
        {"blanks around names and value", "  [ Setting ]  \r\n\t urlType  =  1  \r\n", 1},
        {"among other sections", "[A]\nurlType=5\n[Setting]\nx=1\nurlType=2\n[B]\nurlType=6", 2},
        {"first of two keys", "[Setting]\nurlType=1\nurlType=2\n", 1},
        {"first of two sections", "[Setting]\nurlType=1\n[Setting]\nurlType=2\n", 1},
        {"only the first section counts", "[Setting]\nx=1\n[Setting]\nurlType=2\n", -99},
        {"key in another section", "[Other]\nurlType=1\n", -99},
        {"key before any section", "urlType=1\n[Setting]\n", -99},
        {"no sections at all", "urlType=1\n", -99},
        {"empty value", "[Setting]\nurlType=\n", -99},
        {"key without =", "[Setting]\nurlType\n", -99},
        {"not a number", "[Setting]\nurlType=abc\n", 0},
        {"number with trailing text", "[Setting]\nurlType=12abc ; note\n", 12},
        {"quoted number", "[Setting]\nurlType=\"2\"\n", 2},
        {"negative", "[Setting]\nurlType=-5\n", -5},
        {"too large", "[Setting]\nurlType=99999999999999999999\n", INT_MAX},
        {"too small", "[Setting]\nurlType=-99999999999999999999\n", INT_MIN},
        {"section without closing bracket", "[Setting\nurlType=1\n", -99},
        {"binary garbage", "\x00\x01\xFF\xFE\x80garbage\x00="s, -99},
        {"garbage before the section", "\x00\xFF\x80\n[Setting]\nurlType=1\n"s, 1},
        {"invalid bytes in the value", "[Setting]\nurlType=7\xFF\xFE\n", 7},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[Setting]\nurlType=2\n", 2},
        {"UTF-16 file", Utf16Le(u"[Setting]\r\nurlType=2\r\n"), 2},
        {"cut UTF-16 file", Utf16Le(u"[Setting]\r\nurlType=1\r\n") + "\x01", 1},
        {"empty file", "", -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.contents);
        EXPECT_EQ(ReadUrlType(), c.expected);
    }
}

// Two different defaults show that the result is the caller's argument and not a fixed number.
TEST_F(IniFile, MissingFileOrDirectoryGivesTheDefault) {
    EXPECT_EQ(ReadUrlType(0), 0);
    EXPECT_EQ(ReadUrlType(3), 3);
    // A directory in the file's place exists but holds no settings: reading falls back to the
    // default, and writing must report failure.
    fs::create_directory(m_file);
    EXPECT_EQ(ReadUrlType(4), 4);
    EXPECT_FALSE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
}

TEST_F(IniFile, ReadsOnlyTheHeadOfAHugeFile) {
    std::string head = "[Setting]\nurlType=2\n";
    // The filler alone is as long as the cap, so whatever follows it lies beyond the part that is
    // read.
    const std::string filler(platform::kMaxIniFileSize, 'x');
    Write(head + filler + "\n[Late]\nkey=1\n");
    EXPECT_EQ(ReadUrlType(), 2);
    EXPECT_EQ(platform::GetPrivateProfileInt(u"Late", u"key", -1, m_file), -1);

    // Here the section itself starts past the cap, so even a well-formed key in it counts as
    // absent.
    Write(filler + "\n[Setting]\nurlType=1\n");
    EXPECT_EQ(ReadUrlType(), -99);
}

TEST_F(IniFile, WriteChangesOneLineAndKeepsEveryOther) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // A replaced line keeps its indentation and key spelling but loses the blanks around = and
    // after the value: "  URLTYPE = 7 " becomes "  URLTYPE=1". A new key goes before the blank
    // line that separates its section from the next. A last line without a line break gets one
    // only when something is added after it.
    const Case cases[] = {
        {"empty file", "", "[Setting]\nurlType=1\n"},
        {"replaces the value", "[Setting]\nurlType=0\n", "[Setting]\nurlType=1\n"},
        {"keeps the spelling of the key and the other lines",
         "; comment\n[Other]\nurlType=5\n[SETTING]\nfoo=bar\n  URLTYPE = 7 \n\n[Z]\nq=1",
         "; comment\n[Other]\nurlType=5\n[SETTING]\nfoo=bar\n  URLTYPE=1\n\n[Z]\nq=1"},
        {"adds the key after the section's last line", "[Setting]\nfoo=bar\n\n[Z]\nq=1\n",
         "[Setting]\nfoo=bar\nurlType=1\n\n[Z]\nq=1\n"},
        {"adds the key to a section at the end without line break", "[Setting]\nfoo=bar",
         "[Setting]\nfoo=bar\nurlType=1\n"},
        {"appends the section", "[Other]\na=b", "[Other]\na=b\n[Setting]\nurlType=1\n"},
        {"keeps CR LF line breaks", "[Other]\r\na=b\r\n",
         "[Other]\r\na=b\r\n[Setting]\r\nurlType=1\r\n"},
        {"key without =", "[Setting]\nurlType\n", "[Setting]\nurlType=1\n"},
        {"only the first section", "[Setting]\nx=1\n[Setting]\nurlType=2\n",
         "[Setting]\nx=1\nurlType=1\n[Setting]\nurlType=2\n"},
        {"binary lines stay as they were", "\x00\x01\xFF\n[Setting]\nurlType=9\n\xFE\x00"s,
         "\x00\x01\xFF\n[Setting]\nurlType=1\n\xFE\x00"s},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[Setting]\nurlType=2\n",
         "\xEF\xBB\xBF[Setting]\nurlType=1\n"},
        {"UTF-16 file", Utf16Le(u"[Setting]\r\nurlType=2\r\n[B]\r\n"),
         Utf16Le(u"[Setting]\r\nurlType=1\r\n[B]\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.before);
        ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
        EXPECT_EQ(Read(), c.after);
        // Reading back as well shows that the reader understands what the writer produced, for the
        // UTF-16 file too.
        EXPECT_EQ(ReadUrlType(), 1);
    }
}

TEST_F(IniFile, WriteCreatesTheFileAndRepeatedWritesDoNotGrowIt) {
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"2", m_file));
    EXPECT_EQ(Read(), "[Setting]\nurlType=2\n");
    // The values change and come back to 1, so a writer that appended lines instead of replacing
    // them would leave several urlType lines.
    for (const char16_t* value : {u"0", u"1", u"2", u"1"}) {
        ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", value, m_file));
    }
    EXPECT_EQ(Read(), "[Setting]\nurlType=1\n");
    // The settings file must be the folder's single entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(IniFile, WriteRefusesWhatCannotBeStoredAndChangesNothing) {
    const std::string before = "[Setting]\nurlType=2\n";
    struct Case {
        const char* name;
        std::u16string section;
        std::u16string key;
        std::u16string value;
    };
    const Case cases[] = {
        {"empty section", u"", u"urlType", u"1"},
        {"empty key", u"Setting", u" ", u"1"},
        {"line break in the value", u"Setting", u"urlType", u"1\n[Evil]\nx=1"},
        {"carriage return in the key", u"Setting", u"url\rType", u"1"},
        {"= in the key", u"Setting", u"url=Type", u"1"},
        {"] in the section", u"Set]ting", u"urlType", u"1"},
        {"unpaired surrogate", u"Setting", u"urlType", std::u16string(1, char16_t(0xD800))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring the file for each case keeps one wrongly accepted write from failing the cases
        // after it.
        Write(before);
        EXPECT_FALSE(platform::WritePrivateProfileString(c.section, c.key, c.value, m_file));
        EXPECT_EQ(Read(), before);
    }
}

// The file is 20 bytes over the cap, and a read sees only its head. A rewrite made from that head
// would cut off the rest, so the write must fail although the key itself is within reach.
TEST_F(IniFile, WriteLeavesAHugeFileUntouched) {
    const std::string huge = "[Setting]\nurlType=2\n" + std::string(platform::kMaxIniFileSize, 'x');
    Write(huge);
    EXPECT_FALSE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
    EXPECT_EQ(Read(), huge);
}

TEST_F(IniFile, AWriteThatWouldGrowPastTheCapIsRefused) {
    // Just under the cap: the value that fits is written; one byte more is refused with its
    // cause, and the file stays readable and writable afterwards.
    const std::string head = "[Setting]\nurlType=2\n[Big]\nfill=";
    // Head and filler come to 20 bytes under the cap, and the line break after them leaves 19
    // free.
    const std::string filler(platform::kMaxIniFileSize - head.size() - 20, 'x');
    Write(head + filler + "\n");
    // The new line costs three bytes besides its value, so 16 of the 19 free bytes remain for it.
    // Each y takes one byte in the file, which makes the file exactly as long as the cap.
    const std::size_t room = platform::kMaxIniFileSize - Read().size() - std::string("v=\n").size();
    const std::u16string fits(room, u'y');
    EXPECT_TRUE(platform::WritePrivateProfileString(u"Big", u"v", fits, m_file));
    EXPECT_EQ(Read().size(), platform::kMaxIniFileSize);

    const std::string before = Read();
    const platform::Status grown =
        platform::WritePrivateProfileString(u"Big", u"v", fits + u"y", m_file);
    // Stops the test here on an unexpected success, since the lines below ask for the error that
    // only a failure has.
    ASSERT_FALSE(grown);
    EXPECT_NE(grown.Error().Text().find("size limit"), std::string::npos) << grown.Error().Text();
    EXPECT_EQ(grown.Error().path, m_file.string());
    EXPECT_EQ(Read(), before);
    EXPECT_EQ(ReadUrlType(), 2);
    // Replacing 2 by 1 keeps the length, so a file already at the cap can still be changed.
    EXPECT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
    EXPECT_EQ(ReadUrlType(), 1);
}

// If only one side trimmed, a value stored under " urlType " could not be found again under the
// same name.
TEST_F(IniFile, NamesAreTrimmedAlikeWhenWrittenAndRead) {
    ASSERT_TRUE(platform::WritePrivateProfileString(u" Setting ", u" urlType ", u"2", m_file));
    EXPECT_EQ(Read(), "[Setting]\nurlType=2\n");
    EXPECT_EQ(platform::GetPrivateProfileInt(u" Setting ", u" urlType ", 0, m_file), 2);
    EXPECT_EQ(platform::GetPrivateProfileInt(u"\tsetting", u"URLTYPE\t", 0, m_file), 2);
    EXPECT_EQ(platform::GetPrivateProfileString(u" Setting ", u" urlType ", u"d", m_file), u"2");
}

// The mode set here, 0640, differs from the 0644 or 0600 that a newly made file commonly gets, so
// a writer that puts a new file in place has to carry the old mode over.
TEST_F(IniFile, WriteKeepsThePermissionsOfTheFile) {
    Write("[Setting]\nurlType=2\n");
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
    EXPECT_EQ(fs::status(m_file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Renaming a new file over the link would replace the link and leave the real file with its old
// value.
TEST_F(IniFile, WriteThroughASymbolicLinkChangesTheTarget) {
    const fs::path target = m_dir / "real.ini";
    std::ofstream(target) << "[Setting]\nurlType=2\n";
    fs::create_symlink(target, m_file);
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
    EXPECT_TRUE(fs::is_symlink(m_file));
    // Reads by the target's own path, so the value cannot come from a file that took the link's
    // place.
    EXPECT_EQ(platform::GetPrivateProfileInt(u"Setting", u"urlType", 0, target), 1);
}

// The link exists but its target does not. The write must neither replace the link nor create the
// file it names.
TEST_F(IniFile, WriteDoesNotFollowALinkToNothing) {
    fs::create_symlink(m_dir / "missing.ini", m_file);
    EXPECT_EQ(ReadUrlType(3), 3);
    EXPECT_FALSE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
    EXPECT_TRUE(fs::is_symlink(m_file));
    EXPECT_FALSE(fs::exists(m_dir / "missing.ini"));
}

TEST_F(IniFile, WriteLeavesAnUnreadableFileAlone) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not keep root from reading";
    }
    Write("[Other]\nkeep=1\n");
    // The folder stays writable, so the file could still be replaced without being read. A writer
    // that took the failed read for an empty file would lose keep=1.
    fs::permissions(m_file, fs::perms::none);
    EXPECT_EQ(ReadUrlType(3), 3);
    EXPECT_FALSE(platform::WritePrivateProfileString(u"Setting", u"urlType", u"1", m_file));
    // Read needs the permission back to see the contents.
    fs::permissions(m_file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Read(), "[Other]\nkeep=1\n");
}

// Blanks outside the quotes go first, then the pair of double or single quotes. A key with an
// empty value gives an empty string here, unlike the integer read, which gives its default; the
// string default is for a missing key.
TEST_F(IniFile, StringValuesAreTrimmedAndUnquoted) {
    Write("[Setting]\nname =  \"two words\" \nempty=\nsingle='x'\n");
    EXPECT_EQ(platform::GetPrivateProfileString(u"setting", u"NAME", u"d", m_file), u"two words");
    EXPECT_EQ(platform::GetPrivateProfileString(u"Setting", u"empty", u"d", m_file), u"");
    EXPECT_EQ(platform::GetPrivateProfileString(u"Setting", u"single", u"d", m_file), u"x");
    EXPECT_EQ(platform::GetPrivateProfileString(u"Setting", u"missing", u"d", m_file), u"d");
}

}  // namespace
