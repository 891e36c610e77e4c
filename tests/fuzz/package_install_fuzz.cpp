// Fuzz target: the package installer on any bytes as the package file.
//
// Each input is installed into a fresh program folder, root/outer/inner/program, that already
// holds two files of an earlier version; the package lies in root, and the folders around the
// program folder hold a file each. Whatever the bytes, and whether the installation succeeds or
// not:
//  - nothing outside the program folder changes;
//  - nothing in it is a symbolic link or a special file, carries set-id or sticky bits, or is a
//    temporary file of the installer (".qlupd-*");
//  - every file is whole: either an earlier file, untouched, or exactly the data of an entry of
//    the package whose checksum matched and whose name leads to that file;
//  - an installation that fails leaves the program folder exactly as it was.
#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/codepage.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/test_files.h"
#include "updater/package_install.h"

namespace {

namespace fs = std::filesystem;

// The adapter: installs the package file into the folder; true when it was installed.
bool Install(const fs::path& package, const fs::path& folder) {
    return InstallPackage(package, folder).Ok();
}

// Files that are there before the installation, relative to root, with their contents.
const std::map<std::string, std::string> kEarlierFiles = {
    {"package-notes.txt", "beside the package\n"},
    {"outer/outer.txt", "two levels up\n"},
    {"outer/inner/inner.txt", "one level up\n"},
    {"outer/inner/program/QLClient", "the client of the earlier version\n"},
    {"outer/inner/program/skin/toolbar.png", "an image of the earlier version\n"},
};
constexpr std::string_view kProgramFolder = "outer/inner/program";
// Everything outside the program folder, the folder itself included.
const std::set<std::string> kOutside = {
    "package.zip",           "package-notes.txt",   "outer", "outer/outer.txt", "outer/inner",
    "outer/inner/inner.txt", "outer/inner/program",
};

// The path of an entry name inside the program folder: "/" and "\" separate folders, empty and
// "." segments name no folder. Empty for a name that leaves the folder or names none.
std::string PathOfName(const std::string& name) {
    std::string path;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string segment = name.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            return {};
        }
        path += (path.empty() ? "" : "/") + segment;
    }
    return path;
}

// The names in Info-ZIP Unicode path fields (id 0x7075: a version byte and the stored name's
// CRC before it) of an extra block, checksum or not.
std::vector<std::string> UnicodePathNames(std::string_view extra) {
    std::vector<std::string> names;
    while (extra.size() >= 4) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(extra[at]); };
        const unsigned id = byte(0) | byte(1) << 8;
        const std::size_t size = byte(2) | byte(3) << 8;
        if (size > extra.size() - 4) {
            break;
        }
        if (id == 0x7075 && size > 5) {
            names.emplace_back(extra.substr(9, size - 5));
        }
        extra.remove_prefix(4 + size);
    }
    return names;
}

// The names, as the file system takes them, that an entry may be unpacked under: its bytes read
// as UTF-8 or in the package code page, or the name of a Unicode path field.
std::vector<std::string> NamesOf(const std::string& raw, std::string_view extra) {
    static const platform::CodePage utf8("UTF-8");
    std::vector<std::string> names;
    const auto add = [&](const platform::CodePage& codePage, const std::string& bytes) {
        std::u16string decoded;
        std::string name;
        if (codePage.ToWide(bytes, decoded) && utf8.FromWide(decoded, name)) {
            names.push_back(std::move(name));
        }
    };
    add(utf8, raw);
    add(platform::PackageNameCodePage(), raw);
    for (const std::string& unicodeName : UnicodePathNames(extra)) {
        add(utf8, unicodeName);
    }
    return names;
}

// For every path in the program folder, the data of the package's entries that lead there (read
// whole, checksum matched).
std::map<std::string, std::set<std::string>> EntryData(const fs::path& package) {
    constexpr std::size_t kMaxEntryBytes = 16 * 1024 * 1024;
    std::map<std::string, std::set<std::string>> data;
    unzFile archive = unzOpen64(package.c_str());
    if (archive == nullptr) {
        return data;
    }
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK;
         status = unzGoToNextFile(archive)) {
        std::array<char, 1024> rawName{};
        std::array<char, 65536> extra{};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, rawName.data(), rawName.size() - 1,
                                    extra.data(), extra.size(), nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(archive) != UNZ_OK) {
            continue;
        }
        const std::vector<std::string> names =
            NamesOf(rawName.data(),
                    std::string_view(extra.data(),
                                     std::min<std::size_t>(info.size_file_extra, extra.size())));
        std::string bytes;
        std::array<char, 64 * 1024> chunk{};
        int read = 0;
        while ((read = unzReadCurrentFile(archive, chunk.data(), chunk.size())) > 0 &&
               bytes.size() < kMaxEntryBytes) {
            bytes.append(chunk.data(), static_cast<std::size_t>(read));
        }
        if (unzCloseCurrentFile(archive) == UNZ_OK && read == 0) {
            for (const std::string& name : names) {
                data[PathOfName(name)].insert(bytes);
            }
        }
    }
    unzClose(archive);
    return data;
}

