/*
 * Builds a complete new program tree in a staging folder out of the installed files and the
 * patches of a delta file, without changing the installed files. StageDelta drives the order: map
 * and parse the delta, compare versions, check the old tree and the free space, and only then
 * clear the staging folder and fill it file by file. MappedFile supplies old contents and delta
 * bytes as read-only views, which StageFile turns into new files through a sink that hashes and
 * writes in one pass. Folders are passed along as open descriptors; the text paths beside them
 * mostly serve error messages. The first failure ends the run and is returned to the caller.
 */
#include "updater/delta_install.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/delta/delta_format.h"
#include "common/delta/delta_patch.h"
#include "common/platform/folder_fd.h"
#include "common/program_folder/program_folder.h"

namespace {

using platform::Failure;
using platform::FailureKind;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

// A file mapped read-only for as long as this lives.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept
        : m_address(std::exchange(other.m_address, nullptr)),
          m_size(std::exchange(other.m_size, 0)) {}
    // Swapping hands this object's former mapping to `other`, whose destructor unmaps it, so each
    // mapping is released exactly once.
    MappedFile& operator=(MappedFile&& other) noexcept {
        std::swap(m_address, other.m_address);
        std::swap(m_size, other.m_size);
        return *this;
    }
    ~MappedFile() {
        if (m_address != nullptr) {
            munmap(m_address, m_size);
        }
    }

    // Maps the plain file `name` in the open folder `dirFd` (never through a link); `shown`
    // names it in causes.
    static Result<MappedFile> Open(int dirFd, const std::string& name, const std::string& shown) {
        // O_NONBLOCK: a FIFO in a file's place must not hold the update up (it is refused below).
        const UniqueFd fd(
            openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.Get() < 0) {
            return Failure::Disk("cannot open the file", shown, errno);
        }
        // The checks use the open descriptor, not the name, so they describe the very file that
        // gets mapped even if the name is replaced meanwhile.
        struct stat info {};
        if (fstat(fd.Get(), &info) != 0) {
            return Failure::Disk("cannot look at the file", shown, errno);
        }
        if (!S_ISREG(info.st_mode)) {
            return Failure::Of(FailureKind::Disk, "the file is no plain file", shown);
        }
        MappedFile file;
        file.m_size = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file keeps a null address and size 0. That is
        // still a success, and Bytes() then gives an empty view.
        if (file.m_size > 0) {
            void* address = mmap(nullptr, file.m_size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
            if (address == MAP_FAILED) {
                return Failure::Disk("cannot read the file", shown, errno);
            }
            file.m_address = address;
            madvise(address, file.m_size, MADV_SEQUENTIAL);
        }
        // The descriptor closes on return, but a mapping outlives its descriptor, so the view
        // stays usable until the MappedFile is destroyed.
        return file;
    }

    // The view borrows the mapping: it must not be used after this object is destroyed or assigned
    // to.
    delta::Bytes Bytes() const { return {static_cast<const unsigned char*>(m_address), m_size}; }

private:
    void* m_address = nullptr;
    std::size_t m_size = 0;
};

// The folder part and the name of a tree path ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {{}, path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// The folder of `path` below `rootFd`, opened (and with `create` made) without following links.
Result<UniqueFd> FolderOf(int rootFd, const std::string& path, bool create,
                          const std::string& shownRoot) {
    const std::string folder = SplitPath(path).first;
    if (folder.empty()) {
        // A file directly in the root has no folder part. The root is duplicated because the
        // caller owns and closes the result, and closing it must not close `rootFd`.
        const int copy = fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            return Failure::Disk("cannot open the folder", shownRoot, errno);
        }
        return UniqueFd(copy);
    }
    return platform::OpenFolderBelow(rootFd, folder, create, shownRoot + "/" + folder);
}

Result<MappedFile> MapBelow(int rootFd, const std::string& path, const std::string& shownRoot) {
    Result<UniqueFd> folder = FolderOf(rootFd, path, false, shownRoot);
    if (!folder) {
        return folder.Error();
    }
    return MappedFile::Open(folder->Get(), SplitPath(path).second, shownRoot + "/" + path);
}

