// The updater's log categories (common/log writes them to standard error and logs/update.log).
#pragma once

#include <QLoggingCategory>

#include "common/platform/result.h"

Q_DECLARE_LOGGING_CATEGORY(lcUpdaterApp)       // ql.updater.app: start, single copy, relaunch
Q_DECLARE_LOGGING_CATEGORY(lcUpdaterVersion)   // ql.updater.version: the version service
Q_DECLARE_LOGGING_CATEGORY(lcUpdaterDownload)  // ql.updater.download: the package transfer
Q_DECLARE_LOGGING_CATEGORY(lcUpdaterInstall)   // ql.updater.install: saving, unpacking, recording

// A failure's line for the log and the user.
QString CauseText(const platform::Failure& failure);
