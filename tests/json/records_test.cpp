/*
 * Checks how records turn JSON text into fields and back while the process code page is UTF-8. Two
 * small records defined here show the shared behaviour of CNXJsonInterface, and the version answer
 * and data file records are then driven through the same calls. Text enters as plain bytes through
 * Decode, or packed into UTF-16 units through DecodeAnswer and DecodeWithMessage, which also judge
 * a "state" member. Fields hold UTF-16, so reading and writing both convert, and the tests pin
 * what a record holds after a conversion fails. Tests build their own records, so the one thing
 * they share is the code page.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/json/data_file.h"
#include "common/json/json_interface.h"
#include "common/json/update.h"
#include "common/platform/codepage.h"

namespace {

using platform::PackBytes;
using namespace std::string_literals;

// The process code page is chosen on first use: make it UTF-8 before any test runs.
const bool kUtf8Chosen = ::setenv("QL_CODEPAGE", "UTF-8", 1) == 0;

// Guards the byte literals below: "\xe6\x96\x87" is one character in UTF-8, but another code page
// would read it differently and make other tests fail for a misleading reason.
TEST(CodePageSetting, IsUtf8) {
    ASSERT_TRUE(kUtf8Chosen);
    ASSERT_EQ(platform::ProcessCodePage().Name(), "UTF-8");
}

// A record with two string members, written in the order a, b.
class CPair : public CNXJsonInterface {
public:
    // The call order is the member order in the text, which the encoding tests compare byte for
    // byte.
    void WriteMembers(JsonAllocator& allocator, JsonValue& object) const override {
        WriteStringMember("a", a, allocator, object);
        WriteStringMember("b", b, allocator, object);
    }
    // Reads a before b, and the decode table depends on it: when b fails to convert, a has already
    // been replaced, and when a fails, b is not reached.
    void ReadMembers(JsonAllocator&, const JsonValue& value) override {
        ReadStringMember("a", value, a);
        ReadStringMember("b", value, b);
    }
    // The start values are not empty, so a field that was never touched can be told from one that
    // was read as empty.
    std::u16string a = u"old a";
    std::u16string b = u"old b";
};

// A record without members.
class CEmpty : public CNXJsonInterface {
public:
    // Adds nothing, so encoding shows what the base class produces by itself.
    void WriteMembers(JsonAllocator&, JsonValue&) const override {}
    void ReadMembers(JsonAllocator&, const JsonValue&) override {}
};

// One text with the expected outcome; both fields are compared even when decoding fails, because a
// failure can leave the record partly read.
struct DecodeCase {
    std::string text;
    JsonResult result;
    std::u16string a;  // field a afterwards
    std::u16string b;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesResultAndFields) {
    const DecodeCase& c = GetParam();
    CPair record;
    EXPECT_EQ(record.Decode(c.text), c.result);
    EXPECT_EQ(record.a, c.a);
    EXPECT_EQ(record.b, c.b);
}

// The rows show three outcomes. Text that is no document leaves both fields as they were. A
// document that is read sets a missing or non-string member to empty, so {"a":1,"b":null} clears
// both. A string that does not convert stops the reading where it stands: with a "ok" and b
// "\xff", a becomes "ok" and b stays "old b".
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(
        DecodeCase{"", JSON_NO_DOCUMENT, u"old a", u"old b"}, DecodeCase{" {} ", JSON_OK, u"", u""},
        DecodeCase{"\t\r\n{}\r\n", JSON_OK, u"", u""},
        DecodeCase{"{}x", JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"{} {}", JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"{}\0garbage"s, JSON_OK, u"", u""},  // the text ends at its first zero byte
        DecodeCase{"\0{}"s, JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"\xef\xbb\xbf{}", JSON_NO_DOCUMENT, u"old a", u"old b"},  // byte-order mark
        DecodeCase{"{a:\"x\"}", JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"{\"a\":\"x\",}", JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"/*c*/{}", JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"{\"a\":NaN}", JSON_NO_DOCUMENT, u"old a", u"old b"},
        DecodeCase{"{\"a\":\"x\ny\"}", JSON_NO_DOCUMENT, u"old a", u"old b"},  // raw control
        DecodeCase{"[\"x\"]", JSON_OK, u"", u""},  // any root reaches the record
        DecodeCase{"\"x\"", JSON_OK, u"", u""},
        DecodeCase{"{\"a\":\"x\",\"b\":\"y\",\"c\":1}", JSON_OK, u"x", u"y"},
        DecodeCase{"{\"a\":1,\"b\":null}", JSON_OK, u"", u""},
        DecodeCase{"{\"a\":true,\"b\":[\"y\"]}", JSON_OK, u"", u""},
        DecodeCase{"{\"a\":\"\\u4e2d\\\"\\n\",\"b\":\"\xe6\x96\x87\"}", JSON_OK, u"中\"\n", u"文"},
        DecodeCase{"{\"a\":\"x\\u0000y\"}", JSON_OK, u"x\0y"s, u""},
        DecodeCase{"{\"a\":\"ok\",\"b\":\"\xff\"}", JSON_READ_FAILED, u"ok", u"old b"},
        DecodeCase{"{\"a\":\"\xe4\xb8\"}", JSON_READ_FAILED, u"old a", u"old b"}));

