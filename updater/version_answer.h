// Reading the version service's answer in the updater.
#pragma once

#include <string_view>

#include "common/json/update.h"
#include "common/platform/result.h"

// Reads the answer (a packed text, as GetPage hands it over). Succeeds when it is usable: it
// decodes with "state" 1 and names at least one release, whose first entry is then stored in
// `release`. Everything else is a network error for the update dialog, with the cause: an empty
// text, no JSON, another "state", a reading error, and also an answer whose release list is
// empty.
platform::Status ReadVersionAnswer(std::u16string_view packed, CUpdate& release);
