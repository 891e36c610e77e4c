#include "common/platform/ini.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "common/platform/atomic_file.h"
#include "common/platform/codepage.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------------------------
// The file as bytes, and how its text is encoded.

enum class Encoding { kCodePage, kUtf8Bom, kUtf16Le };

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

struct FileBytes {
    bool exists = false;      // opened for reading
    bool unreadable = false;  // there, but it cannot be read
    int error = 0;            // why it could not be opened
    bool tooLarge = false;    // only the first kMaxIniFileSize bytes are in `bytes`
    std::string bytes;
};

FileBytes ReadCapped(const std::filesystem::path& file) {
    FileBytes result;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.error = errno;
        std::error_code error;
        result.unreadable = std::filesystem::symlink_status(file, error).type() !=
                            std::filesystem::file_type::not_found;
        return result;
    }
    result.exists = true;
    // Reads what the file holds, up to one byte past the cap (which shows that it is larger),
    // without setting aside the whole cap for a small file.
    std::array<char, 16 * 1024> chunk{};
    while (result.bytes.size() <= kMaxIniFileSize) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            break;
        }
        result.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (result.bytes.size() > kMaxIniFileSize) {
        result.tooLarge = true;
        result.bytes.resize(kMaxIniFileSize);
    }
    return result;
}

Encoding DetectEncoding(std::string_view bytes) {
    if (bytes.starts_with(kUtf16LeBom)) {
        return Encoding::kUtf16Le;
    }
    if (bytes.starts_with(kUtf8Bom)) {
        return Encoding::kUtf8Bom;
    }
    return Encoding::kCodePage;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    return text;
}

std::string EncodeUtf16Le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Names and values given as UTF-16 in the character type of the file's text.
bool ToFileText(std::u16string_view text, std::string& out) {
    return WideToAnsi(text, out);
}

bool ToFileText(std::u16string_view text, std::u16string& out) {
    out.assign(text);
    return true;
}

bool FromFileText(std::string_view text, std::u16string& out) {
    return AnsiToWide(text, out);
}

// ---------------------------------------------------------------------------------------------
// Lines of the text and what they hold. Works alike on byte text and on UTF-16 text.

template <class Char>
using View = std::basic_string_view<Char>;

template <class Char>
bool IsBlank(Char c) {
    return c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\v') ||
           c == Char('\f');
}