// A parser that called itself once for each bracket would run out of stack here. The plain TEST
// can share the name DecodeTest with the fixture because the parameterised tests are registered as
// Table/DecodeTest, a suite of its own.
TEST(DecodeTest, SurvivesNestingOfAnyDepth) {
    const std::size_t depth = 1'000'000;
    CPair record;
    EXPECT_EQ(record.Decode(std::string(depth, '[')), JSON_NO_DOCUMENT);
    // The balanced text also has to be built and released as a value a million levels deep, not
    // just scanned; the unclosed one above ends as no document.
    EXPECT_EQ(record.Decode(std::string(depth, '[') + std::string(depth, ']')), JSON_OK);
    EXPECT_EQ(record.DecodeAnswer(PackBytes("{\"state\":1,\"x\":" + std::string(depth, '{'))),
              JSON_NO_DOCUMENT);
}

struct AnswerCase {
    std::string text;
    JsonResult result;
};

class DecodeAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Field a shows whether the members were read: it becomes "x" only when the state was accepted,
// and a refused answer must leave "old a".
TEST_P(DecodeAnswerTest, AcceptsOnlyTheIntegerStateOne) {
    CPair record;
    const JsonResult result = record.DecodeAnswer(PackBytes(GetParam().text));
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(record.a, result == JSON_OK ? u"x" : u"old a");
}

// A numeric state other than the integer 1 is JSON_BAD_STATE, while a missing or non-numeric one
// counts as no document. 1.0 is refused although it equals 1. 4294967297 is 2^32 + 1, which would
// pass as 1 if it were cut to 32 bits. The last row passes the state check and fails only when a
// is converted.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeAnswerTest,
    ::testing::Values(AnswerCase{"{\"state\":1,\"a\":\"x\"}", JSON_OK},
                      AnswerCase{" {\"a\":\"x\",\"state\":1} ", JSON_OK},
                      AnswerCase{"{\"state\":2,\"a\":\"x\"}", JSON_BAD_STATE},
                      AnswerCase{"{\"state\":0,\"a\":\"x\"}", JSON_BAD_STATE},
                      AnswerCase{"{\"state\":1.0,\"a\":\"x\"}", JSON_BAD_STATE},
                      AnswerCase{"{\"state\":-1}", JSON_BAD_STATE},
                      AnswerCase{"{\"state\":4294967297}", JSON_BAD_STATE},
                      AnswerCase{"{\"state\":\"1\",\"a\":\"x\"}", JSON_NO_DOCUMENT},
                      AnswerCase{"{\"state\":true}", JSON_NO_DOCUMENT},
                      AnswerCase{"{\"state\":null}", JSON_NO_DOCUMENT},
                      AnswerCase{"{\"a\":\"x\"}", JSON_NO_DOCUMENT},
                      AnswerCase{"[{\"state\":1}]", JSON_NO_DOCUMENT},
                      AnswerCase{"{\"state\":1}x", JSON_NO_DOCUMENT},
                      AnswerCase{"", JSON_NO_DOCUMENT},
                      AnswerCase{"<html>502</html>", JSON_NO_DOCUMENT},
                      AnswerCase{"{\"state\":1,\"a\":\"\xff\"}", JSON_READ_FAILED}));

