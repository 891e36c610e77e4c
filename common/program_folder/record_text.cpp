/*
 * Turns values into fields that hold no separator, and splits and parses such lines again. Callers
 * split a line first and decode its fields afterwards.
 */
#include "common/program_folder/record_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace program_folder {
namespace {

bool MustEscape(unsigned char c) {
    return c <= ' ' || c == '%' || c == 0x7F;
}

// The end check refuses trailing characters: "12a" returns false although `value` is already 12,
// so use `value` only after true. Overflow fails too.
template <class Number>
bool ParseWhole(std::string_view field, Number& value) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return !field.empty() && error == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::string EscapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes;
        // the cast lets UTF-8 text pass unescaped.
        const auto byte = static_cast<unsigned char>(c);
        if (MustEscape(byte)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// On false, `text` keeps whatever was decoded before the bad escape.
bool UnescapeField(std::string_view field, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        unsigned value = 0;
        if (field.size() - i < 3 || !ParseWhole(field.substr(i + 1, 2), value)) {
            return false;
        }
        text += static_cast<char>(value);
        i += 2;
    }
    return true;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // With `<=`, a trailing space yields a last empty field, and an empty line yields one empty
    // field. The views point into the caller's text.
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool ParseNumber(std::string_view field, std::uint64_t& value) {
    return ParseWhole(field, value);
}

}  // namespace program_folder
