// Writes real zip archives for tests with minizip's writer, entry by entry, with the details a
// test needs to control: name bytes, the UTF-8 flag, the system an entry was made on, Unix
// permission bits, the stored time, extra fields, and - for archives the installer must refuse - a
// wrong checksum, or data written as they stand with any method, flags, checksum and declared size.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    std::string extra;  // extra fields as they stand, in the local header and the directory record
    std::optional<uint32_t> wrongCrc;  // stores the data uncompressed with this checksum
    // When set, `data` is written as it stands (already compressed with `method`), and the
    // entry declares this checksum and uncompressed size.
    struct Raw {
        int method = 0;
        uint32_t crc = 0;
        uint64_t size = 0;
        unsigned long flags = 0;  // general-purpose flags added (bit 0: encrypted)
    };
    std::optional<Raw> raw;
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

// Puts each raw entry's method into its local and central header (in archive order), for methods
// the writer does not know.
inline bool SetMethods(const std::string& path, const std::vector<ZipEntry>& entries) {
    if (std::none_of(entries.begin(), entries.end(), [](const ZipEntry& e) {
            return e.raw && e.raw->method != 0 && e.raw->method != Z_DEFLATED;
        })) {
        return true;
    }
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        return false;
    }
    std::string zip;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        zip.append(buffer, got);
    }
    const auto read = [&](std::size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(zip[at + static_cast<std::size_t>(i)]);
        }
        return value;
    };
    const std::size_t end = zip.rfind(std::string("PK\5\6", 4));
    std::size_t record = read(end + 16, 4);
    for (const ZipEntry& entry : entries) {
        if (entry.raw && entry.raw->method != 0 && entry.raw->method != Z_DEFLATED) {
            const auto method = static_cast<char>(entry.raw->method);
            zip[record + 10] = method;
            zip[read(record + 42, 4) + 8] = method;
        }
        record += 46 + read(record + 28, 2) + read(record + 30, 2) + read(record + 32, 2);
    }
    const bool ok = std::fseek(file, 0, SEEK_SET) == 0 &&
                    std::fwrite(zip.data(), 1, zip.size(), file) == zip.size();
    return std::fclose(file) == 0 && ok;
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
        const bool raw = entry.wrongCrc.has_value() || entry.raw.has_value();
        // The writer knows only stored and deflated data; another method is put in afterwards.
        const int method = entry.raw        ? (entry.raw->method == Z_DEFLATED ? Z_DEFLATED : 0)
                           : entry.wrongCrc ? 0
                                            : Z_DEFLATED;
        const uLong flags = (entry.utf8Name ? 0x800 : 0) | (entry.raw ? entry.raw->flags : 0);
        const int zip64 = entry.raw && entry.raw->size >= 0xffffffffu ? 1 : 0;
        const auto extraSize = static_cast<uInt>(entry.extra.size());
        const void* extra = entry.extra.empty() ? nullptr : entry.extra.data();
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, extra, extraSize, extra,
                                           extraSize, nullptr, method, raw ? 0 : 6, raw ? 1 : 0,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                           0, madeBy, flags, zip64) == ZIP_OK;
        // Written in pieces: the writer takes at most 4 GiB per call.
        for (std::size_t at = 0; ok && at < entry.data.size(); at += 1u << 30) {
            const std::size_t piece = std::min<std::size_t>(entry.data.size() - at, 1u << 30);
            ok = zipWriteInFileInZip(zip, entry.data.data() + at, static_cast<unsigned>(piece)) ==
                 ZIP_OK;
        }
        if (entry.raw) {
            ok = ok && zipCloseFileInZipRaw64(zip, entry.raw->size, entry.raw->crc) == ZIP_OK;
        } else if (entry.wrongCrc) {
            ok = ok && zipCloseFileInZipRaw64(zip, entry.data.size(), *entry.wrongCrc) == ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        }
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    return ok && SetMethods(path, entries);
}

}  // namespace qltest
