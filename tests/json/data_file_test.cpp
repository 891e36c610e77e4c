/*
 * Checks how CDataFile reads config.nxdata and writes it back, on real files in a temporary
 * folder. Load decides whether an object may save at all: it has to decode the file first, and
 * Save then replaces the file with the updata member alone. The refusals are tested along with
 * what they leave behind, so most tests end by comparing content, mode and folder entries. Saves
 * that depend on permissions or a size limit run in a child process, which reports through its
 * exit code.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/json/data_file.h"
#include "common/platform/codepage.h"
#include "tests/json/temp_folder.h"
#include "tests/support/test_processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using qltest::ReadFile;
using qltest::WriteFile;

// Runs while globals are initialised, before any test, so the variable is in place when a test
// first asks for the code page. The 1 overrides a value from outside.
const bool kUtf8Chosen = ::setenv("QL_CODEPAGE", "UTF-8", 1) == 0;

const char kFile[] = "config.nxdata";
// The "keep" member would be lost in a save, so a file equal to this text was not rewritten.
const char kOldText[] = "{\"updata\":\"1.3\",\"keep\":true}";

class DataFileTest : public TempFolderTest {};

TEST_F(DataFileTest, CodePageIsUtf8) {
    ASSERT_TRUE(kUtf8Chosen);
    ASSERT_EQ(platform::ProcessCodePage().Name(), "UTF-8");
}

TEST_F(DataFileTest, MissingFileIsCreatedEmptyAndDoesNotLoad) {
    CDataFile file;
    EXPECT_FALSE(file.Load());
    EXPECT_FALSE(file.IsLoaded());
    ASSERT_TRUE(fs::is_regular_file(kFile));
    EXPECT_EQ(fs::file_size(kFile), 0u);
    // The first Load left an empty file behind, so this one takes a different path: the file
    // exists but holds no JSON.
    EXPECT_FALSE(file.Load());  // the empty file does not decode either
}

// `updata` is the value expected after Load: "before" where the file is refused, which shows that
// a failed Load leaves the member alone.
struct LoadCase {
    const char* what;
    std::string content;
    bool loaded;
    std::u16string updata;
};

TEST_F(DataFileTest, LoadDecodesTheFileOrRefusesIt) {
    std::string junk(4096, '\0');
    // A fixed seed gives the same 4096 bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& byte : junk) {
        byte = static_cast<char>(random());
    }
    // The s suffix keeps the zero bytes, which would otherwise end the string. A zero byte ends
    // the text: the member before it loads and the junk behind it is ignored, while the UTF-16
    // case has its first zero right after the brace. A missing or numeric updata is no error and
    // gives an empty string.
    const std::vector<LoadCase> cases = {
        {"written form", "{\"updata\":\"1.3\"}", true, u"1.3"},
        {"other members", "{\"a\":[1,2],\"updata\":\"1.3\",\"b\":{}}", true, u"1.3"},
        {"no updata", "{}", true, u""},
        {"numeric updata", "{\"updata\":13}", true, u""},
        {"line end", "{\"updata\":\"1.3\"}\r\n", true, u"1.3"},
        {"zero byte ends the text", "{\"updata\":\"1.3\"}\0\x01junk"s, true, u"1.3"},
        {"non-ASCII", "{\"updata\":\"1.3\xe7\x89\x88\"}", true, u"1.3版"},
        {"byte-order mark", "\xef\xbb\xbf{\"updata\":\"1.3\"}", false, u"before"},
        {"empty", "", false, u"before"},
        {"blank", " \n", false, u"before"},
        {"cut", "{\"updata\":\"1.3\"", false, u"before"},
        {"binary junk", junk, false, u"before"},
        {"invalid bytes", "{\"updata\":\"\xff\xfe\"}", false, u"before"},
        {"UTF-16 text", "{\0\"\0u\0\"\0:\0\"\0\x31\0\"\0}\0"s, false, u"before"},
    };
    for (const LoadCase& c : cases) {
        WriteFile(kFile, c.content);
        CDataFile file;
        // Set beforehand so that both outcomes show: a refused file keeps it, and "{}" must clear
        // it.
        file.updata = u"before";
        EXPECT_EQ(file.Load(), c.loaded) << c.what;
        EXPECT_EQ(file.IsLoaded(), c.loaded) << c.what;
        EXPECT_EQ(file.updata, c.updata) << c.what;
    }
}

TEST_F(DataFileTest, FilesOfTenMebibytesOrMoreAreNotRead) {
    const std::string text = "{\"updata\":\"1.3\"}";
    struct SizeCase {
        std::size_t size;
        bool loaded;
    };
    for (const SizeCase c :
         {SizeCase{CDataFile::kMaxFileSize - 1, true}, SizeCase{CDataFile::kMaxFileSize, false},
          SizeCase{CDataFile::kMaxFileSize + 1, false}}) {
        // Spaces after the JSON do not stop it from decoding, so the size is the only thing that
        // differs. The text has 16 bytes, so c.size - 16 spaces follow it.
        WriteFile(kFile, text + std::string(c.size - text.size(), ' '));
        CDataFile file;
        EXPECT_EQ(file.Load(), c.loaded) << c.size;
    }
}

TEST_F(DataFileTest, SomethingOtherThanAFileIsRefused) {
    ASSERT_EQ(::mkfifo(kFile, 0644), 0);  // must not block waiting for a writer
    EXPECT_FALSE(CDataFile().Load());
    fs::remove(kFile);
    fs::create_directory(kFile);
    // Opening a directory for reading succeeds on Linux, so a successful open does not prove that
    // this is a file.
    EXPECT_FALSE(CDataFile().Load());
}

TEST_F(DataFileTest, SaveAfterLoadWritesOnlyTheCompactUpdataMember) {
    WriteFile(kFile, "\n{ \"x\" : 1, \"updata\" : \"1.3\", \"y\" : \"z\" }\n");
    // Mode 0640, unlike the usual 0644 of a new file, so a replacement that did not take over the
    // old mode would be noticed below.
    fs::permissions(kFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    CDataFile file;
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.updata, u"1.3");
    file.updata = u"1.4";
    EXPECT_TRUE(file.Save());
    EXPECT_EQ(ReadFile(kFile), "{\"updata\":\"1.4\"}");
    EXPECT_EQ(fs::status(kFile).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file may stay beside the saved one.
    EXPECT_EQ(Entries(), std::set<std::string>{kFile});

    CDataFile again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.updata, u"1.4");
}

TEST_F(DataFileTest, SaveWithoutSuccessfulLoadWritesNothing) {
    struct Case {
        const char* what;
        std::string content;
        std::function<void(CDataFile&)> prepare;
    };
    // The first case has a valid file that was simply not loaded: Save goes by what this object
    // has read, not by what the file holds. Otherwise it could overwrite content nobody has looked
    // at.
    const std::vector<Case> cases = {
        {"no load", kOldText, [](CDataFile&) {}},
        {"load of a file with a byte-order mark", "\xef\xbb\xbf" + std::string(kOldText),
         [](CDataFile& f) { EXPECT_FALSE(f.Load()); }},
        {"load of an empty file", "", [](CDataFile& f) { EXPECT_FALSE(f.Load()); }},
    };
    for (const Case& c : cases) {
        WriteFile(kFile, c.content);
        CDataFile file;
        c.prepare(file);
        file.updata = u"1.4";
        const platform::Status saved = file.Save();
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.Error().Text(), "the data file was not read in this run (./config.nxdata)")
            << c.what;
        EXPECT_EQ(ReadFile(kFile), c.content) << c.what;
    }
}

TEST_F(DataFileTest, SaveDoesNotRecreateAVanishedFile) {
    WriteFile(kFile, kOldText);
    CDataFile file;
    ASSERT_TRUE(file.Load());
    fs::remove(kFile);
    file.updata = u"1.4";
    const platform::Status saved = file.Save();
    ASSERT_FALSE(saved);
    // The error is the system's own for the missing file; the empty folder below also rules out a
    // leftover temporary file.
    EXPECT_EQ(saved.Error().error, ENOENT);
    EXPECT_FALSE(fs::exists(kFile));
    EXPECT_TRUE(Entries().empty());
}

TEST_F(DataFileTest, ALinkInTheFilesPlaceIsNeitherReadNorFollowed) {
    // A link to a file, and a link to nothing (which an open that creates would follow).
    WriteFile("real.nxdata", kOldText);
    // The target holds valid JSON, so only the link can be the reason for the refusal.
    fs::create_symlink("real.nxdata", kFile);
    CDataFile file;
    EXPECT_FALSE(file.Load());
    fs::remove(kFile);
    // Load creates a missing file, so here it could create made.nxdata through the link; the
    // entries below show that it did not.
    fs::create_symlink("made.nxdata", kFile);
    EXPECT_FALSE(file.Load());
    EXPECT_EQ(Entries(), (std::set<std::string>{kFile, "real.nxdata"}));

    // A link that appears after the file was read is not written through either.
    fs::remove(kFile);
    WriteFile(kFile, kOldText);
    // The same object loads after two refusals, so a failed Load does not bar a later one.
    ASSERT_TRUE(file.Load());
    fs::remove(kFile);
    fs::create_symlink("real.nxdata", kFile);
    file.updata = u"1.4";
    const platform::Status saved = file.Save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.Error().Text().find("symbolic link"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(kFile));
    EXPECT_EQ(ReadFile("real.nxdata"), kOldText);
}

// Runs Load, a change of updata and Save in a child process (as "nobody" when the test runs as
// root, so that folder and file modes bind). `limit` (bytes) caps the size of files it writes.
// Returns the child's exit code: 0 when it saved, 3 when Load failed, 4 when Save failed.
int SaveInChild(rlim_t limit = RLIM_INFINITY) {
    // Expectations that fail in a child do not reach this process, so the steps are told apart by
    // exit code.
    return qltest::RunInChildAsNobody(
        [] {
            CDataFile file;
            if (!file.Load()) {
                return 3;
            }
            // The file to be written has 35 bytes, well over the limit of 4 that one caller sets.
            file.updata = u"1.4 with a longer text";
            return file.Save() ? 0 : 4;
        },
        limit);
}

TEST_F(DataFileTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* what;
        fs::perms folder;
        fs::perms file;
        rlim_t limit;
    };
    // Each case blocks one thing and leaves the rest open. In the second the folder would permit a
    // rename over the file, so Save has to respect the file's own mode. Others keep read access
    // throughout, since the child must still be able to load.
    const std::vector<Case> cases = {
        {"read-only folder",
         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
             fs::perms::others_exec,
         fs::perms::all, RLIM_INFINITY},
        {"read-only file", fs::perms::all, fs::perms::owner_read | fs::perms::others_read,
         RLIM_INFINITY},
        {"write cut short", fs::perms::all, fs::perms::all, 4},
    };
    for (const Case& c : cases) {
        WriteFile(kFile, kOldText);
        fs::permissions(kFile, c.file);
        fs::permissions(m_folder, c.folder);
        // Exactly 4: a 3 would mean that Load had already failed and Save was not tested.
        EXPECT_EQ(SaveInChild(c.limit), 4) << c.what;
        // The folder must be writable again before the file can be removed below and written for
        // the next case.
        fs::permissions(m_folder, fs::perms::owner_all);
        EXPECT_EQ(ReadFile(kFile), kOldText) << c.what;
        EXPECT_EQ(fs::status(kFile).permissions(), c.file) << c.what;
        EXPECT_EQ(Entries(), std::set<std::string>{kFile}) << c.what;
        // Removed rather than overwritten, because the read-only file would refuse the next
        // WriteFile when the test does not run as root.
        fs::remove(kFile);
    }
}

TEST_F(DataFileTest, SaveInAWritableFolderAsAnotherUserSucceeds) {
    // The counterpart of the failures above: the same child does replace the file when it may.
    WriteFile(kFile, kOldText);
    fs::permissions(kFile, fs::perms::all);
    fs::permissions(m_folder, fs::perms::all);
    EXPECT_EQ(SaveInChild(), 0);
    EXPECT_EQ(ReadFile(kFile), "{\"updata\":\"1.4 with a longer text\"}");
    // The mode survives although another user did the saving.
    EXPECT_EQ(fs::status(kFile).permissions(), fs::perms::all);
    EXPECT_EQ(Entries(), std::set<std::string>{kFile});
}

TEST(GetDataFileTest, IsOneObjectForTheFileBesideTheProgram) {
    CDataFile& first = GetDataFile();
    EXPECT_EQ(&first, &GetDataFile());
    EXPECT_EQ(first.Path(), fs::path("./config.nxdata"));
    // Asking for the object reads nothing. This holds because the other tests here use CDataFile
    // objects of their own and leave the shared one untouched.
    EXPECT_FALSE(first.IsLoaded());
    EXPECT_EQ(first.updata, u"");
}

}  // namespace
