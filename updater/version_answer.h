// Reading the version service's answer in the updater.
#pragma once

#include <string_view>

#include "json/update.h"

// Reads the answer (a packed text, as GetPage hands it over). True when it is usable: it decodes
// with "state" 1 and names at least one release, whose first entry is then stored in `release`.
// Everything else is a network error for the update dialog: an empty text, no JSON, another
// "state", a reading error, and also an answer whose release list is empty.
bool ReadVersionAnswer(std::u16string_view packed, CUpdate& release);
