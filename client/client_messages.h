// What the client's parts hand each other: the application messages of the site services, the
// command codes, the browser's navigation state, the downloads' summary and the binding
// operations.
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

// Command codes, carried out by CQLClientDlg::OnToolbarCommand; any other code is ignored. 0 to 7
// come from the toolbar's buttons, the rest from the window's keys.
enum ToolbarCommand : int {
    CMD_NAVIGATE = 0,
    CMD_STOP = 1,
    CMD_BIND = 2,
    CMD_RELOAD = 3,
    CMD_BACK = 4,
    CMD_FORWARD = 5,
    CMD_HOME_PRIMARY = 6,
    CMD_HOME_SECONDARY = 7,
    CMD_RELOAD_BYPASSING_CACHE = 8,  // Ctrl+F5, Shift+F5
    CMD_PRINT = 9,                   // Ctrl+P
    CMD_ZOOM_IN = 10,                // Ctrl+plus
    CMD_ZOOM_OUT = 11,               // Ctrl+minus
    CMD_ZOOM_RESET = 12,             // Ctrl+0
};

// The navigation state of the browser: each flag 0 or 1.
struct NavState {
    std::uint8_t isLoading = 0;
    std::uint8_t canGoBack = 0;
    std::uint8_t canGoForward = 0;
};

// The downloads of this run as the toolbar's download indicator shows them.
struct DownloadSummary {
    enum class State {
        None,        // nothing downloaded yet: the indicator is hidden
        InProgress,  // at least one download is running
        Done,        // the last download finished
        Failed,      // the last download failed
    };
    State state = State::None;
    qint64 receivedBytes = 0;  // of the running downloads
    qint64 totalBytes = 0;     // of the running downloads; 0 while a size is unknown
    QString fileName;          // the file of the download started or ended last
    QString folder;            // where downloads go
    QString failure;           // why the last download failed (State::Failed)
};

// The operations of the binding service.
inline const QString kOperationState = QStringLiteral("HW_STATE");
inline const QString kOperationBind = QStringLiteral("HW_INFO");
