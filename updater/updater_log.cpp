/*
 * Defines the log categories that the updater's other code writes to, and converts a failure's
 * UTF-8 text into a QString.
 */
#include "updater/updater_log.h"

// Debug messages are off unless QL_LOG=debug (common/log).
Q_LOGGING_CATEGORY(lcUpdaterApp, "ql.updater.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdaterVersion, "ql.updater.version", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdaterDownload, "ql.updater.download", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdaterInstall, "ql.updater.install", QtInfoMsg)

QString CauseText(const platform::Failure& failure) {
    return QString::fromStdString(failure.Text());
}
