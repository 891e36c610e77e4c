// The programs' log.
//
// Each program calls Install once at start. From then on every Qt message of the process (qDebug
// to qFatal, with or without a category) goes to standard error and to the log file
// "logs/<program>.log" in the program folder. The folder and the file are made when the first
// message arrives; when the folder cannot be written, or the folder or file is anything but a
// plain folder and a regular file (a link, a FIFO, a device: never followed, never waited for),
// messages go to standard error only, which says so once.
// The file is rotated at kMaxLogBytes, keeping kKeptOldLogs older files (<program>.log.1, .2).
//
// The programs log through QLoggingCategory categories named "ql.client.*" and "ql.updater.*",
// declared with QtInfoMsg so that debug messages are off. Setting QL_LOG=debug turns them on.
// This is done with a category filter that runs after the one in place (and so after filter
// rules set before or later, such as those that silence the browser runtime), never by replacing
// the rules.
//
// Secrets (session identifiers) never reach the log whole: log ShortSecret(value) instead.
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <filesystem>
#include <string>

namespace qlog {

inline constexpr std::size_t kMaxLogBytes = 1024 * 1024;
inline constexpr int kKeptOldLogs = 2;

// Installs the message handler and the category filter for the program `programName` ("QLClient"
// or "update") whose folder is `programFolder` (the current directory by default). Call once,
// before the first message; a later call only changes the log file.
void Install(const std::string& programName,
             const std::filesystem::path& programFolder = std::filesystem::path("."));

// The log file of `programName` in `programFolder`: "<folder>/logs/<program>.log".
std::filesystem::path LogFile(const std::string& programName,
                              const std::filesystem::path& programFolder);

// A secret as it may appear in the log: its first four characters and its length
// ("a1b2…(24 characters)"); a secret of eight characters or fewer shows none of them.
QString ShortSecret(QStringView secret);

}  // namespace qlog