TEST(DecodeAnswerTest, ReadsThePackedTextUpToItsFirstZero) {
    CPair record;
    // Bytes after a zero unit, and after a zero byte in a unit's high half, are not part of the
    // text.
    std::u16string packed = PackBytes("{\"state\":1,\"a\":\"x\"}");
    EXPECT_EQ(record.DecodeAnswer(packed + u'\0' + u"garbage"), JSON_OK);
    // The text has 11 bytes and two go into each unit, low byte first, so the closing brace sits
    // alone in the last unit with a zero above it. Reading must stop at that zero half and not go
    // on into the 0x7a7a that follows.
    const std::u16string oddEnd = PackBytes("{\"state\":1}") + u"\x7a7a";  // ends in 0x007d
    EXPECT_EQ(record.DecodeAnswer(oddEnd), JSON_OK);
    EXPECT_EQ(record.DecodeAnswer(std::u16string()), JSON_NO_DOCUMENT);
}

// Unlike the integer that DecodeAnswer wants, the state in these texts has to be the string "1".
struct MessageCase {
    std::string text;
    JsonResult result;
    std::string message;  // "untouched" when the message is not handed back
};

class DecodeWithMessageTest : public ::testing::TestWithParam<MessageCase> {};

// The message starts as "untouched" so that a call which leaves the caller's string alone differs
// from one that hands back something else.
TEST_P(DecodeWithMessageTest, HandsBackTheMessage) {
    CPair record;
    std::string message = "untouched";
    EXPECT_EQ(record.DecodeWithMessage(PackBytes(GetParam().text), message), GetParam().result);
    EXPECT_EQ(message, GetParam().message);
}

// The message is handed back even when the state is then refused: the integer state 1 gives
// JSON_NO_DOCUMENT and still "m". Without any state it is not handed back. The state is compared
// exactly, so "1 " with a trailing space is refused, and a message that is not a string is ignored
// without failing the call. In the last row it is a, not the message, that makes the reading fail.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeWithMessageTest,
    ::testing::Values(
        MessageCase{"{\"state\":\"1\",\"message\":\"done\"}", JSON_OK, "done"},
        MessageCase{"{\"state\":\"2\",\"message\":\"\xe5\xa4\xb1\xe8\xb4\xa5\"}", JSON_BAD_STATE,
                    "\xe5\xa4\xb1\xe8\xb4\xa5"},  // refused, message still handed back
        MessageCase{"{\"state\":\"1 \",\"message\":\"m\"}", JSON_BAD_STATE, "m"},
        MessageCase{"{\"state\":1,\"message\":\"m\"}", JSON_NO_DOCUMENT, "m"},
        MessageCase{"{\"state\":\"1\",\"message\":7}", JSON_OK, "untouched"},
        MessageCase{"{\"state\":\"1\"}", JSON_OK, "untouched"},
        MessageCase{"{\"message\":\"m\"}", JSON_NO_DOCUMENT, "untouched"},
        MessageCase{"[\"state\"]", JSON_NO_DOCUMENT, "untouched"},
        MessageCase{"", JSON_NO_DOCUMENT, "untouched"},
        MessageCase{"{\"state\":\"1\",\"message\":\"\xff\",\"a\":\"\xff\"}", JSON_READ_FAILED,
                    "\xff"}));  // the message is bytes, never converted

// Starting from "previous" shows that Encode replaces the caller's text and does not append to it.
// The update records write no members of their own, so they encode like the empty one.
TEST(EncodeTest, RecordWithoutMembersGivesEmptyObject) {
    std::string text = "previous";
    EXPECT_TRUE(CEmpty().Encode(text));
    EXPECT_EQ(text, "{}");
    EXPECT_TRUE(CUpdate().Encode(text));
    EXPECT_EQ(text, "{}");
    EXPECT_TRUE(CUpdateArr(ForceField::Read).Encode(text));
    EXPECT_EQ(text, "{}");
}

