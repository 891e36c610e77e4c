// The local data file "config.nxdata" beside the programs: one compact JSON object whose member
// "updata" records the installed client version. Both programs read it at start-up; only the
// updater writes it, after a successful installation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "common/json/json_interface.h"
#include "common/platform/result.h"
#include "common/program_folder/program_folder.h"

enum class DataConfigMembers {
    ReadWrite,  // reads and writes "updata" (the updater's record; the data file object's)
    ReadOnly,   // reads "updata", writes nothing (the client's own record)
};

class CNXDataConfigArr : public CNXJsonInterface {
public:
    explicit CNXDataConfigArr(DataConfigMembers members = DataConfigMembers::ReadWrite)
        : m_members(members) {}

    void WriteMembers(JsonAllocator& allocator, JsonValue& object) const override;
    void ReadMembers(JsonAllocator& allocator, const JsonValue& value) override;

    std::u16string updata;  // the installed client version

private:
    DataConfigMembers m_members;
};

// The data file record bound to its file. The data file object of a program (GetDataFile) always
// writes "updata": the client never saves, and a record that wrote nothing would, if it ever were
// saved, replace the recorded version by "{}".
class CDataFile : public CNXDataConfigArr {
public:
    // Files of this size or larger are not read.
    static constexpr std::size_t kMaxFileSize = 10 * 1024 * 1024;

    explicit CDataFile(std::filesystem::path path = std::filesystem::path(".") /
                                                    program_folder::kDataFile)
        : m_path(std::move(path)) {}

    // Reads and decodes the file. A missing file is created empty (and so does not decode); a
    // symbolic link in its place is neither read nor followed. Returns true once the text
    // decoded; from then on the object counts as loaded.
    bool Load();

    // Writes the record into the file, replacing it as a whole (platform::AtomicFile): only after a
    // successful Load, only when the file exists and may be written, and never leaving a
    // half-written file behind (the old file stays as it was on any failure). The file keeps its
    // permission bits and owner. A symbolic link in the file's place is refused, never followed
    // (the updater may run as root). Returns the cause when nothing was written.
    platform::Status Save();

    bool IsLoaded() const { return m_bLoaded; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    bool m_bLoaded = false;
};

// The program's one data file object (./config.nxdata), created on the first call.
CDataFile& GetDataFile();
