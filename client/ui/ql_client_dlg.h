// The client's main window: the toolbar across the top 50 pixels, the find bar under it while it
// is open, the browser below.
//
// It puts the client's parts together and connects them, all on the window's thread:
// - the toolbar's request signals and the window's keys go to OnToolbarCommand, the one place
//   commands act on the browser (it alone holds the browser);
// - SimpleHandler's signals: the browser's creation, the address (to the toolbar), the
//   navigation state (to the toolbar) and the pages loaded (to the session-cookie query);
// - the browser's own: its zoom level (to the toolbar) and the mouse's history buttons;
// - the downloads (CDownloadManager): their summary to the toolbar's indicator, failures to a
//   message box;
// - the site services (SiteServices, owned by the window) ask for message boxes, the bind
//   button's look and the end of the client with their signals.
// The members named after the site services below are one-line forwards to Services().
//
// Keys (as in every browser; Enter and Escape never close the window):
//   F5, Ctrl+R reload; Ctrl+F5, Shift+F5 reload bypassing the cache; Escape stops a load (in the
//   address box it also brings back the address shown); Alt+Left / Alt+Right and the mouse's
//   back and forward buttons go back and forward; Ctrl+L, F6 put the focus into the address box
//   with its text selected; Ctrl+P prints; F11 switches full screen on and off; Ctrl+F finds in
//   the page; Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+wheel zoom.
//
// The window opens where it was when the client last ran (client/ui/window_placement.h) and
// saves its place when the user moved, resized or maximised it.
#pragma once

#include "client/client_messages.h"
#include "client/services/client_binding.h"
#include "client/ui/window_placement.h"
#include "common/platform/app_message.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

class CBrowserView;
class CDownloadManager;
class CFindBar;
class CToolBarDialog;
class QAction;
class QVBoxLayout;
class QWebEngineProfile;
class SimpleHandler;
class SiteServices;

class CQLClientDlg : public QDialog {
    Q_OBJECT
public:
    // A main window whose browser uses `profile` (the runtime's one profile).
    explicit CQLClientDlg(QWebEngineProfile* profile, QWidget* parent = nullptr);
    ~CQLClientDlg() override;

    // Initialises the window once (OnInitDialog) and shows it without a modal loop.
    void Create();
    // Initialises and shows the window and runs its modal loop until it closes.
    int DoModal();

    // Minimum size of the window, frame included.
    static constexpr int kMinOuterWidth = 800;
    static constexpr int kMinOuterHeight = 460;
    // Height of the toolbar strip.
    static constexpr int kToolBarHeight = 50;

    CToolBarDialog* ToolBar() const { return m_pToolBar.get(); }
    // The find bar; null before OnInitDialog.
    CFindBar* FindBar() const { return m_pFindBar; }
    // The downloads of the browser's profile.
    CDownloadManager& Downloads() const { return *m_pDownloads; }
    // The browser once SimpleHandler reported it; null before.
    CBrowserView* Browser() const;
    // The browser's handler; null before OnInitDialog.
    SimpleHandler* Handler() const { return m_pHandler.get(); }
    // The site services (made with the window, started by OnInitDialog).
    SiteServices& Services() const { return *m_pServices; }
    // The main frame's current URL; empty without a browser.
    QString MainFrameUrl() const;
    // The runtime's profile the browser uses (its cookie store included).
    QWebEngineProfile* Profile() const { return m_pProfile; }

    // Carries out a command on the browser: load `text` (CMD_NAVIGATE) or a home page, stop,
    // reload (also bypassing the cache), back, forward, print, zoom, or ask to bind (CMD_BIND).
    // Dropped while there is no browser; an unknown code is ignored.
    void OnToolbarCommand(int code, const QString& text = QString());

    // Opens the find bar (Ctrl+F) with the focus in its text.
    void OpenFindBar();
    // Full screen on (F11), or back to the state before.
    void ToggleFullScreen();

    // Shows a message box with an OK button, owned by this window, and waits until it is closed.
    void MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon);

    // --- Site services (forwards to Services()) -------------------------------------------------
    using CUrl = ::CUrl;  // the binding request's address holder
    void QuerySessionCookie(const QString& url, const QString& operation);
    void StartBindingRequest(const QString& sessionId, const QString& operation);
    void SetClientIdCookie(const std::u16string& identity, const QString& bareHost);
    void OnBindResult(platform::AppMessage& message);
    void OnVersionResult(platform::AppMessage& message);

protected:
    // Builds the window in its fixed order; returns true.
    bool OnInitDialog();

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ConnectServices();
    void ConnectToolBar();
    void ConnectHandler();
    void ConnectFindBar();
    void ConnectDownloads();
    // The window's keys (see above), as actions of the window.
    void InstallKeys();
    // Escape while a load is under way: closes the find bar when it has the focus, else stops
    // the load (and brings back the address shown when the address box has the focus).
    void OnEscapeWhileLoading();
    // The browser's answer to a find request, shown by the find bar.
    void Find(const QString& text, bool backward);

    // Places the window as it was saved (or at its first-start size) before it is first shown.
    void RestorePlacement();
    // Saves the window's place when it differs from the place it started with.
    void SavePlacement();

    // The browser of this window was created: it fills the space below the toolbar.
    void OnBrowserCreated(CBrowserView* browser);
    // The browser's navigation state: the toolbar's look, and when a load has ended the
    // session-cookie query for the binding state.
    void OnBrowserState(const QString& url, const NavState& state);
    // Builds the machine identity; when it comes back empty, tells the user and ends the process.
    void BuildIdentityOrExit();
    // Keeps the minimum outer size (frame included) at 800 x 460.
    void UpdateMinimumSize();
    // Points the profile's persistent storage (the cookies) at "./Cookies".
    void SetCookieStorage();

    QIcon m_hIcon;
    QWebEngineProfile* m_pProfile;
    QVBoxLayout* m_pLayout;                      // toolbar, find bar, browser; owned by Qt
    std::unique_ptr<CToolBarDialog> m_pToolBar;  // child strip, created in OnInitDialog
    CFindBar* m_pFindBar = nullptr;              // child strip, created in OnInitDialog
    QPointer<CBrowserView> m_browser;            // set when the handler reports it
    std::unique_ptr<SiteServices> m_pServices;
    std::unique_ptr<SimpleHandler> m_pHandler;  // owns the popups; the browser is a child
    std::unique_ptr<CDownloadManager> m_pDownloads;
    QAction* m_pEscapeKey = nullptr;  // Escape, enabled while a load is under way
    bool m_bInitialized = false;
    bool m_bMaximizedBeforeFullScreen = false;
    std::optional<WindowPlacement> m_startPlacement;  // the place the window opened with
    QTimer m_placementTimer;                          // saves a while after the last move
};
