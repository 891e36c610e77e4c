#include "client/client_log.h"

// Debug messages are off unless QL_LOG=debug (common/log).
Q_LOGGING_CATEGORY(lcClientApp, "ql.client.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcClientBrowser, "ql.client.browser", QtInfoMsg)
Q_LOGGING_CATEGORY(lcClientServices, "ql.client.services", QtInfoMsg)
