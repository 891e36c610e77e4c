// What the browser keeps on disk: the cookies, nothing else.
//
// The profile's storage folder ("./Cookies") holds the cookie database "Cookies" and its journal
// "Cookies-journal". While the browser runs, Chromium writes more there: local storage, session
// storage, IndexedDB, visited links, history, favicons, the network's state. On a computer that
// members share, the next member would inherit all of it; KeepOnlyCookies removes everything but
// the cookie files. The client calls it before the browser opens the folder and again after the
// runtime has ended (a client that is killed leaves that to its next start). HTTP caches never
// reach the disk (the profile's cache lives in memory).
#pragma once

#include "common/platform/result.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace qlclient {

// The files of the storage folder that stay.
inline constexpr std::array<std::string_view, 2> kCookieFiles{"Cookies", "Cookies-journal"};

// Removes every entry of `folder` but kCookieFiles (links are removed, never followed). A folder
// that does not exist is fine; the first entry that cannot be removed stops it, with its cause.
platform::Status KeepOnlyCookies(const std::filesystem::path& folder);

}  // namespace qlclient
