// Reading the version service's answer in the updater.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/update.h"
#include "common/platform/result.h"

// Reads the answer (a packed text, as GetPage hands it over). Succeeds when it is usable: it
// decodes with "state" 1 and names at least one release, whose first entry is then stored in
// `release`. Everything else is a network error for the update dialog, with the cause: an empty
// text, no JSON, another "state", a reading error, and also an answer whose release list is
// empty.
platform::Status ReadVersionAnswer(std::u16string_view packed, CUpdate& release);

// Release notes are offered up to this many bytes (counted as UTF-8). Longer notes are cut there,
// on a character boundary, and end in kNotesCutMark: the notes area stays quick to fill and to lay
// out however long the portal's notes are.
inline constexpr std::size_t kMaxNotesBytes = 64 * 1024;
inline constexpr std::u16string_view kNotesCutMark = u"\n……";

// The notes as offered: whole when they fit in kMaxNotesBytes, else the longest beginning that
// fits together with kNotesCutMark, then the mark. Reads no further than the cut.
std::u16string CutReleaseNotes(std::u16string_view notes);
