// The delta file's manifest and the patches: what the reader refuses (each rule with its cause),
// and that the patch applier holds a patch to its file's size and its window to the limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/delta/delta_format.h"
#include "common/delta/delta_patch.h"

namespace {

// The view is built from a pointer and a length, so zero bytes inside the text count. Callers
// build it within the call that uses it, which keeps even a temporary string alive long enough.
delta::Bytes BytesOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A linear congruential generator: the same seed gives the same bytes on each run, so a failure
// repeats. The bytes hardly compress by themselves, so a small patch has to come from matches with
// the old file.
std::string Noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps around by definition, which the generator relies on.
        state = state * 1103515245 + 12345;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Applies `patch` and collects the output.
platform::Status Apply(const std::string& base, const std::string& patch, std::uint64_t size,
                       std::string& output) {
    // Callers reuse one string for several runs; without this the second result would be added to
    // the first.
    output.clear();
    return delta::ApplyPatch(BytesOf(base), BytesOf(patch), size, [&](delta::Bytes bytes) {
        // Appending lets the output arrive in pieces, and what came before a failure stays in
        // `output` for the caller to measure.
        output.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return platform::Status();
    });
}

TEST(DeltaPatchTest, APatchGivesBackTheNewFileAndIsSmallForASmallChange) {
    const std::string base = Noise(2'000'000, 1);
    std::string target = base;
    // The new text is also 20 bytes long, so everything behind it keeps its offset.
    target.replace(1'000'000, 20, "a changed string....");
    target += "one function more";
    const auto patch = delta::MakePatch(BytesOf(base), BytesOf(target), 3);
    ASSERT_TRUE(patch) << patch.Error().Text();
    // Only 37 bytes of the target are new (20 replaced, 17 appended), while 2,000,017 bytes of
    // noise alone would never fit this bound.
    EXPECT_LT(patch->size(), 1000u);
    std::string output;
    ASSERT_TRUE(Apply(base, *patch, target.size(), output));
    EXPECT_TRUE(output == target);
    // With another old file it makes other bytes (only the staged file's hash can tell).
    Apply(Noise(2'000'000, 2), *patch, target.size(), output);
    EXPECT_FALSE(output == target);
}

TEST(DeltaPatchTest, APatchIsHeldToItsFilesSizeAndToTheWindowLimit) {
    const std::string target = Noise(300'000, 3);
    // With an empty old file the patch stands alone, which is why the cases below apply it to an
    // empty base.
    const auto whole = delta::MakePatch({}, BytesOf(target), 1);
    ASSERT_TRUE(whole);
    // A frame header (FCS of two bytes, no single segment) that asks for a window of 2^31 bytes.
    std::string hugeWindow = {'\x28', '\xB5', '\x2F', '\xFD', '\x40', '\xA8'};
    // A two-byte content size is stored less 256, low byte first: 1000 gives 744, the bytes E8 and
    // 02. It agrees with the size passed in the case, so the window is the reason left for
    // refusal.
    hugeWindow +=
        std::string{static_cast<char>((1000 - 256) & 0xFF), static_cast<char>((1000 - 256) >> 8)};
    struct Case {
        const char* what;
        std::string patch;
        std::uint64_t size;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"a size below the frame's", *whole, target.size() - 1, "declares another size"},
        {"a size above the frame's", *whole, target.size() + 1, "declares another size"},
        {"bytes after the frame", *whole + "x", target.size(), "after its frame"},
        {"a cut frame", whole->substr(0, whole->size() - 10), target.size(), "ends before"},
        {"no frame", "not a zstd frame", 16, "zstd frame header"},
        {"a window above the limit", hugeWindow, 1000, "window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        const platform::Status applied = Apply({}, c.patch, c.size, output);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.Error().Text().find(c.cause), std::string::npos)
            << applied.Error().Text();
        // A refusal can come after some output was handed on, as with a cut frame, but even then
        // the limit holds.
        EXPECT_LE(output.size(), c.size);
    }
}

// A manifest with one file of each source, changed by `edit` (a text replacement).
std::string Manifest(const std::string& from = {}, const std::string& to = {}) {
    const std::string hash(64, 'a');
    // The modes are decimal: 493 is octal 0755 and 420 is octal 0644. "gone" is in the old tree
    // only, which makes its removal valid, and "res/a" is in the new tree only.
    std::string text = R"({"format":1,"from":"1.3","to":"1.4",)"
                       R"("old":[{"path":"QLClient","size":5,"mode":493,"sha256":")" +
                       hash + R"("},{"path":"gone","size":1,"mode":420,"sha256":")" + hash +
                       R"("}],)"
                       R"("new":[{"path":"QLClient","size":5,"mode":493,"sha256":")" +
                       hash +
                       R"(","source":"same"},{"path":"res/a","size":9,"mode":420,"sha256":")" +
                       hash + R"(","source":"whole","offset":0,"length":4}],"removed":["gone"]})";
    if (!from.empty()) {
        // Only the first match is changed, so a text found in both trees changes the old one. A
        // text that is not found makes `replace` throw.
        const std::size_t at = text.find(from);
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(DeltaManifestTest, TheReaderKeepsAGoodManifestAndRefusesBrokenOnesWithTheirCause) {
    const auto good = delta::ReadManifest(Manifest());
    ASSERT_TRUE(good) << good.Error().Text();
    EXPECT_EQ(good->newTree.size(), 2u);
    EXPECT_EQ(good->removed, std::vector<std::string>{"gone"});
    const auto again = delta::ReadManifest(delta::WriteManifest(*good));
    ASSERT_TRUE(again);
    EXPECT_EQ(delta::WriteManifest(*again), delta::WriteManifest(*good));

    struct Case {
        std::string from;
        std::string to;
        const char* cause;
    };
    // Each case breaks one rule. For example, 2541 is octal 04755, a set-user-ID bit on top of
    // 0755, and "patch" fails for "res/a" because no old file has that path.
    const std::vector<Case> cases = {
        {R"("format":1)", R"("format":2)", "format"},
        {R"("from":"1.3")", R"("from":"")", "no version"},
        {R"("path":"res/a")", R"("path":"../a")", "outside the program"},
        {R"("path":"res/a")", R"("path":"/etc/a")", "outside the program"},
        {R"("path":"res/a")", R"("path":"download/staging/a")", "outside the program"},
        {R"("path":"res/a")", R"("path":"config.nxdata")", "outside the program"},
        {R"("path":"res/a")", R"("path":"QLClient")", "twice"},
        {R"("size":9)", R"("size":9999999999)", "size"},
        {R"("mode":420,"sha256")", R"("mode":2541,"sha256")", "mode"},
        {R"("source":"same")", R"("source":"link")", "no source"},
        {R"("size":5,"mode":493,"sha256":"aaaa)", R"("size":5,"mode":493,"sha256":"zzzz)",
         "SHA-256"},
        {R"("length":4)", R"("length":0)", "no place"},
        {R"("source":"same"},{"path":"res/a")", R"("source":"same"},{"path":"gone")",
         "removes a file"},
        {R"("source":"whole")", R"("source":"patch")", "not in the old tree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string text = Manifest(c.from, c.to);
        ASSERT_NE(text, Manifest()) << "the case changes the manifest";
        const auto read = delta::ReadManifest(text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.Error().Text().find(c.cause), std::string::npos) << read.Error().Text();
    }
}

TEST(DeltaManifestTest, AFrameBeyondTheDataOrABrokenHeaderIsRefused) {
    const auto manifest = delta::ReadManifest(Manifest());
    ASSERT_TRUE(manifest);
    // The four data bytes exactly fill the place of "res/a", offset 0 and length 4. They are no
    // zstd frame, yet the file is accepted below: reading checks where a frame lies, not what it
    // holds.
    const std::string file = delta::EncodeDeltaFile(*manifest, "1234");
    ASSERT_TRUE(delta::ReadDeltaFile(BytesOf(file)));
    // In turn: three data bytes where four are needed, another leading mark, an end two bytes
    // after the mark, and a huge number before a two-byte manifest. The explicit 12 takes the mark
    // and the four bytes behind it.
    for (const std::string& broken :
         {file.substr(0, file.size() - 1), "QLDELTA2" + file.substr(8), file.substr(0, 10),
          std::string("QLDELTA1\xff\xff\xff\x7f", 12) + "{}"}) {
        EXPECT_FALSE(delta::ReadDeltaFile(BytesOf(broken)));
    }
}

}  // namespace
