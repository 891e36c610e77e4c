// The text of the small records the updater keeps in its download folder (the install journal and
// the part file's record): one record per line, fields separated by single spaces, and bytes that
// would break that (blanks and control bytes, "%", DEL) written as %XX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace program_folder {

std::string EscapeField(std::string_view text);
// False for a "%" that is not followed by two hexadecimal digits.
bool UnescapeField(std::string_view field, std::string& text);
// The fields of one line (at single spaces; empty fields stay).
std::vector<std::string_view> SplitFields(std::string_view line);
// A decimal number that is the whole field.
bool ParseNumber(std::string_view field, std::uint64_t& value);

}  // namespace program_folder
