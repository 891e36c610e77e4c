/*
 * Reads the version service's packed answer into one release and, separately, shortens release
 * notes to a byte limit. The reading stops at the first check that fails and returns that check's
 * cause. The notes are measured in UTF-8 bytes while the walk steps through UTF-16 units, so
 * nothing is converted just to be counted.
 */
#include "updater/version_answer.h"

#include <utility>

platform::Status ReadVersionAnswer(std::u16string_view packed, CUpdate& release) {
    const auto unusable = [](const char* why) {
        return platform::Failure::Of(platform::FailureKind::Data, why);
    };
    if (packed.empty()) {
        return unusable("the version answer is empty");
    }
    CUpdateArr answer(ForceField::Ignore, SignatureField::Read);
    switch (answer.DecodeAnswer(packed)) {
        case JSON_OK:
            break;
        case JSON_BAD_STATE:
            return unusable("the version answer's \"state\" is not 1");
        case JSON_READ_FAILED:
            return unusable("the version answer's members cannot be read");
        default:
            return unusable("the version answer is no JSON object with a \"state\"");
    }
    if (answer.m_arrUpdate.empty()) {
        return unusable("the version answer names no release");
    }
    // The only write to release: after a failure the caller's object is unchanged.
    release = answer.m_arrUpdate.front();
    return {};
}

namespace {

// The size of the UTF-8 character that starts at notes[at], and how many UTF-16 units it takes.
// A lone surrogate counts as the three bytes of the replacement character it becomes.
std::pair<std::size_t, std::size_t> Utf8Character(std::u16string_view notes, std::size_t at) {
    const char16_t unit = notes[at];
    if (unit < 0x80) {
        return {1, 1};
    }
    if (unit < 0x800) {
        return {2, 1};
    }
    // The bound is tested first, so a high surrogate at the very end is not read past.
    const bool pair = unit >= 0xD800 && unit < 0xDC00 && at + 1 < notes.size() &&
                      notes[at + 1] >= 0xDC00 && notes[at + 1] < 0xE000;
    return pair ? std::pair<std::size_t, std::size_t>{4, 2}
                : std::pair<std::size_t, std::size_t>{3, 1};
}

std::size_t Utf8Size(std::u16string_view text) {
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [size, units] = Utf8Character(text, at);
        bytes += size;
        at += units;
    }
    return bytes;
}

}  // namespace

std::u16string CutReleaseNotes(std::u16string_view notes) {
    // The mark takes 7 bytes (1 for the line break, 3 for each ellipsis), which leaves 65529 for
    // the notes.
    const std::size_t room = kMaxNotesBytes - Utf8Size(kNotesCutMark);
    std::size_t bytes = 0;
    std::size_t cut = 0;  // the last character boundary that leaves room for the mark
    for (std::size_t at = 0; at < notes.size();) {
        if (bytes <= room) {
            cut = at;
        }
        const auto [size, units] = Utf8Character(notes, at);
        bytes += size;
        // With 70000 ASCII letters, cut stays at 65529 and the 65537th letter ends the walk: 65529
        // + 7 gives exactly 65536 bytes.
        if (bytes > kMaxNotesBytes) {
            return std::u16string(notes.substr(0, cut)) + std::u16string(kNotesCutMark);
        }
        at += units;
    }
    return std::u16string(notes);
}