// Every file of the old tree is in the folder as the delta was made for it.
Status CheckOldTree(int folderFd, const std::string& folder, const delta::Manifest& manifest) {
    for (const delta::TreeFile& file : manifest.oldTree) {
        const std::string shown = folder + "/" + file.path;
        Result<MappedFile> mapped = MapBelow(folderFd, file.path, folder);
        if (!mapped) {
            return mapped.Error();
        }
        // The cheap size comparison comes first, so a file of the wrong length is refused without
        // being hashed.
        if (mapped->Bytes().size() != file.size || delta::HashOf(mapped->Bytes()) != file.sha256) {
            return Failure::Of(FailureKind::Data,
                               "the file is not the one of version " + manifest.from +
                                   " that the delta applies to (changed by hand?)",
                               shown);
        }
    }
    return {};
}

// Adds up the whole new tree, including files that are the same as before, because staging writes
// a full copy of each. The old tree stays in place meanwhile, so none of its space is counted as
// free.
Status CheckFreeSpace(int folderFd, const std::string& folder, const delta::Manifest& manifest) {
    std::uint64_t needed = 0;
    for (const delta::NewFile& file : manifest.newTree) {
        needed += file.size;
    }
    struct statvfs space {};
    if (fstatvfs(folderFd, &space) != 0) {
        return Failure::Disk("cannot ask for the folder's free space", folder, errno);
    }
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 bytes give 4096000 free bytes.
    // Floating point keeps the product and the scaled need from wrapping around.
    const double free = static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
    if (static_cast<double>(needed) * kFreeSpaceFactor > free) {
        return Failure::Of(FailureKind::Disk,
                           "the new version's " + std::to_string(needed) +
                               " bytes do not fit into the folder's free space",
                           folder);
    }
    return {};
}