TEST(EncodeTest, WritesCompactMembersInOrderWithStandardEscapes) {
    CPair record;
    record.a = u"q\"b\\s/\n\t\x01\x1f\x7f";
    record.b = u"中文";
    std::string text;
    ASSERT_TRUE(record.Encode(text));
    EXPECT_EQ(
        text,
        "{\"a\":\"q\\\"b\\\\s/\\n\\t\\u0001\\u001F\x7f\",\"b\":\"\xe4\xb8\xad\xe6\x96\x87\"}");
}

// A lone surrogate has no UTF-8 form. Since a is valid and written before b, the empty result also
// shows that a half-built text is not handed out.
TEST(EncodeTest, FieldThatIsNotCodePageTextFailsWithEmptyOutput) {
    CPair record;
    record.b = u"\xD800";
    std::string text = "previous";
    EXPECT_FALSE(record.Encode(text));
    EXPECT_EQ(text, "");
}

// Covers three-byte characters, ASCII and an empty string, which must come back as "" and not be
// dropped.
TEST(EncodeTest, CodePageBytesSurviveReadAndWriteByteForByte) {
    const std::string text = "{\"a\":\"\xe7\x89\x88\xe6\x9c\xac 1.4 \xe2\x82\xac\",\"b\":\"\"}";
    CPair record;
    ASSERT_EQ(record.Decode(text), JSON_OK);
    std::string written;
    ASSERT_TRUE(record.Encode(written));
    EXPECT_EQ(written, text);
}

// A member can only be added to an object, so the static writer reports an array with an exception
// that names the key. FAIL ends the test if nothing is thrown, since the checks sit in the
// handler.
TEST(WriteStringMemberTest, RefusesAValueThatIsNotAnObject) {
    JsonAllocator allocator;
    JsonValue array(rapidjson::kArrayType);
    try {
        CNXJsonInterface::WriteStringMember("updata", u"1.4", allocator, array);
        FAIL() << "no exception";
    } catch (const CNXException& e) {
        EXPECT_EQ(e.Code(), CNXException::kNotAnObject);
        EXPECT_EQ(e.Message(), u"encode错误：value不是一个对象，key是updata");
    }
}

// In the second case the emoji takes units 1024 and 1025. Keeping the first alone would leave an
// unpaired surrogate, so the message ends after 1023 units.
TEST(CNXExceptionTest, MessageIsCutToTheBufferSize) {
    const CNXException longOne(3, std::u16string(5000, u'x'));
    EXPECT_EQ(longOne.Message().size(), CNXException::kMaxMessageUnits);
    // A pair of surrogates straddling the cut is dropped as a whole.
    const CNXException straddling(3, std::u16string(1023, u'x') + u"\U0001F600tail");
    EXPECT_EQ(straddling.Message(), std::u16string(1023, u'x'));
    const CNXException copy = straddling;
    EXPECT_EQ(copy.Message(), straddling.Message());
    EXPECT_EQ(copy.Code(), 3);
}

// The version service answer.

std::u16string Answer(const std::string& data) {
    // Wraps data in an accepted answer. The argument is raw JSON, so callers bring their own
    // brackets and quotes.
    return PackBytes("{\"state\":1,\"data\":" + data + "}");
}

TEST(CUpdateArrTest, ReadsAFullEntry) {
    CUpdateArr answer(ForceField::Read);
    ASSERT_EQ(answer.DecodeAnswer(Answer(
                  "[{\"num\":\"1.4\",\"explain\":\"\xe4\xbf\xae\xe5\xa4\x8d\",\"path\":"
                  "\"http://www.example.test/QLClient.zip\",\"size\":12345,\"force\":\"1\"}]")),
              JSON_OK);
    ASSERT_EQ(answer.m_arrUpdate.size(), 1u);
    const CUpdate& entry = answer.m_arrUpdate[0];
    EXPECT_EQ(entry.num, u"1.4");
    EXPECT_EQ(entry.explain, u"修复");
    EXPECT_EQ(entry.path, u"http://www.example.test/QLClient.zip");
    EXPECT_EQ(entry.size, 12345);
    EXPECT_EQ(entry.force, u"1");
}

