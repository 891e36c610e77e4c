// Writes real zip archives for tests with minizip's writer, entry by entry, with the details a
// test needs to control: name bytes, the UTF-8 flag, the system an entry was made on, Unix
// permission bits, the stored time, and (for damaged archives) a wrong checksum.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qltest {

struct ZipEntry {
    std::string name;  // bytes as stored in the archive
    std::string data;
    bool utf8Name = false;    // sets general-purpose flag bit 11
    bool madeOnUnix = false;  // "version made by" host 3, external attributes carry st_mode
    uint32_t unixMode = 0;    // st_mode bits for entries made on Unix (type and permissions)
    tm_zip time{8, 6, 5, 4, 2, 2021};  // 2021-03-04 05:06:08 (month 0-based)
    std::optional<uint32_t> wrongCrc;  // stores the data uncompressed with this checksum
};

// An entry with these name bytes and data; everything else as by default.
inline ZipEntry Entry(std::string name, std::string data) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

// An entry made on Unix, carrying the st_mode bits `mode` (type and permissions).
inline ZipEntry UnixEntry(std::string name, std::string data, uint32_t mode) {
    ZipEntry entry = Entry(std::move(name), std::move(data));
    entry.madeOnUnix = true;
    entry.unixMode = mode;
    return entry;
}

// The moment an entry's stored time stands for, read as local time.
inline std::time_t LocalTime(const tm_zip& time) {
    std::tm local{};
    local.tm_year = static_cast<int>(time.tm_year) - 1900;
    local.tm_mon = static_cast<int>(time.tm_mon);
    local.tm_mday = static_cast<int>(time.tm_mday);
    local.tm_hour = static_cast<int>(time.tm_hour);
    local.tm_min = static_cast<int>(time.tm_min);
    local.tm_sec = static_cast<int>(time.tm_sec);
    local.tm_isdst = -1;
    return std::mktime(&local);
}

inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        info.tmz_date = entry.time;
        info.external_fa = entry.madeOnUnix ? static_cast<uLong>(entry.unixMode) << 16 : 0;
        const uLong madeBy = (entry.madeOnUnix ? 3u << 8 : 0u) | 20u;
        const bool raw = entry.wrongCrc.has_value();
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, raw ? 0 : Z_DEFLATED, raw ? 0 : 6, raw ? 1 : 0,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                           0, madeBy, entry.utf8Name ? 0x800 : 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.data.data(),
                                       static_cast<unsigned>(entry.data.size())) == ZIP_OK;
        ok = ok && (raw ? zipCloseFileInZipRaw64(zip, entry.data.size(), *entry.wrongCrc)
                        : zipCloseFileInZip(zip)) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace qltest
