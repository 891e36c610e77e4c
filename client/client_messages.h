// The application messages of the client's main window and what they carry.
//
// Every message is a platform::AppMessage: the message number below, an owned payload (wParam)
// and an integer (lParam). The handler never frees anything itself: the message owns its payload.
//
// | message              | payload (wParam)                 | lParam              | sent how |
// |----------------------|----------------------------------|---------------------|----------|
// | WM_BROWSER_STATE     | BrowserState (URL and NavState)  | 0                   | sent     |
// | WM_BROWSER_CREATED   | BrowserRef (the browser)         | 0                   | posted   |
// | WM_BROWSER_TEXT      | QString (address or session id)  | BrowserTextKind     | posted   |
// | WM_TOOLBAR_COMMAND   | QString for CMD_NAVIGATE, else - | ToolbarCommand code | posted   |
// | WM_BIND_RESULT       | std::string answer, - when failed| 0                   | posted   |
// | WM_VERSION_RESULT    | std::u16string packed answer, -  | 0                   | posted   |
#pragma once

#include "common/platform/app_message.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class CBrowserView;

enum ClientMessage : int {
    WM_BROWSER_STATE = platform::kAppMessageBase + 100,  // 0x8064
    WM_BROWSER_CREATED = platform::kAppMessageBase + 101,
    WM_BROWSER_TEXT = platform::kAppMessageBase + 102,
    WM_TOOLBAR_COMMAND = platform::kAppMessageBase + 103,
    WM_BIND_RESULT = platform::kAppMessageBase + 104,
    WM_VERSION_RESULT = platform::kAppMessageBase + 105,  // 0x8069
};

// Command codes of WM_TOOLBAR_COMMAND; any other code is ignored.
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

// Kinds of WM_BROWSER_TEXT.
enum BrowserTextKind : int {
    TEXT_ADDRESS = 0,
    TEXT_SESSION_ID = 1,
};

// The navigation state of the browser: each flag 0 or 1.
struct NavState {
    std::uint8_t isLoading = 0;
    std::uint8_t canGoBack = 0;
    std::uint8_t canGoForward = 0;
};

// Payload of WM_BROWSER_STATE.
struct BrowserState {
    QString url;  // the main frame's URL at that moment
    NavState state;
};

// Payload of WM_BROWSER_CREATED: the browser, which its handler keeps alive; null once it is gone.
using BrowserRef = QPointer<CBrowserView>;

// The operations of the binding service.
inline const QString kOperationState = QStringLiteral("HW_STATE");
inline const QString kOperationBind = QStringLiteral("HW_INFO");