// These values belong to an entry that was constructed but not read; reading one without "num"
// gives an empty text instead of "1.2".
TEST(CUpdateArrTest, FreshEntryHasItsDefaults) {
    const CUpdate entry;
    EXPECT_EQ(entry.num, u"1.2");
    EXPECT_EQ(entry.explain, u"");
    EXPECT_EQ(entry.path, u"");
    EXPECT_EQ(entry.force, u"");
    EXPECT_EQ(entry.size, 0);
}

struct SizeCase {
    std::string data;
    std::vector<int> sizes;  // one per entry
};

// An integer that fits an int is taken, negative ones included, and null gives -1. Anything else
// keeps the size of the entry before, starting from 0. In the row 5, "6", null, 1.5 the string
// keeps 5, null sets -1 and the fraction keeps -1, giving 5, 5, -1, -1. An element that is not an
// object still makes an entry, so 9, 7, 3 as elements yields 9, 9, 3.
TEST(CUpdateArrTest, SizeIsReadAndCarriedFromEntryToEntry) {
    const std::vector<SizeCase> cases = {
        {"[{\"size\":12345}]", {12345}},
        {"[{\"size\":null}]", {-1}},
        {"[{\"size\":\"123\"}]", {0}},
        {"[{\"size\":1.5}]", {0}},
        {"[{\"size\":-7}]", {-7}},
        {"[{\"size\":2147483647}]", {2147483647}},
        {"[{\"size\":2147483648}]", {0}},  // does not fit
        {"[{\"size\":true}]", {0}},
        {"[{\"size\":{}}]", {0}},
        {"[{}]", {0}},
        {"[{\"size\":5},{\"num\":\"x\"}]", {5, 5}},
        {"[{\"size\":5},{\"size\":\"6\"},{\"size\":null},{\"size\":1.5}]", {5, 5, -1, -1}},
        {"[{\"size\":9},7,{\"size\":3}]", {9, 9, 3}},  // an element that is not an object
    };
    for (const SizeCase& c : cases) {
        // A new record for each row keeps a carried size from reaching the next row.
        CUpdateArr answer(ForceField::Read);
        ASSERT_EQ(answer.DecodeAnswer(Answer(c.data)), JSON_OK) << c.data;
        std::vector<int> sizes;
        for (const CUpdate& entry : answer.m_arrUpdate) {
            sizes.push_back(entry.size);
        }
        EXPECT_EQ(sizes, c.sizes) << c.data;
    }
}

// Texts are not carried over as the size is: the second entry must not inherit the path or force
// of the first. The empty array at the end still counts as an entry, with empty texts.
TEST(CUpdateArrTest, EveryEntryReadsItsOwnTexts) {
    CUpdateArr answer(ForceField::Read);
    ASSERT_EQ(answer.DecodeAnswer(Answer(
                  "[{\"num\":\"1.4\",\"path\":\"p\",\"force\":\"1\"},{\"explain\":\"e\"},[]]")),
              JSON_OK);
    ASSERT_EQ(answer.m_arrUpdate.size(), 3u);
    EXPECT_EQ(answer.m_arrUpdate[0].num, u"1.4");
    EXPECT_EQ(answer.m_arrUpdate[1].num, u"");  // never the default "1.2"
    EXPECT_EQ(answer.m_arrUpdate[1].path, u"");
    EXPECT_EQ(answer.m_arrUpdate[1].force, u"");
    EXPECT_EQ(answer.m_arrUpdate[1].explain, u"e");
    EXPECT_EQ(answer.m_arrUpdate[2].explain, u"");
}

TEST(CUpdateArrTest, UnusableDataGivesAnEmptyList) {
    for (const std::string text :
         {"{\"state\":1}", "{\"state\":1,\"data\":[]}", "{\"state\":1,\"data\":{\"num\":\"1\"}}",
          "{\"state\":1,\"data\":\"x\"}", "{\"state\":2,\"data\":[{\"num\":\"1.4\"}]}",
          "{\"data\":[{\"num\":\"1.4\"}]}"}) {
        CUpdateArr answer(ForceField::Read);
        // The result is left unchecked because the rows end differently: state 2 is JSON_BAD_STATE
        // and a missing state is JSON_NO_DOCUMENT. What they share is the empty list.
        answer.DecodeAnswer(PackBytes(text));
        EXPECT_TRUE(answer.m_arrUpdate.empty()) << text;
    }
}

