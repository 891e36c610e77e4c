// Settings files in the INI format: "[Section]" lines followed by "key=value" lines.
//
// The rules are those of the classic profile functions:
// - sections and keys are matched without regard to letter case; surrounding blanks are ignored;
// - the first section of a name and, inside it, the first key of a name count;
// - a write replaces the value of one key (or adds the key, or the section and the key) and keeps
//   every other line of the file exactly as it was.
//
// Files are read as bytes of the process code page (a UTF-8 byte order mark is kept) or, when they
// start with the UTF-16 little-endian byte order mark, as UTF-16. A damaged file never makes these
// functions fail in a harmful way: unreadable parts simply match nothing. Only the first
// kMaxIniFileSize bytes of a file are read, and a larger file is never rewritten.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMaxIniFileSize = 1024 * 1024;

// The value of `key` in `section`, its blanks trimmed and one pair of enclosing quotes removed.
// `defaultValue` when the file, the section or the key is missing or the key has no value.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue,
                                       const std::filesystem::path& file);

// The value of `key` in `section` read as a decimal integer: leading blanks, an optional sign and
// the digits up to the first other character ("12abc" gives 12, "abc" gives 0; out-of-range
// numbers are clamped). `defaultValue` when the file, the section or the key is missing or the
// value is empty.
int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int defaultValue,
                         const std::filesystem::path& file);

// Sets `key` in `section` to `value`, creating the file, the section or the key as needed. The
// file is replaced as a whole (written beside it, then renamed), so a failed write leaves the old
// file intact. Returns false, changing nothing, when the file cannot be written, is or would become
// larger than kMaxIniFileSize, or when a name or the value cannot be stored on one line (an empty
// section or key, a line break, "=" in a key, "]" in a section).
bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::filesystem::path& file);

}  // namespace platform
