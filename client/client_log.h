// The client's log categories (common/log writes them to standard error and logs/QLClient.log).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcClientApp)       // ql.client.app: start, identity, the updater
Q_DECLARE_LOGGING_CATEGORY(lcClientBrowser)   // ql.client.browser: failed loads
Q_DECLARE_LOGGING_CATEGORY(lcClientServices)  // ql.client.services: binding and version requests
