// The names of what lives in the program folder.
//
// Both programs are started from their folder, which is their current directory, and keep all
// their state there. Paths are relative to it ("./config.nxdata"); the root README's table
// describes each entry.
#pragma once

namespace program_folder {

// The client program; the updater ends running clients by this file name and starts it again.
// In a folder with the starter (starter/), this is the starter, which runs the client itself,
// kClientBinary, and brings the previous version back when a new one cannot start.
inline constexpr char kClientProgram[] = "QLClient";
inline constexpr char kClientBinary[] = "QLClient.bin";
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
// The updater's folder: the package while it is fetched and installed, and what the
// installation needs on its way. Everything in it belongs to the updater, which removes it again.
inline constexpr char kDownloadFolder[] = "download";
// Names inside the download folder:
// - the package while it arrives and until it is installed: "<name>.part", and beside it the
//   record "<name>.part.info" (its address, version and size) that lets a later run continue it;
inline constexpr char kPartSuffix[] = ".part";
inline constexpr char kPartInfoSuffix[] = ".part.info";
// - the package unpacked, before it is swapped into the folder;
inline constexpr char kStagingName[] = "staging";
// - the files the swap replaced, until the swap is complete;
inline constexpr char kBackupName[] = "backup";
// - the version that an update replaced, kept until the new one has started well (kept_version.h);
inline constexpr char kPreviousName[] = "previous";
// - the record of the swap under way (what moves where), present only while it runs;
inline constexpr char kJournalName[] = "install.journal";
// - the lock the updater holds while it works in the folder (flock), which keeps a second
//   program from repairing the folder meanwhile.
inline constexpr char kLockName[] = "install.lock";

// A folder installed by the Debian package holds this file (the package version); the package
// manager owns such a folder. Copies of it keep the file (the launcher compares it).
inline constexpr char kPackageStamp[] = "package-version";
// The Debian package, and the package manager's database that lists the files it installed.
inline constexpr char kDebianPackage[] = "qalmex";
inline constexpr char kPackageDatabase[] = "/var/lib/dpkg";
// The start of the names of the temporary files the updater makes in the folder itself (the write
// probe's); the repair at start removes any that a killed program left.
inline constexpr char kTemporaryPrefix[] = ".qlupd-";
// The updater's empty probe that shows the folder is writable.
inline constexpr char kWriteProbe[] = "check2.txt";
// The programs' log files: logs/QLClient.log and logs/update.log.
inline constexpr char kLogFolder[] = "logs";

}  // namespace program_folder
