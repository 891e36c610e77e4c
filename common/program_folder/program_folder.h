// The names of what lives in the program folder.
//
// Both programs are started from their folder, which is their current directory, and keep all
// their state there. Paths are relative to it ("./config.nxdata"); the root README's table
// describes each entry.
#pragma once

namespace program_folder {

// The client program; the updater ends running clients by this file name and starts it again.
inline constexpr char kClientProgram[] = "QLClient";
// The updater program; the client starts it, and it restarts itself with root rights.
inline constexpr char kUpdaterProgram[] = "update";

// The installed version, {"updata":"1.3"}; written by the updater after an update.
inline constexpr char kDataFile[] = "config.nxdata";
// The site chosen last ([Setting] urlType=...); written by the client's toolbar.
inline constexpr char kSettingsFile[] = "NXconfig.ini";
// The browser's persistent storage (its cookies, session cookies included).
inline constexpr char kCookieFolder[] = "Cookies";
// The browser's cookie database inside the cookie folder (the name is the browser's own).
inline constexpr char kCookieDatabase[] = "Cookies/Cookies";
// Where the updater writes the downloaded package.
inline constexpr char kDownloadFolder[] = "download";
// The updater's empty probe that shows the folder is writable.
inline constexpr char kWriteProbe[] = "check2.txt";
// The programs' log files: logs/QLClient.log and logs/update.log.
inline constexpr char kLogFolder[] = "logs";

}  // namespace program_folder
