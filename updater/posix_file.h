// Paths for the file system: UTF-16 paths as the bytes the system calls take.
#pragma once

#include <string>
#include <string_view>

namespace updater_detail {

// A UTF-16 path as the bytes the file system takes (UTF-8). Unpaired surrogates become U+FFFD.
std::string PathBytes(std::u16string_view path);

}  // namespace updater_detail