struct ForceCase {
    // Begins with its own comma, so that it can be appended straight after "num", and an empty one
    // still leaves valid JSON.
    std::string member;  // the "force" member of the entry, or nothing
    std::u16string client;
};

// The text is kept as it came, and only exactly "1" compares as forced: "01" and "true" are stored
// but do not match. A number or a boolean reads as empty, so an unquoted 1 does not force either.
TEST(CUpdateArrTest, OnlyTheClientFlavourReadsForce) {
    const std::vector<ForceCase> cases = {
        {",\"force\":\"1\"", u"1"}, {",\"force\":\"true\"", u"true"}, {",\"force\":\"01\"", u"01"},
        {",\"force\":1", u""},      {",\"force\":true", u""},         {"", u""},
    };
    for (const ForceCase& c : cases) {
        const std::u16string answerText = Answer("[{\"num\":\"1.4\"" + c.member + "}]");
        CUpdateArr client(ForceField::Read);
        CUpdateArr updater(ForceField::Ignore);
        ASSERT_EQ(client.DecodeAnswer(answerText), JSON_OK);
        ASSERT_EQ(updater.DecodeAnswer(answerText), JSON_OK);
        ASSERT_EQ(client.m_arrUpdate.size(), 1u);
        ASSERT_EQ(updater.m_arrUpdate.size(), 1u);
        EXPECT_EQ(client.m_arrUpdate[0].force, c.client) << c.member;
        EXPECT_EQ(client.m_arrUpdate[0].force == u"1", c.client == u"1") << c.member;
        EXPECT_EQ(updater.m_arrUpdate[0].force, u"") << c.member;
        EXPECT_EQ(updater.m_arrUpdate[0].num, u"1.4");
    }
}