template <class Char>
View<Char> Trim(View<Char> s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

template <class Char>
Char FoldAscii(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

template <class Char>
bool EqualsNoCase(View<Char> a, View<Char> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

// One line: [begin, contentEnd) is its text, [contentEnd, end) its line break (may be empty on the
// last line).
struct LineRange {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
    bool HasBreak() const { return end > contentEnd; }
};

template <class Char>
std::vector<LineRange> SplitLines(View<Char> text) {
    std::vector<LineRange> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find(Char('\n'), begin);
        LineRange line;
        line.begin = begin;
        if (newline == View<Char>::npos) {
            line.contentEnd = line.end = text.size();
        } else {
            line.end = newline + 1;
            line.contentEnd =
                (newline > begin && text[newline - 1] == Char('\r')) ? newline - 1 : newline;
        }
        lines.push_back(line);
        begin = line.end;
    }
    return lines;
}

template <class Char>
struct ParsedLine {
    enum class Kind { kBlank, kSection, kKey };
    Kind kind = Kind::kBlank;
    View<Char> name;         // section or key name, trimmed
    View<Char> value;        // trimmed value (keys only)
    bool hasValue = false;   // the key line has an "="
    std::size_t keyEnd = 0;  // offset in the line just after the key name
};

template <class Char>
ParsedLine<Char> ParseLine(View<Char> line) {
    ParsedLine<Char> parsed;
    const View<Char> trimmed = Trim(line);
    if (trimmed.empty()) {
        return parsed;
    }
    if (trimmed.front() == Char('[')) {
        const std::size_t close = trimmed.rfind(Char(']'));
        if (close != View<Char>::npos) {
            parsed.kind = ParsedLine<Char>::Kind::kSection;
            parsed.name = Trim(trimmed.substr(1, close - 1));
            return parsed;
        }
    }
    parsed.kind = ParsedLine<Char>::Kind::kKey;
    const std::size_t equals = line.find(Char('='));
    const View<Char> keyPart = equals == View<Char>::npos ? line : line.substr(0, equals);
    parsed.name = Trim(keyPart);
    parsed.keyEnd = static_cast<std::size_t>(parsed.name.data() - line.data()) + parsed.name.size();
    if (equals != View<Char>::npos) {
        parsed.hasValue = true;
        parsed.value = Trim(line.substr(equals + 1));
    }
    return parsed;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Where a section and a key are in the text.
struct Location {
    std::size_t sectionLine = kNone;      // the first header of the section
    std::size_t lastSectionLine = kNone;  // its last non-blank line (the header when empty)
    std::size_t keyLine = kNone;          // the first line of the key in that section
};

template <class Char>
Location Locate(View<Char> text, const std::vector<LineRange>& lines, View<Char> section,
                View<Char> key) {
    Location where;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const View<Char> line = text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin);
        const ParsedLine<Char> parsed = ParseLine(line);
        using Kind = typename ParsedLine<Char>::Kind;
        if (parsed.kind == Kind::kSection) {
            if (where.sectionLine != kNone) {
                break;  // the section ends at the next header
            }
            if (EqualsNoCase(parsed.name, section)) {
                where.sectionLine = where.lastSectionLine = i;
            }
            continue;
        }
        if (where.sectionLine == kNone || parsed.kind == Kind::kBlank) {
            continue;
        }
        where.lastSectionLine = i;
        if (where.keyLine == kNone && EqualsNoCase(parsed.name, key)) {
            where.keyLine = i;
        }
    }
    return where;
}

// The value of a key as it is read: one pair of enclosing quotes removed.
template <class Char>
View<Char> Unquote(View<Char> value) {
    if (value.size() >= 2 && (value.front() == Char('"') || value.front() == Char('\'')) &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// nullopt when the section or key is missing; otherwise the value (empty when the line has none).
template <class Char>
std::optional<std::basic_string<Char>> FindValue(View<Char> text, View<Char> section,
                                                 View<Char> key) {
    const std::vector<LineRange> lines = SplitLines(text);
    const Location where = Locate(text, lines, section, key);
    if (where.keyLine == kNone) {
        return std::nullopt;
    }
    const LineRange& line = lines[where.keyLine];
    const ParsedLine<Char> parsed =
        ParseLine(text.substr(line.begin, line.contentEnd - line.begin));
    return std::basic_string<Char>(Unquote(parsed.value));
}

template <class Char>
int ParseInt(View<Char> value) {
    std::size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == Char('-') || value[i] == Char('+'))) {
        negative = value[i] == Char('-');
        ++i;
    }
    std::int64_t magnitude = 0;
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT_MAX) + 1;
    for (; i < value.size() && value[i] >= Char('0') && value[i] <= Char('9'); ++i) {
        magnitude = std::min<std::int64_t>(magnitude * 10 + (value[i] - Char('0')), kLimit);
    }
    if (negative) {
        return static_cast<int>(-magnitude);
    }
    return static_cast<int>(std::min<std::int64_t>(magnitude, INT_MAX));
}

template <class Char>
View<Char> LineBreakOf(View<Char> text) {
    static constexpr Char kCrLf[] = {Char('\r'), Char('\n')};
    const std::size_t newline = text.find(Char('\n'));
    if (newline != View<Char>::npos && newline > 0 && text[newline - 1] == Char('\r')) {
        return View<Char>(kCrLf, 2);
    }
    return View<Char>(kCrLf + 1, 1);
}

