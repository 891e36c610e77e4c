// Fuzz target: the settings file reader and writer on any file.
//
// Input: an option byte, a shortfall byte, then three lines (section, key, value; bytes of the
// process code page), then the file's bytes. The option "1" pads the file up to `shortfall` bytes
// below the size cap, so that writes near the cap are tried (only for that one value: a file of a
// megabyte makes a run slow).
//
// Writing the key into the file must behave as writing it into a file of the same encoding that
// holds nothing else: it succeeds for the same names and value (unless the file is too large),
// reads back the same, and then reads back at all. A write leaves every other key reading as
// before and no temporary file behind, never makes the file larger than the cap, and a refused
// write changes no byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/platform/codepage.h"
#include "common/platform/ini.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// What a read gives when the key is missing: no value can hold a line break.
constexpr std::u16string_view kMissing = u"\n(missing)\n";

struct Name {
    std::u16string section;
    std::u16string key;
};

// The adapters: our settings file functions as this target uses them.
std::u16string Read(const Name& name, const fs::path& file) {
    return platform::GetPrivateProfileString(name.section, name.key, kMissing, file);
}

bool Write(const Name& name, std::u16string_view value, const fs::path& file) {
    return platform::WritePrivateProfileString(name.section, name.key, value, file).Ok();
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The name as the file matches it: blanks around it removed, ASCII letters in lower case.
std::u16string Folded(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    std::u16string folded(text);
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return folded;
}

// Section and key names that the file's text seems to hold, for reading them before and after the
// write. Only candidates: a wrong guess is just another key that is missing both times.
std::vector<Name> NamesIn(std::string_view bytes) {
    std::u16string text;
    if (bytes.starts_with("\xFF\xFE")) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else if (!platform::AnsiToWide(bytes.substr(0, bytes.find('\0')), text)) {
        text.clear();
        for (const char c : bytes) {
            text.push_back(static_cast<unsigned char>(c) < 0x80 ? char16_t(c) : u'?');
        }
    }
    constexpr std::size_t kMaxNames = 24;
    std::vector<Name> names;
    std::u16string section;
    std::u16string_view rest = text;
    while (!rest.empty() && names.size() < kMaxNames) {
        const std::size_t end = rest.find(u'\n');
        const std::u16string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
        const std::size_t open = line.find(u'[');
        const std::size_t close = line.rfind(u']');
        if (open != std::u16string_view::npos && close != std::u16string_view::npos &&
            open < close) {
            section = line.substr(open + 1, close - open - 1);
            continue;
        }
        names.push_back({section, std::u16string(line.substr(0, line.find(u'=')))});
    }
    return names;
}

// `bytes` with filler lines added so that the file ends `shortfall` bytes below the cap.
std::string PaddedToCap(std::string bytes, std::size_t shortfall) {
    const std::size_t size = platform::kMaxIniFileSize - shortfall;
    const std::string line = "; " + std::string(4093, '-') + "\n";
    bytes += "\n";
    while (bytes.size() + line.size() <= size) {
        bytes += line;
    }
    bytes.resize(std::max(bytes.size(), size), '-');
    bytes.resize(size);
    return bytes;
}

bool Decode(std::string_view bytes, std::u16string& text) {
    return platform::AnsiToWide(bytes, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qltest::TempFolder folder("ql_fuzz_ini");
    std::string_view input = qlfuzz::Bytes(data, size);
    if (input.size() < 2) {
        return 0;
    }
    const bool pad = input[0] == '1';
    const std::size_t shortfall = static_cast<unsigned char>(input[1]);
    input.remove_prefix(2);
    Name name;
    std::u16string value;
    if (!Decode(qlfuzz::TakeLine(input), name.section) ||
        !Decode(qlfuzz::TakeLine(input), name.key) || !Decode(qlfuzz::TakeLine(input), value)) {
        return 0;
    }
    const std::string before =
        pad ? PaddedToCap(std::string(input), shortfall) : std::string(input);

    // The same write into a file of the same encoding that holds nothing else.
    const fs::path alone = folder.Path() / "alone.ini";
    std::string encoding;
    for (const std::string_view bom :
         {std::string_view("\xFF\xFE"), std::string_view("\xEF\xBB\xBF")}) {
        if (before.starts_with(bom)) {
            encoding = bom;
            break;
        }
    }
    fs::remove(alone);
    if (!encoding.empty()) {
        QL_FUZZ_CHECK(qlfuzz::WriteWholeFile(alone, encoding), "the empty file is written");
    }
    const bool aloneWritten = Write(name, value, alone);
    const std::u16string aloneValue = Read(name, alone);
    QL_FUZZ_CHECK(!aloneWritten || aloneValue != kMissing, "what was written reads back");

    const fs::path file = folder.Path() / "settings.ini";
    QL_FUZZ_CHECK(qlfuzz::WriteWholeFile(file, before), "the input is written to the file");
    const std::vector<Name> others = NamesIn(input);  // not the filler lines
    std::vector<std::u16string> othersBefore;
    for (const Name& other : others) {
        othersBefore.push_back(Read(other, file));
    }

    const bool written = Write(name, value, file);
    const std::string after = qlfuzz::ReadWholeFile(file);
    QL_FUZZ_CHECK(after.size() <= platform::kMaxIniFileSize, "the file stays within the cap");
    if (!written) {
        QL_FUZZ_CHECK(after == before, "a refused write changes nothing");
        if (aloneWritten) {
            // The write adds at most what the lone file holds beyond its encoding mark, and a
            // line break (two UTF-16 units) to end the file's last line.
            const std::size_t added = fs::file_size(alone) - encoding.size() + 4;
            const bool cutUtf16 = encoding == "\xFF\xFE" && before.size() % 2 != 0;
            QL_FUZZ_CHECK(cutUtf16 || before.size() + added > platform::kMaxIniFileSize,
                          "a write is refused only for its names and value, or at the cap");
        }
    } else {
        QL_FUZZ_CHECK(aloneWritten,
                      "a write succeeds only for names and a value that can be stored");
        QL_FUZZ_CHECK(Read(name, file) == aloneValue, "the written value reads back as written");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.Path())) {
        QL_FUZZ_CHECK(entry.path() == file || entry.path() == alone,
                      "no temporary file is left behind");
    }

    const std::u16string section = Folded(name.section);
    const std::u16string key = Folded(name.key);
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (Folded(others[i].section) == section && Folded(others[i].key) == key) {
            continue;  // the key that was written
        }
        QL_FUZZ_CHECK(Read(others[i], file) == othersBefore[i], "other keys read as before");
    }
    return 0;
}
