// The record layer in a process whose code page is GBK.
#include <string>
#include <vector>

#include "common/json/data_file.h"
#include "common/json/update.h"
#include "common/platform/codepage.h"
#include "tests/json/temp_folder.h"

namespace {

using qltest::ReadFile;
using qltest::WriteFile;

// The process code page is chosen on first use: make it GBK before any test runs.
const bool kGbkChosen = ::setenv("QL_CODEPAGE", "GBK", 1) == 0;

const std::string kChinese = "\xd6\xd0\xce\xc4";  // 中文 in GBK

TEST(GbkCodePage, IsTheProcessCodePage) {
    ASSERT_TRUE(kGbkChosen);
    ASSERT_EQ(platform::ProcessCodePage().Name(), "GBK");
}

struct GbkCase {
    const char* what;
    std::string value;  // bytes of the "updata" string as they stand in the text
    JsonResult result;
    std::u16string updata;
};

TEST(GbkRecordTest, MembersAreReadWithTheCodePage) {
    const std::vector<GbkCase> cases = {
        {"GBK text", kChinese + " 1.4", JSON_OK, u"中文 1.4"},
        {"ASCII", "1.4", JSON_OK, u"1.4"},
        {"cut character", "1.4\xd6", JSON_READ_FAILED, u"before"},
        {"never a lead byte", "\xff\xff", JSON_READ_FAILED, u"before"},
        // An escape becomes UTF-8 bytes, which are then read as GBK like any other bytes.
        {"escape", "\\u5f00", JSON_OK, u"\x5bee\x20ac"},
        {"escape that leaves a cut character", "\\u4e2d", JSON_READ_FAILED, u"before"},
    };
    for (const GbkCase& c : cases) {
        CNXDataConfigArr record;
        record.updata = u"before";
        EXPECT_EQ(record.Decode("{\"updata\":\"" + c.value + "\"}"), c.result) << c.what;
        EXPECT_EQ(record.updata, c.updata) << c.what;
    }
}

TEST(GbkRecordTest, CodePageBytesSurviveReadAndWriteByteForByte) {
    // 版本1.4：修复了“绑定”问题，€ in GBK.
    const std::string value =
        "\xb0\xe6\xb1\xbe\x31\x2e\x34\xa3\xba\xd0\xde\xb8\xb4\xc1\xcb\xa1\xb0\xb0\xf3\xb6"
        "\xa8\xa1\xb1\xce\xca\xcc\xe2\xa3\xac\x80";
    const std::string text = "{\"updata\":\"" + value + "\"}";
    CNXDataConfigArr record;
    ASSERT_EQ(record.Decode(text), JSON_OK);
    EXPECT_EQ(record.updata, u"版本1.4：修复了“绑定”问题，€");
    std::string written;
    ASSERT_TRUE(record.Encode(written));
    EXPECT_EQ(written, text);
}

TEST(GbkRecordTest, TextThatGbkCannotHoldIsNotEncoded) {
    CNXDataConfigArr record;
    record.updata = u"1.4 \U0001F600";
    std::string text = "previous";
    EXPECT_FALSE(record.Encode(text));
    EXPECT_EQ(text, "");
}

TEST(GbkRecordTest, VersionAnswerInGbk) {
    CUpdateArr answer(ForceField::Read);
    ASSERT_EQ(answer.DecodeAnswer(platform::PackBytes(
                  "{\"state\":1,\"data\":[{\"num\":\"1.4\",\"explain\":\"" + kChinese + "\"}]}")),
              JSON_OK);
    ASSERT_EQ(answer.m_arrUpdate.size(), 1u);
    EXPECT_EQ(answer.m_arrUpdate[0].explain, u"中文");

    // Notes with bytes that are no GBK text are shown with replacement characters; the answer
    // stands.
    CUpdateArr broken(ForceField::Read);
    ASSERT_EQ(
        broken.DecodeAnswer(platform::PackBytes(
            "{\"state\":1,\"data\":[{\"num\":\"1.4\",\"explain\":\"\xd6\xd0\xff ok\xd6\"}]}")),
        JSON_OK);
    EXPECT_EQ(broken.m_arrUpdate[0].explain, u"中\xfffd ok\xfffd");
}

class GbkDataFileTest : public TempFolderTest {};

TEST_F(GbkDataFileTest, VersionTextRoundTripsThroughTheFile) {
    WriteFile("config.nxdata", "{\"updata\":\"" + kChinese + "\"}");
    CDataFile file;
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.updata, u"中文");
    file.updata = u"1.4 中文";
    file.Save();
    EXPECT_EQ(ReadFile("config.nxdata"), "{\"updata\":\"1.4 " + kChinese + "\"}");
}

TEST_F(GbkDataFileTest, VersionThatGbkCannotHoldLeavesTheFileAlone) {
    const std::string old = "{\"updata\":\"1.3\"}";
    WriteFile("config.nxdata", old);
    CDataFile file;
    ASSERT_TRUE(file.Load());
    file.updata = u"\U0001F600";
    file.Save();
    EXPECT_EQ(ReadFile("config.nxdata"), old);
    EXPECT_EQ(Entries(), std::set<std::string>{"config.nxdata"});
}

TEST_F(GbkDataFileTest, FileWithACutCharacterIsNotLoaded) {
    // UTF-8 bytes of "版本" read as GBK, then a lead byte whose trail byte is missing.
    WriteFile("config.nxdata", "{\"updata\":\"\xe7\x89\x88\xe6\x9c\xac\xe7\"}");
    CDataFile file;
    EXPECT_FALSE(file.Load());
}

}  // namespace
