// Files for tests: whole files read and written, bytes that do not compress, a fresh temporary
// folder removed with everything in it, a guard that makes a folder the current directory, and
// one that sets the process's time zone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qltest {

// The file's bytes, all of them; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file with `bytes`, making missing parent folders first; a failed write fails the
// test.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// `size` bytes that do not compress (so that a package spans several download chunks); the same
// seed gives the same bytes.
std::string NoiseBytes(std::size_t size, unsigned seed);

// Sets or clears a file's immutable flag (no rename, not even by root, moves it); false when the
// file system or this process's rights do not allow it.
bool SetImmutable(const std::filesystem::path& file, bool on);

// A fresh temporary folder "<temp>/<stem>_XXXXXX", removed with everything in it when the object
// goes, also after the test took its own write rights away. Path() is empty when no folder could
// be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "ql_test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Makes `folder` the current directory (throws when it cannot) until the guard goes; the previous
// current directory is then back.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path m_previous;
};

// Makes `zone` (a TZ value such as "Asia/Shanghai") the process's time zone, for the local-time
// functions too, until the guard goes; the earlier TZ is then back.
class TimeZone {
public:
    explicit TimeZone(const char* zone);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> m_earlier;
};

}  // namespace qltest