// Every entry under `folder` with its path relative to `folder`, symbolic links not followed.
std::vector<std::pair<std::string, fs::file_status>> Tree(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::file_status>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        tree.emplace_back(fs::relative(entry.path(), folder).string(), entry.symlink_status());
    }
    return tree;
}

// The path of a file relative to the program folder; empty when it lies outside.
std::string InProgramFolder(const std::string& path) {
    const std::string prefix = std::string(kProgramFolder) + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qltest::TempFolder root("ql_fuzz_install");
    QL_FUZZ_CHECK(!root.Path().empty(), "a temporary folder is made");
    const fs::path package = root.Path() / "package.zip";
    const std::string_view bytes = qlfuzz::Bytes(data, size);
    QL_FUZZ_CHECK(qlfuzz::WriteWholeFile(package, bytes), "the package is written");
    for (const auto& [path, contents] : kEarlierFiles) {
        fs::create_directories((root.Path() / path).parent_path());
        QL_FUZZ_CHECK(qlfuzz::WriteWholeFile(root.Path() / path, contents),
                      "an earlier file is written");
    }

    const bool installed = Install(package, root.Path() / kProgramFolder);

    const std::map<std::string, std::set<std::string>> entries = EntryData(package);
    std::set<std::string> files;
    for (const auto& [path, status] : Tree(root.Path())) {
        const fs::file_type type = status.type();
        QL_FUZZ_CHECK(!InProgramFolder(path).empty() || kOutside.contains(path),
                      "nothing appears outside the program folder: " + path);
        QL_FUZZ_CHECK(type == fs::file_type::regular || type == fs::file_type::directory,
                      "no symbolic link or special file is made: " + path);
        QL_FUZZ_CHECK((status.permissions() & (fs::perms::set_uid | fs::perms::set_gid |
                                               fs::perms::sticky_bit)) == fs::perms::none,
                      "no set-id or sticky bit is set: " + path);
        if (type != fs::file_type::regular) {
            continue;
        }
        files.insert(path);
        fs::permissions(root.Path() / path, fs::perms::owner_read, fs::perm_options::add);
        const std::string contents = qlfuzz::ReadWholeFile(root.Path() / path);
        const auto earlier = kEarlierFiles.find(path);
        if (earlier != kEarlierFiles.end() && earlier->second == contents) {
            continue;  // untouched
        }
        QL_FUZZ_CHECK(path != "package.zip" || contents == bytes, "the package stays as it was");
        if (path == "package.zip") {
            continue;
        }
        QL_FUZZ_CHECK(installed, "a failed installation changes nothing: " + path);
        const std::string inFolder = InProgramFolder(path);
        QL_FUZZ_CHECK(!inFolder.empty(), "nothing outside the program folder changes: " + path);
        // The previous version kept after the swap: its journal, and the earlier files the
        // package replaced, each as it was.
        constexpr std::string_view kKept = "download/previous/";
        if (inFolder.starts_with(kKept)) {
            const std::string kept = inFolder.substr(kKept.size());
            if (kept == "journal") {
                continue;
            }
            const auto replaced = kEarlierFiles.find(
                std::string(kProgramFolder) + "/" +
                kept.substr(std::min(kept.size(), std::string("backup/").size())));
            QL_FUZZ_CHECK(kept.starts_with("backup/") && replaced != kEarlierFiles.end() &&
                              replaced->second == contents,
                          "the kept version holds exactly a replaced earlier file: " + path);
            continue;
        }
        const auto written = entries.find(inFolder);
        // The installer's temporary files share a name pattern, which an entry may also use.
        QL_FUZZ_CHECK(!fs::path(path).filename().string().starts_with(".qlupd-") ||
                          (written != entries.end() && written->second.contains(contents)),
                      "no temporary file is left behind: " + path);
        QL_FUZZ_CHECK(written != entries.end() && written->second.contains(contents),
                      "a written file holds exactly an entry's data: " + path);
    }
    for (const auto& [path, contents] : kEarlierFiles) {
        QL_FUZZ_CHECK(files.contains(path), "no earlier file goes: " + path);
    }
    if (!installed) {
        for (const auto& [path, status] : Tree(root.Path() / kProgramFolder)) {
            QL_FUZZ_CHECK(
                kEarlierFiles.contains(std::string(kProgramFolder) + "/" + path) || path == "skin",
                "a failed installation adds nothing: " + path);
        }
    }
    return 0;
}