// write() may take fewer bytes than offered, so the view shrinks by what was taken: if 10 of 25
// bytes are written, the next round offers the other 15. An interrupted call is repeated with the
// same bytes.
Status WriteAll(int fd, delta::Bytes bytes, const std::string& shown) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Failure::Disk("cannot write the staged file", shown, errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Writes one file of the new tree into the staging folder and checks it as written.
Status StageFile(int folderFd, const std::string& folder, int stagingFd, const std::string& staging,
                 const delta::NewFile& file, delta::Bytes data) {
    const std::string shown = staging + "/" + file.path;
    Result<UniqueFd> target = FolderOf(stagingFd, file.path, true, staging);
    if (!target) {
        return target.Error();
    }
    const std::string name = SplitPath(file.path).second;
    // O_EXCL makes a name that already exists an error, so a path listed twice in the manifest
    // fails instead of overwriting the first copy. Mode 0600 keeps the file private to its owner
    // until its contents are checked.
    const UniqueFd fd(openat(target->Get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        return Failure::Disk("cannot create the staged file", shown, errno);
    }
    delta::Sha256Stream hash;
    std::uint64_t size = 0;
    // Every byte of the new file passes through here, copied or patched, so size and hash cover
    // exactly what was handed to the file. The file is not read back.
    const delta::PatchSink sink = [&](delta::Bytes bytes) -> Status {
        hash.Update(bytes);
        size += bytes.size();
        return WriteAll(fd.Get(), bytes, shown);
    };
    // Stays empty for a Whole file, so ApplyPatch then works from the delta's data alone.
    MappedFile old;
    if (file.source != delta::Source::Whole) {
        Result<MappedFile> mapped = MapBelow(folderFd, file.path, folder);
        if (!mapped) {
            return mapped.Error();
        }
        old = std::move(*mapped);
    }
    Status made;
    if (file.source == delta::Source::Same) {
        made = sink(old.Bytes());
    } else {
        made =
            delta::ApplyPatch(old.Bytes(), data.subspan(file.offset, file.length), file.size, sink);
    }
    if (!made) {
        // Failures from writing already carry the staged path. One without a path gets the tree
        // path, so the message still names a file.
        Failure cause = made.Error();
        if (cause.path.empty()) {
            cause.path = file.path;
        }
        return cause;
    }
    if (size != file.size || hash.Final() != file.sha256) {
        return Failure::Of(FailureKind::Data,
                           "the staged file is not the one the delta's manifest names", shown);
    }
    // The mask drops set-user-ID, set-group-ID and sticky bits as well as write access for group
    // and others: 04777 becomes 0755 and 0666 becomes 0644.
    if (fchmod(fd.Get(), file.mode & 0755) != 0) {
        return Failure::Disk("cannot set the staged file's mode", shown, errno);
    }
    // Where this process may give files away (with root rights), the file keeps the owner of
    // the one it replaces.
    struct stat replaced {};
    // The conditions run in order: without root rights nothing is looked up, and a file that is
    // new in this version has no predecessor, so it keeps the owner it was created with. Only a
    // failing fchown is an error.
    if (geteuid() == 0 &&
        fstatat(folderFd, file.path.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        fchown(fd.Get(), replaced.st_uid, replaced.st_gid) != 0) {
        return Failure::Disk("cannot give the file its owner", shown, errno);
    }
    return {};
}

}  // namespace

Status StageDelta(const std::filesystem::path& deltaPath,
                  const std::filesystem::path& programFolder, const std::string& from,
                  const std::string& to, const StageOptions& options) {
    const std::string deltaFile = deltaPath.string();
    const std::string folder = programFolder.empty() ? "." : programFolder.string();
    const std::string download = folder + "/" + program_folder::kDownloadFolder;
    const std::string staging = download + "/" + program_folder::kStagingName;

    const Result<MappedFile> mapped = MappedFile::Open(AT_FDCWD, deltaFile, deltaFile);
    if (!mapped) {
        return mapped.Error();
    }
    Result<delta::DeltaFile> read = delta::ReadDeltaFile(mapped->Bytes());
    if (!read) {
        Failure cause = read.Error();
        cause.path = deltaFile;
        return cause;
    }
    const delta::Manifest& manifest = read->manifest;
    if (manifest.from != from || manifest.to != to) {
        return Failure::Of(FailureKind::Data,
                           "the delta turns version " + manifest.from + " into " + manifest.to +
                               ", not " + from + " into " + to,
                           deltaFile);
    }
    const Result<UniqueFd> folderFd = platform::OpenFolderNoFollow(folder);
    if (!folderFd) {
        return folderFd.Error();
    }
    // Both checks only read, and they come before ClearStaging, so a delta that does not fit this
    // folder is refused before an earlier staging folder is touched.
    if (Status checked = CheckOldTree(folderFd->Get(), folder, manifest); !checked) {
        return checked;
    }
    if (Status fits = CheckFreeSpace(folderFd->Get(), folder, manifest); !fits) {
        return fits;
    }
    const Result<UniqueFd> downloadFd = ClearStaging(folderFd->Get(), folder);
    if (!downloadFd) {
        return downloadFd.Error();
    }
    const Result<UniqueFd> stagingFd =
        platform::OpenFolderBelow(downloadFd->Get(), program_folder::kStagingName, true, staging);
    if (!stagingFd) {
        return stagingFd.Error();
    }
    // Progress counts files, not bytes: with three files the callback gets 1, 2 and 3 of 3, each
    // after that file is staged.
    const std::uint64_t total = manifest.newTree.size();
    std::uint64_t done = 0;
    for (const delta::NewFile& file : manifest.newTree) {
        // Cancelling is noticed between files only; a file already begun is finished first. What
        // was staged so far is left for the caller to remove.
        if (options.cancelled && options.cancelled()) {
            return Failure::Of(FailureKind::Data, "the installation was cancelled", staging);
        }
        if (Status staged =
                StageFile(folderFd->Get(), folder, stagingFd->Get(), staging, file, read->data);
            !staged) {
            return staged;
        }
        if (options.progress) {
            options.progress(++done, total);
        }
    }
    if (options.dataFileText) {
        if (Status staged =
                StageDataFile(folderFd->Get(), stagingFd->Get(), staging, *options.dataFileText);
            !staged) {
            return staged;
        }
    }
    // The flush comes last so that it covers the data file too, and success is reported only if it
    // worked.
    return SyncFolderFileSystem(stagingFd->Get(), staging);
}
