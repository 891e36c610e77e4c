// Fuzz target: the data file "config.nxdata" with any bytes in it, read and saved the way the
// updater does (CDataFile::Load, then Save). A file that loads saves into a file that loads to
// the same version and saves to the same bytes again; a file that does not load is left as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/data_file.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/test_files.h"

namespace {

// The version recorded in the data file at `path`; nullopt when the file does not load.
std::optional<std::u16string> LoadVersion(const std::filesystem::path& path) {
    CDataFile file(path);
    if (!file.Load()) {
        return std::nullopt;
    }
    return file.updata;
}

// Loads the data file at `path` and saves it again; false when it did not load.
bool LoadAndSave(const std::filesystem::path& path) {
    CDataFile file(path);
    if (!file.Load()) {
        return false;
    }
    file.Save();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qltest::TempFolder folder("ql_fuzz_data_file");
    const std::filesystem::path path = folder.Path() / "config.nxdata";
    const std::string_view bytes = qlfuzz::Bytes(data, size);
    QL_FUZZ_CHECK(qlfuzz::WriteWholeFile(path, bytes), "the input is written to the data file");

    const std::optional<std::u16string> version = LoadVersion(path);
    if (!version) {
        QL_FUZZ_CHECK(!LoadAndSave(path), "a file that does not load never loads");
        QL_FUZZ_CHECK(qlfuzz::ReadWholeFile(path) == bytes, "a file that does not load stays");
        return 0;
    }
    QL_FUZZ_CHECK(LoadAndSave(path), "a file that loads loads again");
    const std::string saved = qlfuzz::ReadWholeFile(path);
    QL_FUZZ_CHECK(LoadVersion(path) == version, "the saved file records the same version");
    QL_FUZZ_CHECK(LoadAndSave(path), "the saved file loads");
    QL_FUZZ_CHECK(qlfuzz::ReadWholeFile(path) == saved, "saving a saved file changes no byte");
    return 0;
}