// The text with `key` in `section` set to `value`.
template <class Char>
std::basic_string<Char> SetValue(View<Char> text, View<Char> section, View<Char> key,
                                 View<Char> value) {
    const std::vector<LineRange> lines = SplitLines(text);
    const Location where = Locate(text, lines, section, key);
    const View<Char> lineBreak = LineBreakOf(text);
    std::basic_string<Char> keyLine(key);
    keyLine.push_back(Char('='));
    keyLine.append(value);

    std::basic_string<Char> out;
    out.reserve(text.size() + section.size() + keyLine.size() + 8);
    if (where.keyLine != kNone) {
        // Replace the value; the key keeps its spelling and indentation.
        const LineRange& line = lines[where.keyLine];
        const ParsedLine<Char> parsed =
            ParseLine(text.substr(line.begin, line.contentEnd - line.begin));
        out.append(text.substr(0, line.begin + parsed.keyEnd));
        out.push_back(Char('='));
        out.append(value);
        out.append(text.substr(line.contentEnd));
        return out;
    }
    if (where.sectionLine != kNone) {
        // Add the key after the section's last line.
        const LineRange& last = lines[where.lastSectionLine];
        out.append(text.substr(0, last.end));
        if (!last.HasBreak()) {
            out.append(lineBreak);
        }
        out.append(keyLine);
        out.append(lineBreak);
        out.append(text.substr(last.end));
        return out;
    }
    // Add the section at the end of the file.
    out.append(text);
    if (!lines.empty() && !lines.back().HasBreak()) {
        out.append(lineBreak);
    }
    out.push_back(Char('['));
    out.append(section);
    out.push_back(Char(']'));
    out.append(lineBreak);
    out.append(keyLine);
    out.append(lineBreak);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Names and values that fit on one line.

bool Contains(std::u16string_view text, std::u16string_view characters) {
    return text.find_first_of(characters) != std::u16string_view::npos;
}

bool IsStorable(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    static constexpr char16_t kBreaks[] = {u'\r', u'\n', u'\0'};
    const std::u16string_view breaks(kBreaks, 3);
    if (Trim(section).empty() || Trim(key).empty()) {
        return false;
    }
    if (Contains(section, breaks) || Contains(key, breaks) || Contains(value, breaks)) {
        return false;
    }
    return !Contains(section, u"]") && !Contains(key, u"=") && Trim(key).front() != u'[';
}

// ---------------------------------------------------------------------------------------------
// Replacing the file.

// Replaces the file with `bytes` as a whole, refusing a result larger than the size cap (it could
// be neither read back whole nor written again). A link in the file's place is followed, as a
// write in place would follow it; an existing file must be writable.
Status ReplaceFile(const std::filesystem::path& file, std::string_view bytes) {
    if (bytes.size() > kMaxIniFileSize) {
        return Failure::Of(FailureKind::Data, "the settings file would grow past its size limit",
                           file.string());
    }
    AtomicFileOptions options;
    options.links = LinkHandling::FollowLink;
    options.mustBeWritable = true;
    return ReplaceFileContents(file, bytes, options);
}

// The whole file as text of the right character type, for reading.
template <class Char>
std::optional<std::basic_string<Char>> ReadValue(View<Char> text, std::u16string_view section,
                                                 std::u16string_view key) {
    std::basic_string<Char> fileSection;
    std::basic_string<Char> fileKey;
    if (!ToFileText(section, fileSection) || !ToFileText(key, fileKey)) {
        return std::nullopt;
    }
    return FindValue<Char>(text, fileSection, fileKey);
}

// Bytes of a readable file with its last, possibly cut, line dropped when it was too large.
std::string_view ReadableBytes(const FileBytes& file) {
    std::string_view bytes = file.bytes;
    if (file.tooLarge) {
        const std::size_t lastBreak = bytes.rfind('\n');
        bytes = lastBreak == std::string_view::npos ? std::string_view()
                                                    : bytes.substr(0, lastBreak + 1);
    }
    return bytes;
}

// The value of a key as UTF-16; nullopt when the file, the section or the key is missing.
std::optional<std::u16string> LookUp(std::u16string_view section, std::u16string_view key,
                                     const std::filesystem::path& file) {
    // Names are matched as the writer stores them: without surrounding blanks.
    section = Trim(section);
    key = Trim(key);
    const FileBytes contents = ReadCapped(file);
    if (!contents.exists) {
        return std::nullopt;
    }
    std::string_view bytes = ReadableBytes(contents);
    if (DetectEncoding(bytes) == Encoding::kUtf16Le) {
        const std::u16string text = DecodeUtf16Le(bytes.substr(kUtf16LeBom.size()));
        return ReadValue<char16_t>(text, section, key);
    }
    if (DetectEncoding(bytes) == Encoding::kUtf8Bom) {
        bytes.remove_prefix(kUtf8Bom.size());
    }
    const std::optional<std::string> found = ReadValue<char>(bytes, section, key);
    if (!found) {
        return std::nullopt;
    }
    std::u16string value;
    if (!FromFileText(*found, value)) {
        // Bytes that are no text of the code page: keep what a number can be read from.
        value.clear();
        for (const char c : *found) {
            const auto byte = static_cast<unsigned char>(c);
            value.push_back(byte < 0x80 ? char16_t(byte) : u'?');
        }
    }
    return value;
}

}  // namespace

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue,
                                       const std::filesystem::path& file) {
    const std::optional<std::u16string> value = LookUp(section, key, file);
    return value ? *value : std::u16string(defaultValue);
}

