// What the client's parts hand each other: the application messages of the site services, the
// toolbar's command codes, the browser's navigation state and the binding operations.
//
// On the window's thread the parts talk by signals (client/README.md has the list): the toolbar's
// requests, the browser's creation, address and navigation state. Application messages
// (platform::AppMessage, posted to SiteServices) remain where an answer must come after the call
// that asked for it has returned: the worker threads' results, and the session identifier that
// the cookie visitor finds (the query stays "busy" until that answer is handled).
//
// | message            | payload (wParam)                       | lParam          | posted by |
// |--------------------|----------------------------------------|-----------------|--------------------|
// | WM_BROWSER_TEXT    | QString: the session identifier        | TEXT_SESSION_ID | the cookie
// visitor | | WM_BIND_RESULT     | std::string answer; none: read failed  | 0               | a
// binding worker   | | WM_VERSION_RESULT  | std::u16string packed answer; none     | 0 | the
// version worker |
//
// The message owns its payload; handlers never free anything themselves. The numbers WM_APP+100
// (browser state), +101 (browser created) and +103 (toolbar command) are signals now and unused.
#pragma once

#include "common/platform/app_message.h"

#include <QString>

#include <cstdint>

enum ClientMessage : int {
    WM_BROWSER_TEXT = platform::kAppMessageBase + 102,  // 0x8066
    WM_BIND_RESULT = platform::kAppMessageBase + 104,
    WM_VERSION_RESULT = platform::kAppMessageBase + 105,  // 0x8069
};

// Kinds of WM_BROWSER_TEXT (kind 0, the address, is SimpleHandler::addressChanged now).
enum BrowserTextKind : int {
    TEXT_SESSION_ID = 1,
};

// Toolbar command codes, carried out by CQLClientDlg::OnToolbarCommand; any other code is
// ignored.
enum ToolbarCommand : int {
    CMD_NAVIGATE = 0,
    CMD_STOP = 1,
    CMD_BIND = 2,
    CMD_RELOAD = 3,
    CMD_BACK = 4,
    CMD_FORWARD = 5,
    CMD_HOME_PRIMARY = 6,
    CMD_HOME_SECONDARY = 7,
};

// The navigation state of the browser: each flag 0 or 1.
struct NavState {
    std::uint8_t isLoading = 0;
    std::uint8_t canGoBack = 0;
    std::uint8_t canGoForward = 0;
};

// The operations of the binding service.
inline const QString kOperationState = QStringLiteral("HW_STATE");
inline const QString kOperationBind = QStringLiteral("HW_INFO");
