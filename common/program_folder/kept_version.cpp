/*
 * Holds on to the files a finished swap replaced, so that the program folder can go back to the
 * version before. KeepPreviousVersion takes them from the swap's backup, builds the set under a
 * temporary name, flushes it and then renames it into place. The state lives on disk: a copy of
 * the install journal, the old files and small record files, which ReadKeptVersion reads back for
 * CountStart and RollBackToKept. A roll-back first leaves its mark there, then restores files,
 * flushes, edits the settings and drops the set last, so that a run cut off before the drop can be
 * repeated from the same folder.
 */
#include "common/program_folder/kept_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

#include "common/platform/atomic_file.h"
#include "common/platform/folder_fd.h"
#include "common/platform/unique_fd.h"
#include "common/program_folder/install_swap.h"
#include "common/program_folder/program_folder.h"

namespace program_folder {
namespace {

using platform::Failure;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

constexpr char kJournalFile[] = "journal";
constexpr char kStartsFile[] = "starts";
constexpr char kHealthyFile[] = "healthy";
constexpr char kRollBackFile[] = "rollback";
constexpr char kKeptFiles[] = "backup";
// A set under this suffix is still being built, and KeepPreviousVersion deletes a leftover one
// before it starts.
constexpr char kNewSuffix[] = ".new";
constexpr char kGoneSuffix[] = ".gone";
constexpr std::size_t kMaxJournalBytes = 256 * 1024 * 1024;
constexpr std::size_t kMaxRecordBytes = 4096;
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

std::string Download(std::string_view name) {
    return std::string(kDownloadFolder) + "/" + std::string(name);
}

// The kept tree mirrors the program folder, so a journal path is enough to find its old file:
// "previous.new" and "lib/a.so" give a path ending in "previous.new/backup/lib/a.so".
std::string KeptPath(std::string_view folder, std::string_view path) {
    return Download(folder) + "/" + kKeptFiles + "/" + std::string(path);
}

void Pass(const RollBackHook& hook, std::string_view point) {
    if (hook) {
        hook(point);
    }
}

Status WriteRecord(int folderFd, const std::string& relative, std::string_view name,
                   std::string_view text) {
    // The folder is not created here, so a record cannot bring a kept version into being: with no
    // such folder the call fails.
    Result<UniqueFd> folder = platform::OpenFolderBelow(folderFd, relative, false, relative);
    if (!folder) {
        return folder.Error();
    }
    platform::AtomicFileOptions options;
    options.folderFd = folder->Get();
    options.mode = 0644;
    options.keepOwner = false;
    return platform::ReplaceFileContents(relative + "/" + std::string(name), text, options);
}

// Removes the download folder's entry `name` in one step (renamed to "<name>.gone", which is then
// removed; the repair removes one that a kill left).
Status RemoveAtOnce(int folderFd, const std::string& name) {
    const std::string download = kDownloadFolder;
    Result<UniqueFd> downloadFd = platform::OpenFolderBelow(folderFd, download, false, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    const std::string gone = name + kGoneSuffix;
    // A leftover from an interrupted removal has to go first, because a folder cannot be renamed
    // over one that still holds entries.
    if (Status removed = platform::RemoveTree(downloadFd->Get(), gone, Download(gone)); !removed) {
        return removed;
    }
    if (renameat(downloadFd->Get(), name.c_str(), downloadFd->Get(), gone.c_str()) != 0) {
        // An entry that is not there counts as removed, so callers need not check for it first.
        if (errno == ENOENT) {
            return {};
        }
        return Failure::Disk("cannot remove the folder", Download(name), errno);
    }
    // Puts the rename on disk before the tree is taken apart; otherwise a power cut could bring
    // back the old name with part of its content gone.
    fsync(downloadFd->Get());
    return platform::RemoveTree(downloadFd->Get(), gone, Download(gone));
}

std::string_view Trim(std::string_view text) {
    // The carriage return counts as blank because lines are cut at the line feed, which leaves it
    // at the end of CRLF lines.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal takes no end for `b`. The casts
    // are needed since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Marks `version` as bad in the folder's settings file and asks the client to tell the member.
Status MarkBadVersion(int folderFd, const std::string& version) {
    std::string text;
    struct stat info {};
    // A missing settings file is no failure: the text stays empty and the file is written with
    // just the section and its two keys.
    if (fstatat(folderFd, kSettingsFile, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        Result<std::string> read =
            platform::ReadFileBelow(folderFd, kSettingsFile, kMaxSettingsBytes, kSettingsFile);
        if (!read) {
            return read.Error();
        }
        text = std::move(*read);
    } else if (errno != ENOENT) {
        return Failure::Disk("cannot look at the settings file", kSettingsFile, errno);
    }
    // Inserting single-byte text into two-byte characters would garble the file, so it is left as
    // it is.
    if (text.starts_with("\xFF\xFE")) {
        return Failure::Of(platform::FailureKind::Data,
                           "the settings file is written in UTF-16: the bad version is not marked",
                           kSettingsFile);
    }
    // Both keys go into one text and one write, so the file does not end up with the first but not
    // the second. The second call finds the section that the first may have added.
    text = SetIniValue(text, kUpdateSection, kBadVersionKey, version);
    text = SetIniValue(text, kUpdateSection, kRollbackNoticeKey, version);
    platform::AtomicFileOptions options;
    options.folderFd = folderFd;
    options.defaultMode = 0644;
    return platform::ReplaceFileContents(kSettingsFile, text, options);
}

}  // namespace

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
    // One CRLF anywhere makes the added lines end in CRLF; an empty text gets plain line feeds.
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string entry = std::string(key) + "=" + std::string(value);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // Each piece keeps its line feed, so joining untouched lines gives back the same bytes,
        // even when the last one has no line end.
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end + 1 - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
    }
    const auto header = [](std::string_view line) -> std::optional<std::string_view> {
        line = Trim(line.substr(0, line.find('\n')));
        if (line.size() < 2 || line.front() != '[' || line.find(']') == std::string_view::npos) {
            return std::nullopt;
        }
        // The bracket at the front puts the closing one at index 1 or later, so the length cannot
        // wrap below zero. Text after it is ignored: "[a] ; note" names section "a".
        return Trim(line.substr(1, line.find(']') - 1));
    };
    std::string result;
    bool done = false;
    bool inSection = false;
    for (std::string_view line : lines) {
        if (!done) {
            if (const auto name = header(line)) {
                if (inSection) {  // the section ends without the key: it goes at its end
                    result += entry + eol;
                    done = true;
                }
                // For section A and key y=2, "[A] x=1 [B]" on three lines becomes "[A] x=1 y=2
                // [B]" on four: the header of B ends A, and the entry is written before that
                // header is copied.
                inSection = !done && SameName(*name, section);
            } else if (inSection) {
                const std::string_view content = line.substr(0, line.find('\n'));
                // The first equals sign ends the key, so a value may hold more of them. A line
                // such as ";key=1" does not match, as its name is ";key".
                const std::size_t equals = content.find('=');
                if (equals != std::string_view::npos &&
                    SameName(Trim(content.substr(0, equals)), key)) {
                    // The old line is replaced whole, and a later duplicate of the key stays as it
                    // was.
                    result += entry + eol;
                    done = true;
                    continue;
                }
            }
        }
        result += line;
    }
    if (!done) {
        if (!result.empty() && result.back() != '\n') {
            result += eol;
        }
        // Still being inside means the wanted section is the last one in the text, so the entry
        // joins it without a second header.
        if (!inSection) {
            result += "[" + std::string(section) + "]" + eol;
        }
        result += entry + eol;
    }
    return result;
}

Status KeepPreviousVersion(int folderFd, const InstallJournal& journal) {
    const bool replacedAny = std::any_of(journal.files.begin(), journal.files.end(),
                                         [](const JournalFile& file) { return file.existed; });
    // A swap that replaced no file leaves nothing to put back, and a set kept from an earlier swap
    // would not belong to the version now in place.
    if (!replacedAny) {
        return DropKeptVersion(folderFd);
    }
    const std::string download = kDownloadFolder;
    Result<UniqueFd> downloadFd = platform::OpenFolderBelow(folderFd, download, false, download);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    const std::string fresh = std::string(kPreviousName) + kNewSuffix;
    if (Status removed = platform::RemoveTree(downloadFd->Get(), fresh, Download(fresh));
        !removed) {
        return removed;
    }
    // The folder must exist before WriteRecord runs, which does not create it.
    if (Result<UniqueFd> made =
            platform::OpenFolderBelow(downloadFd->Get(), fresh, true, Download(fresh));
        !made) {
        return made.Error();
    }
    if (Status written =
            WriteRecord(folderFd, Download(fresh), kJournalFile, EncodeJournal(journal));
        !written) {
        return written;
    }
    for (const JournalFile& file : journal.files) {
        if (file.existed) {
            // KeepFile leaves the backup under its own name, so while the install journal exists
            // this whole function can be run again.
            if (Status kept = KeepFile(folderFd, file.backup, KeptPath(fresh, file.path)); !kept) {
                return kept;
            }
        }
    }
    // The content is flushed before the folder gets its final name, so a power cut cannot leave
    // that name on a set whose files never reached the disk.
    if (syncfs(folderFd) != 0) {
        return Failure::Disk("cannot flush the program folder to disk", ".", errno);
    }
    // The old set has to leave the name first, since the rename below fails on a folder that is
    // not empty.
    if (Status dropped = DropKeptVersion(folderFd); !dropped) {
        return dropped;
    }
    if (renameat(downloadFd->Get(), fresh.c_str(), downloadFd->Get(), kPreviousName) != 0) {
        return Failure::Disk("cannot keep the previous version", Download(kPreviousName), errno);
    }
    // FinishSwap deletes the install journal next, and after that nothing could redo a lost
    // rename.
    fsync(downloadFd->Get());
    return {};
}

Result<std::optional<KeptVersion>> ReadKeptVersion(int folderFd) {
    const std::string kept = Download(kPreviousName);
    Result<UniqueFd> keptFd = platform::OpenFolderBelow(folderFd, kept, false, kept);
    if (!keptFd) {
        // No kept folder is a normal answer, an empty optional; other causes are passed on as
        // failures.
        if (keptFd.Error().error == ENOENT) {
            return std::optional<KeptVersion>();
        }
        return keptFd.Error();
    }
    const Result<std::string> text =
        platform::ReadFileBelow(keptFd->Get(), kJournalFile, kMaxJournalBytes, kept + "/journal");
    if (!text) {
        return text.Error();
    }
    Result<InstallJournal> journal = DecodeJournal(*text);
    if (!journal) {
        return journal.Error();
    }
    KeptVersion version;
    version.journal = std::move(*journal);
    if (const Result<std::string> starts =
            platform::ReadFileBelow(keptFd->Get(), kStartsFile, kMaxRecordBytes, kStartsFile)) {
        // Text that does not begin with a number, or whose number is out of range, leaves the
        // count at its initial value.
        std::from_chars(starts->data(), starts->data() + starts->size(), version.starts);
    }
    // The file's existence is what counts here; the version that RecordHealthy writes into it is
    // not read.
    version.healthy = platform::ExistsBelow(keptFd->Get(), kHealthyFile);
    if (const Result<std::string> cause =
            platform::ReadFileBelow(keptFd->Get(), kRollBackFile, kMaxRecordBytes, kRollBackFile)) {
        version.rollBack = *cause;
    }
    return std::optional<KeptVersion>(std::move(version));
}

Result<int> CountStart(int folderFd) {
    Result<std::optional<KeptVersion>> kept = ReadKeptVersion(folderFd);
    if (!kept) {
        return kept.Error();
    }
    const int starts = (*kept ? (*kept)->starts : 0) + 1;
    // The count is stored before it is returned, so a start that dies later has been counted: a
    // stored "2" becomes "3" and 3 is returned. Without a kept version the write fails for want of
    // its folder, and the caller gets that failure.
    if (Status written =
            WriteRecord(folderFd, Download(kPreviousName), kStartsFile, std::to_string(starts));
        !written) {
        return written.Error();
    }
    return starts;
}

Status RecordHealthy(int folderFd, std::string_view version) {
    return WriteRecord(folderFd, Download(kPreviousName), kHealthyFile, version);
}

Status DropKeptVersion(int folderFd) {
    return RemoveAtOnce(folderFd, kPreviousName);
}

Status RollBackToKept(int folderFd, const std::string& cause, const RollBackHook& hook) {
    Result<std::optional<KeptVersion>> read = ReadKeptVersion(folderFd);
    if (!read) {
        return read.Error();
    }
    if (!*read) {
        return Failure::Of(platform::FailureKind::Disk, "no previous version is kept",
                           Download(kPreviousName));
    }
    const KeptVersion& kept = **read;
    Pass(hook, "rollback-begins");
    // From here on every start finishes the roll-back.
    if (!kept.rollBack) {
        // A repeated run finds the mark and leaves it alone, so the cause recorded first is the
        // one that stays.
        if (Status marked = WriteRecord(folderFd, Download(kPreviousName), kRollBackFile, cause);
            !marked) {
            return marked;
        }
    }
    Pass(hook, "rollback-marked");
    // Files go back in the reverse of journal order, so the data file, which the swap puts last,
    // is handled first.
    for (auto file = kept.journal.files.rbegin(); file != kept.journal.files.rend(); ++file) {
        if (file->existed) {
            const std::string old = KeptPath(kPreviousName, file->path);
            // An earlier run that was cut off may have moved this file back already, and then
            // there is nothing left to move.
            if (platform::ExistsBelow(folderFd, old)) {
                if (Status moved = MoveFile(folderFd, old, file->path); !moved) {
                    return moved;
                }
            }
        } else {
            // For "lib/a.so" the parent is "lib" and the name "a.so". Without a slash the parent
            // is empty, and npos + 1 wraps to 0, so substr below yields the whole path.
            const auto slash = file->path.rfind('/');
            const std::string parent =
                slash == std::string::npos ? std::string() : file->path.substr(0, slash);
            Result<UniqueFd> above = platform::OpenFolderBelow(folderFd, parent, false, parent);
            // A parent that cannot be opened is passed over, and a file already gone is accepted,
            // as both can follow from an earlier run.
            if (above && unlinkat(above->Get(), file->path.substr(slash + 1).c_str(), 0) != 0 &&
                errno != ENOENT) {
                return Failure::Disk("cannot remove a file of the new version", file->path, errno);
            }
        }
        Pass(hook, "restored-file");
    }
    // The journal lists a folder after its parent, so going backwards empties the inner folders
    // first.
    for (auto folder = kept.journal.folders.rbegin(); folder != kept.journal.folders.rend();
         ++folder) {
        const auto slash = folder->rfind('/');
        const std::string parent =
            slash == std::string::npos ? std::string() : folder->substr(0, slash);
        if (Result<UniqueFd> above = platform::OpenFolderBelow(folderFd, parent, false, parent)) {
            // The result is ignored on purpose: a folder that still holds something cannot be
            // removed this way and stays.
            unlinkat(above->Get(), folder->substr(slash + 1).c_str(), AT_REMOVEDIR);
        }
    }
    // The restored files must be on disk before the kept set is dropped, because the set's journal
    // is what a repeated run works from.
    if (syncfs(folderFd) != 0) {
        return Failure::Disk("cannot flush the program folder to disk", ".", errno);
    }
    Pass(hook, "restored");
    // A settings file that cannot take the mark does not keep the old version from running.
    const Status marked = MarkBadVersion(folderFd, kept.journal.version);
    Pass(hook, "marked-bad");
    // Dropping the set also removes the roll-back mark, which ends the roll-back even when the
    // settings could not be changed.
    if (Status dropped = DropKeptVersion(folderFd); !dropped) {
        return dropped;
    }
    Pass(hook, "dropped");
    // This failure reports the missing mark alone; by now the old files are back and the kept set
    // is gone, so calling again would find no previous version.
    if (!marked) {
        Failure failure = marked.Error();
        failure.text = "the previous version is back, but version " + kept.journal.version +
                       " is not marked as bad: " + failure.text;
        return failure;
    }
    return {};
}

}  // namespace program_folder
