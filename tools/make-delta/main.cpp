// make-delta: the delta file that turns the program files of one release into those of the next.
//
//   make-delta [--level N] FROM_VERSION OLD_FOLDER TO_VERSION NEW_FOLDER OUT_FILE
//
// Every plain file below the folders counts, except the folder's own state (config.nxdata,
// NXconfig.ini, check2.txt, Cookies/, logs/, download/); a symbolic link or any other kind of file
// is refused. Changed files become patches against the old file of the same path, added ones whole
// frames; unchanged ones are kept ("same"). The file is not signed here (sign-package signs it).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/delta/delta_format.h"
#include "common/delta/delta_patch.h"

namespace {

namespace fs = std::filesystem;

struct TreeContent {
    delta::TreeFile file;
    std::string bytes;
};

[[noreturn]] void Die(const std::string& text) {
    std::cerr << "make-delta: " << text << "\n";
    std::exit(1);
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        Die("cannot read " + path.string());
    }
    return bytes;
}

delta::Bytes BytesOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::map<std::string, TreeContent> ReadTree(const fs::path& root) {
    std::map<std::string, TreeContent> tree;
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    if (error) {
        Die("cannot read the folder " + root.string() + ": " + error.message());
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            Die("cannot read below " + root.string() + ": " + error.message());
        }
        const std::string relative = it->path().lexically_relative(root).generic_string();
        const std::string first = relative.substr(0, relative.find('/'));
        if (!delta::IsProgramPath(first)) {
            it.disable_recursion_pending();  // the folder's own state
            continue;
        }
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            Die(it->path().string() + " is no plain file (links are not shipped)");
        }
        if (!delta::IsProgramPath(relative)) {
            Die(it->path().string() + " cannot be a program file's path");
        }
        struct stat info {};
        if (lstat(it->path().c_str(), &info) != 0) {
            Die("cannot look at " + it->path().string());
        }
        TreeContent content;
        content.bytes = ReadWhole(it->path());
        content.file.path = relative;
        content.file.size = content.bytes.size();
        content.file.mode = info.st_mode & 0755;  // as the updater installs it
        const std::optional<delta::Sha256> hash = delta::HashOf(BytesOf(content.bytes));
        if (!hash) {
            Die("cannot hash " + it->path().string() + " (no memory?)");
        }
        content.file.sha256 = *hash;
        tree.emplace(relative, std::move(content));
    }
    return tree;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int level = 19;
    if (args.size() >= 2 && args[0] == "--level") {
        level = std::atoi(args[1].c_str());
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 5 || level < 1 || level > 19) {
        std::cerr << "usage: make-delta [--level 1..19] FROM_VERSION OLD_FOLDER TO_VERSION "
                     "NEW_FOLDER OUT_FILE\n";
        return 2;
    }
    const std::map<std::string, TreeContent> oldTree = ReadTree(args[1]);
    const std::map<std::string, TreeContent> newTree = ReadTree(args[3]);
    delta::Manifest manifest;
    manifest.from = args[0];
    manifest.to = args[2];
    std::string data;
    for (const auto& [path, old] : oldTree) {
        manifest.oldTree.push_back(old.file);
        if (!newTree.contains(path)) {
            manifest.removed.push_back(path);
        }
    }
    for (const auto& [path, content] : newTree) {
        delta::NewFile file;
        static_cast<delta::TreeFile&>(file) = content.file;
        const auto old = oldTree.find(path);
        if (old != oldTree.end() && old->second.file.sha256 == content.file.sha256) {
            file.source = delta::Source::Same;
        } else {
            const delta::Bytes base =
                old != oldTree.end() ? BytesOf(old->second.bytes) : delta::Bytes();
            platform::Result<std::string> frame =
                delta::MakePatch(base, BytesOf(content.bytes), level);
            if (!frame) {
                Die(path + ": " + frame.Error().Text());
            }
            file.source = old != oldTree.end() ? delta::Source::Patch : delta::Source::Whole;
            file.offset = data.size();
            file.length = frame->size();
            data += *frame;
        }
        manifest.newTree.push_back(std::move(file));
    }
    const std::string bytes = delta::EncodeDeltaFile(manifest, data);
    // What is written must read back: the maker holds itself to the updater's rules.
    if (const auto checked = delta::ReadDeltaFile(BytesOf(bytes)); !checked) {
        Die("the delta does not read back: " + checked.Error().Text());
    }
    std::ofstream out(args[4], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        Die("cannot write " + args[4]);
    }
    std::cout << args[4] << ": " << bytes.size() << " bytes, " << manifest.newTree.size()
              << " files\n";
    return 0;
}
