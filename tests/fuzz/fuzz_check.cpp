/*
 * Prints a failed property to stderr and aborts, and gives the fuzz targets line splitting and
 * byte-exact file reads and writes.
 */
#include "tests/fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qlfuzz {

void Fail(const char* condition, std::string_view what, const char* file, int line) {
    // The precision bounds the print, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "%s:%d: property failed: %.*s (%s)\n", file, line,
                 static_cast<int>(what.size()), what.data(), condition);
    std::abort();
}

std::string_view TakeLine(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    // For "ab\ncd" end is 2, so 3 characters go and "cd" stays; without the npos case, end + 1
    // would wrap to 0 and remove nothing.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write error that shows only then still makes good() false.
    out.close();
    return out.good();
}

}  // namespace qlfuzz
