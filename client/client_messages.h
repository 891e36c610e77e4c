// What the client's parts hand each other: the application messages of the site services, the
// browser's navigation state, the downloads' summary and the binding operations.
//
// On the window's thread the parts talk by signals and actions (client/README.md has the list):
// the browser's commands, the toolbar's requests, the browser's creation, address and navigation
// state. Application messages (platform::AppMessage, posted to SiteServices) remain where an
// answer must come after the call that asked for it has returned: the worker threads' results,
// and the session identifier that the cookie visitor finds (the query stays "busy" until that
// answer is handled).
//
// | message           | payload (wParam)                                  | lParam          |
// |-------------------|---------------------------------------------------|-----------------|
// | WM_BROWSER_TEXT   | QString: the session identifier (cookie visitor)  | TEXT_SESSION_ID |
// | WM_BIND_RESULT    | std::string answer; none: the read failed         | 0               |
// | WM_VERSION_RESULT | CUpdate: the release offered; none: no usable one | 0               |
//
// The message owns its payload; handlers never free anything themselves. The numbers WM_APP+100
// (browser state), +101 (browser created) and +103 (toolbar command) are signals and actions now
// and unused.
#pragma once

#include "common/platform/app_message.h"

#include <QString>

#include <cstdint>
#include <vector>

enum ClientMessage : int {
    WM_BROWSER_TEXT = platform::kAppMessageBase + 102,  // 0x8066
    WM_BIND_RESULT = platform::kAppMessageBase + 104,
    WM_VERSION_RESULT = platform::kAppMessageBase + 105,  // 0x8069
};

// Kinds of WM_BROWSER_TEXT (kind 0, the address, is SimpleHandler::addressChanged now).
enum BrowserTextKind : int {
    TEXT_SESSION_ID = 1,
};

// The navigation state of the browser: each flag 0 or 1.
struct NavState {
    std::uint8_t isLoading = 0;
    std::uint8_t canGoBack = 0;
    std::uint8_t canGoForward = 0;
};

namespace qlclient {

// A download under way.
struct RunningDownload {
    quint32 id = 0;  // the browser's id of it (DownloadManager::Cancel)
    QString fileName;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;  // 0 while its size is unknown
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
    qint64 receivedBytes = 0;              // of the running downloads
    qint64 totalBytes = 0;                 // of the running downloads; 0 while a size is unknown
    QString fileName;                      // the file of the download started or ended last
    QString folder;                        // where downloads go
    QString failure;                       // why the last download failed (State::Failed)
    std::vector<RunningDownload> running;  // the downloads under way, oldest first
};

// The operations of the binding service.
inline const QString kOperationState = QStringLiteral("HW_STATE");
inline const QString kOperationBind = QStringLiteral("HW_INFO");

}  // namespace qlclient