TEST(CUpdateArrTest, TextsThatAreOnlyShownOrComparedNeverRefuseTheAnswer) {
    // Bytes that are not text of the code page (UTF-8 here) in "explain", "force" or "signature"
    // become U+FFFD; only "num" and "path" must be text.
    struct Case {
        std::string entry;
        JsonResult result;
        std::u16string explain;
        std::u16string force;
    };
    // Bytes that cannot be converted are replaced one by one: the cut sequence \xe4\xb8 gives two
    // U+FFFD, not one. The last two rows hold the same kind of byte in "num" and "path", where it
    // fails the whole answer.
    const std::vector<Case> cases = {
        {"{\"num\":\"1.4\",\"explain\":\"\xff\xfe ok\",\"force\":\"\xff\"}", JSON_OK,
         u"\xfffd\xfffd ok", u"\xfffd"},
        {"{\"num\":\"1.4\",\"explain\":\"cut \xe4\xb8\"}", JSON_OK, u"cut \xfffd\xfffd", u""},
        {"{\"num\":\"1.4\xff\",\"explain\":\"x\"}", JSON_READ_FAILED, u"", u""},
        {"{\"num\":\"1.4\",\"path\":\"http://x/\xff.zip\"}", JSON_READ_FAILED, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        CUpdateArr client(ForceField::Read);
        CUpdateArr updater(ForceField::Ignore, SignatureField::Read);
        ASSERT_EQ(client.DecodeAnswer(Answer("[" + c.entry + "]")), c.result);
        ASSERT_EQ(updater.DecodeAnswer(Answer("[" + c.entry + "]")), c.result);
        // After a failure only the result is compared, so the expected texts in those rows stay
        // empty and unused.
        if (c.result == JSON_OK) {
            EXPECT_EQ(client.m_arrUpdate[0].explain, c.explain);
            EXPECT_EQ(client.m_arrUpdate[0].force, c.force);
            EXPECT_NE(client.m_arrUpdate[0].force, u"1") << "no forced update";
            EXPECT_EQ(updater.m_arrUpdate[0].explain, c.explain);
        }
    }
}

// The second entry has no signature and follows one that does, which would expose a value carried
// over from entry to entry.
TEST(CUpdateArrTest, OnlyTheUpdaterFlavourReadsTheSignature) {
    const std::u16string answerText =
        Answer(R"([{"num":"1.4","signature":"c2lnbmF0dXJl"},{"num":"1.5"}])");
    CUpdateArr client(ForceField::Read);
    CUpdateArr updater(ForceField::Ignore, SignatureField::Read);
    ASSERT_EQ(client.DecodeAnswer(answerText), JSON_OK);
    ASSERT_EQ(updater.DecodeAnswer(answerText), JSON_OK);
    EXPECT_EQ(client.m_arrUpdate[0].signature, u"");
    EXPECT_EQ(updater.m_arrUpdate[0].signature, u"c2lnbmF0dXJl");
    EXPECT_EQ(updater.m_arrUpdate[1].signature, u"") << "an entry without one has none";
}

// The deltas: only the updater reads them; elements it cannot use are skipped, never the answer.
TEST(CUpdateArrTest, OnlyTheUpdaterFlavourReadsTheDeltasAndSkipsUnusableOnes) {
    // Of the six elements of the first list, the first and the last are usable. Between them stand
    // a plain string, a "from" that is a number, a missing "from", and a "from" that is not UTF-8.
    // That one is an ordinary literal because \xff would stay four characters in a raw string. The
    // second entry has a string where the list should be.
    const std::u16string answerText = Answer(
        R"([{"num":"1.4","deltas":[{"from":"1.3","path":"http://h/d","size":12,"signature":"c2ln"},)"
        R"("not an object",{"from":1.2,"path":"http://h/x"},{"path":"http://h/y"},)"
        "{\"from\":\"\xff\xfe\",\"path\":\"http://h/z\"},"
        R"({"from":"1.1","path":"http://h/e","size":-5}]},{"num":"1.5","deltas":"none"}])");
    CUpdateArr client(ForceField::Read);
    CUpdateArr updater(ForceField::Ignore, SignatureField::Read);
    ASSERT_EQ(client.DecodeAnswer(answerText), JSON_OK);
    ASSERT_EQ(updater.DecodeAnswer(answerText), JSON_OK);
    EXPECT_TRUE(client.m_arrUpdate[0].deltas.empty());
    const std::vector<CDeltaOffer>& deltas = updater.m_arrUpdate[0].deltas;
    // Skipped elements leave no gaps: the sixth element of the list becomes deltas[1].
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0].from, u"1.3");
    EXPECT_EQ(deltas[0].path, u"http://h/d");
    EXPECT_EQ(deltas[0].size, 12);
    EXPECT_EQ(deltas[0].signature, u"c2ln");
    EXPECT_EQ(deltas[1].from, u"1.1");
    // Differs from the size of an entry, where -7 is kept as it is.
    EXPECT_EQ(deltas[1].size, 0) << "a size below 1 is no size";
    EXPECT_TRUE(updater.m_arrUpdate[1].deltas.empty()) << "each entry reads its own list";
}

// The data file record.

TEST(CNXDataConfigArrTest, ReadsAndWritesUpdata) {
    // Plain Decode needs no "state" member. The member "other" is ignored on reading and is not
    // written back, so encoding yields "updata" alone.
    CNXDataConfigArr record;
    ASSERT_EQ(record.Decode("{\"other\":1,\"updata\":\"1.3\"}"), JSON_OK);
    EXPECT_EQ(record.updata, u"1.3");
    record.updata = u"1.4";
    std::string text;
    ASSERT_TRUE(record.Encode(text));
    EXPECT_EQ(text, "{\"updata\":\"1.4\"}");
    // A number is no string, so the field is cleared and does not keep the "1.4" set above.
    ASSERT_EQ(record.Decode("{\"updata\":14}"), JSON_OK);
    EXPECT_EQ(record.updata, u"");
}

// Encode still succeeds in this flavour, so its return value does not tell that "updata" was left
// out; only the text "{}" does.
TEST(CNXDataConfigArrTest, ReadOnlyFlavourReadsButWritesNothing) {
    CNXDataConfigArr record(DataConfigMembers::ReadOnly);
    ASSERT_EQ(record.Decode("{\"updata\":\"1.3\"}"), JSON_OK);
    EXPECT_EQ(record.updata, u"1.3");
    std::string text;
    ASSERT_TRUE(record.Encode(text));
    EXPECT_EQ(text, "{}");
}

}  // namespace
