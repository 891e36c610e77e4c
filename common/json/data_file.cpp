#include "json/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using platform::WriteAll;

// A temporary file that is removed unless it has been kept.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (!m_bKept) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return m_path; }
    void Keep() { m_bKept = true; }

private:
    std::string m_path;
    bool m_bKept = false;
};

// Reads the whole file into `text`; false on a read error or when the file holds `limit` bytes or
// more. Reads only what the file holds, never `limit` bytes up front.
bool ReadBelowLimit(int fd, std::size_t limit, std::string& text) {
    text.clear();
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t wanted = std::min(sizeof chunk, limit - text.size());
        if (wanted == 0) {
            return false;
        }
        const ssize_t got = ::read(fd, chunk, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

void SyncFolder(const fs::path& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        ::fsync(dir.Get());
    }
}

// Replaces the existing, writable regular file `path` with `bytes`: a temporary file in the same
// folder is written, flushed to disk and renamed over it. On any failure the old file is untouched
// and the temporary file is gone. A symbolic link is followed: its target is replaced.
bool ReplaceFile(const fs::path& path, std::string_view bytes) {
    {
        // The file must exist and be open for writing, as it would have to be to write it in place.
        const UniqueFd probe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!probe.Valid()) {
            return false;
        }
    }
    std::error_code error;
    const fs::path target = fs::is_symlink(path, error) ? fs::canonical(path, error) : path;
    struct stat old {};
    if (error || ::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return false;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    TemporaryFile temporary(pattern);
    if (::fchmod(fd.Get(), old.st_mode & 07777) != 0) {
        return false;
    }
    if (::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
        // Only a privileged process may give a file away; the file then stays ours.
    }
    if (!WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || !fd.Close()) {
        return false;
    }
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
        return false;
    }
    temporary.Keep();
    SyncFolder(folder);
    return true;
}

}  // namespace

void CNXDataConfigArr::WriteMembers(JsonAllocator& allocator, JsonValue& object) const {
    if (m_members == DataConfigMembers::ReadWrite) {
        WriteStringMember("updata", updata, allocator, object);
    }
}

void CNXDataConfigArr::ReadMembers(JsonAllocator&, const JsonValue& value) {
    ReadStringMember("updata", value, updata);
}

bool CDataFile::Load() {
    // O_NONBLOCK keeps a FIFO in the file's place from blocking the open; it is then refused below.
    const UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::string text;
    if (!ReadBelowLimit(fd.Get(), kMaxFileSize, text) || Decode(text) != JSON_OK) {
        return false;
    }
    m_bLoaded = true;
    return true;
}

void CDataFile::Save() {
    if (!m_bLoaded) {
        return;
    }
    std::string text;
    if (!Encode(text)) {
        return;
    }
    ReplaceFile(m_path, text);
}

CDataFile& GetDataFile() {
    static CDataFile dataFile;
    return dataFile;
}