int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int defaultValue,
                         const std::filesystem::path& file) {
    const std::optional<std::u16string> value = LookUp(section, key, file);
    if (!value || value->empty()) {
        return defaultValue;
    }
    return ParseInt<char16_t>(*value);
}

Status WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view value, const std::filesystem::path& file) {
    const auto refuse = [&file](const char* why) {
        return Failure::Of(FailureKind::Data, why, file.string());
    };
    if (!IsStorable(section, key, value)) {
        return refuse("the section, key or value cannot be stored on one line");
    }
    section = Trim(section);
    key = Trim(key);
    const FileBytes contents = ReadCapped(file);
    // Rewriting a file that could not be read whole would lose what was not read.
    if (contents.unreadable) {
        return Failure::Disk("cannot read the settings file", file.string(), contents.error);
    }
    if (contents.tooLarge) {
        return refuse("the settings file is larger than its size limit");
    }
    const std::string_view bytes = contents.bytes;
    switch (DetectEncoding(bytes)) {
        case Encoding::kUtf16Le: {
            const std::string_view body = bytes.substr(kUtf16LeBom.size());
            if (body.size() % 2 != 0) {
                return refuse("the UTF-16 settings file ends in half a character");
            }
            const std::u16string text = DecodeUtf16Le(body);
            return ReplaceFile(file, std::string(kUtf16LeBom) + EncodeUtf16Le(SetValue<char16_t>(
                                                                    text, section, key, value)));
        }
        case Encoding::kUtf8Bom:
        case Encoding::kCodePage: {
            const bool hasBom = DetectEncoding(bytes) == Encoding::kUtf8Bom;
            std::string fileSection;
            std::string fileKey;
            std::string fileValue;
            if (!ToFileText(section, fileSection) || !ToFileText(key, fileKey) ||
                !ToFileText(value, fileValue)) {
                return refuse("the section, key or value has characters the code page lacks");
            }
            const std::string_view text = hasBom ? bytes.substr(kUtf8Bom.size()) : bytes;
            std::string out = hasBom ? std::string(kUtf8Bom) : std::string();
            out += SetValue<char>(text, fileSection, fileKey, fileValue);
            return ReplaceFile(file, out);
        }
    }
    return refuse("unknown encoding");
}

}  // namespace platform
