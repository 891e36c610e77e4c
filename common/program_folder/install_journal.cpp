/*
 * Turns a journal into lines of text and back. Encoding writes what it is given without checking
 * it, while decoding accepts a text only as a whole: the header first, a closing line whose counts
 * match last, and every path in the place its kind allows. The path helpers carry those rules, and
 * one damaged record rejects the entire journal, so a caller does not act on half a list.
 */
#include "common/program_folder/install_journal.h"

#include <cstdint>

#include "common/program_folder/program_folder.h"
#include "common/program_folder/record_text.h"

namespace program_folder {
namespace {

// Compared as a whole line, so a journal with another number at its end is refused.
constexpr std::string_view kHeader = "qalmex install journal 1";

platform::Failure Damaged(const std::string& why) {
    return platform::Failure::Of(platform::FailureKind::Data,
                                 "the install journal is damaged: " + why,
                                 std::string(kDownloadFolder) + "/" + kJournalName);
}

}  // namespace

// Walks the path element by element. For "plugins/new.so" (14 bytes) the elements are 0 to 7 and 8
// to 14; start then becomes 15 and the loop ends with true. In "a//b" the second element is empty,
// which gives false.
bool IsPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/' ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The slash after the name matters: "download/x" lies inside, while "downloads/x" merely shares
// the first letters. The size test keeps the index within the path.
bool IsInDownloadFolder(std::string_view path) {
    const std::string_view folder = kDownloadFolder;
    return path == folder ||
           (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string BackupPathOf(std::string_view path) {
    return std::string(kDownloadFolder) + "/" + kBackupName + "/" + std::string(path);
}

// Escaping turns spaces and line breaks inside a value into %XX, so the separators written here
// stay unambiguous.
std::string EncodeJournal(const InstallJournal& journal) {
    std::string text(kHeader);
    text += "\nversion " + EscapeField(journal.version) + "\n";
    for (const std::string& package : journal.packages) {
        text += "package " + EscapeField(package) + "\n";
    }
    for (const std::string& folder : journal.folders) {
        text += "folder " + EscapeField(folder) + "\n";
    }
    for (const JournalFile& file : journal.files) {
        // "-" holds the fourth field's place when no old file stood there, so each file line has
        // four fields.
        text += "file " + std::string(file.existed ? "1 " : "0 ") + EscapeField(file.path) + " " +
                (file.existed ? EscapeField(file.backup) : std::string("-")) + "\n";
    }
    // The counts come in the order files, folders, packages, which DecodeJournal expects; they
    // reveal a lost line.
    text += "end " + std::to_string(journal.files.size()) + " " +
            std::to_string(journal.folders.size()) + " " + std::to_string(journal.packages.size()) +
            "\n";
    return text;
}

// Each line must match one record form and then continues the loop; a line that matches none falls
// through to the failure at the bottom. Between header and end the kinds may come in any order,
// while records of one kind keep their order.
platform::Result<InstallJournal> DecodeJournal(std::string_view text) {
    InstallJournal journal;
    bool ended = false;
    bool headed = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without its line break is refused even if it reads well: "end 2 1 12" cut
        // one byte short would look like "end 2 1 1".
        if (end == std::string_view::npos) {
            return Damaged("its last line is cut off");
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (ended) {
            return Damaged("lines follow its end");
        }
        if (!headed) {
            if (line != kHeader) {
                return Damaged("it does not start with its header");
            }
            headed = true;
            continue;
        }
        const std::vector<std::string_view> fields = SplitFields(line);
        const std::string_view kind = fields.front();
        std::string value;
        if (kind == "version" && fields.size() == 2 && UnescapeField(fields[1], journal.version)) {
            continue;
        }
        if ((kind == "package" || kind == "folder") && fields.size() == 2 &&
            UnescapeField(fields[1], value) && IsPlainRelativePath(value)) {
            // Packages must lie inside the download folder and created folders outside it; a plain
            // path on the wrong side gets its own message.
            if (kind == "package" && IsInDownloadFolder(value)) {
                journal.packages.push_back(std::move(value));
                continue;
            }
            if (kind == "folder" && !IsInDownloadFolder(value)) {
                journal.folders.push_back(std::move(value));
                continue;
            }
            return Damaged("a path lies where it may not: " + value);
        }
        if (kind == "file" && fields.size() == 4 && (fields[1] == "0" || fields[1] == "1")) {
            JournalFile file;
            file.existed = fields[1] == "1";
            if (!UnescapeField(fields[2], file.path) || !IsPlainRelativePath(file.path) ||
                IsInDownloadFolder(file.path)) {
                return Damaged("a file's path is not a path of the program folder");
            }
            // The backup path could be derived from the file's path, so it serves as a check:
            // "file 1 QLClient" must be followed by download/backup/QLClient, and a file marked 0
            // by "-".
            if (file.existed ? !UnescapeField(fields[3], file.backup) ||
                                   file.backup != BackupPathOf(file.path)
                             : fields[3] != "-") {
                return Damaged("a file's backup path is not its own: " + file.path);
            }
            journal.files.push_back(std::move(file));
            continue;
        }
        std::uint64_t files = 0;
        std::uint64_t folders = 0;
        std::uint64_t packages = 0;
        if (kind == "end" && fields.size() == 4 && ParseNumber(fields[1], files) &&
            ParseNumber(fields[2], folders) && ParseNumber(fields[3], packages)) {
            // For two files, one folder and one package this line must read "end 2 1 1".
            if (files != journal.files.size() || folders != journal.folders.size() ||
                packages != journal.packages.size()) {
                return Damaged("its end does not count its records");
            }
            ended = true;
            continue;
        }
        return Damaged("a record cannot be read");
    }
    // Catches an empty text and one cut off exactly between two lines.
    if (!ended) {
        return Damaged("it has no end");
    }
    return journal;
}

}  // namespace program_folder
