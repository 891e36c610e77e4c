#include "common/json/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "common/platform/atomic_file.h"
#include "common/platform/unique_fd.h"

namespace {

using platform::UniqueFd;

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
    // A link in the file's place is never followed (nor is a file made where it points): the
    // updater may run as root.
    const UniqueFd fd(
        ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0644));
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

platform::Status CDataFile::Save() {
    if (!m_bLoaded) {
        return platform::Failure::Of(platform::FailureKind::Data,
                                     "the data file was not read in this run", m_path.string());
    }
    std::string text;
    if (!Encode(text)) {
        return platform::Failure::Of(platform::FailureKind::Data,
                                     "the installed version cannot be written as JSON",
                                     m_path.string());
    }
    // The file is replaced as a whole; it must exist and be writable, as for a write in place. A
    // link in its place is refused, never followed (the updater may run as root).
    struct stat info {};
    if (::lstat(m_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return platform::Failure::Of(platform::FailureKind::Disk,
                                     "the data file is a symbolic link", m_path.string());
    }
    platform::AtomicFileOptions options;
    options.links = platform::LinkHandling::ReplaceLink;
    options.mustExist = true;
    options.mustBeWritable = true;
    return platform::ReplaceFileContents(m_path, text, options);
}

CDataFile& GetDataFile() {
    static CDataFile dataFile;
    return dataFile;
}
