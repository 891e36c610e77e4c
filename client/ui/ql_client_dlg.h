// The client's main window: the toolbar across the top 50 pixels, the find bar under it while it
// is open, the notice bar while it has something to say, the browser below.
//
// It puts the client's parts together and connects them, all on the window's thread:
// - the browser's commands are actions (client/ui/browser_actions.h) that act on the browser the
//   handler reported; their keys are the window's keys, the toolbar's buttons and the browser's
//   context menu trigger them, the navigation state enables them;
// - the toolbar's requests: an address typed (loaded into the browser), the bind button (the
//   session-cookie query for binding);
// - SimpleHandler's signals: the browser's creation, the address (to the toolbar), the
//   navigation state (to the actions), the pages loaded (to the session-cookie query) and the
//   windows it blocked (to the notice bar); a proxy that asks for a password asks the member
//   (ProxyLoginDialog) when the proxy address carries none;
// - the browser's own: its zoom level (to the toolbar) and the mouse's history buttons (to the
//   actions);
// - the downloads (DownloadManager): their summary to the toolbar's indicator (which cancels
//   them), failures to a message box, the question about a download nobody clicked for to a
//   message box, the downloads it blocked to the notice bar;
// - the site services (SiteServices, owned by the window) ask for message boxes, the bind
//   button's look and the end of the client with their signals.
//
// Enter and Escape never close the window. The window opens where it was when the client last
// ran (client/ui/window_placement.h) and saves its place when the user moved, resized or
// maximised it.
#pragma once

#include "client/browser/download_manager.h"
#include "client/client_messages.h"
#include "client/ui/window_placement.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class CToolBarDialog;
class QVBoxLayout;
class QWebEngineProfile;
class SimpleHandler;

namespace qlclient {
class BrowserActions;
class BrowserView;
class FindBar;
class NoticeBar;
class SiteServices;
}  // namespace qlclient

class CQLClientDlg : public QDialog {
    Q_OBJECT
public:
    // A main window whose browser uses `profile` (the runtime's one profile).
    explicit CQLClientDlg(QWebEngineProfile* profile, QWidget* parent = nullptr);
    ~CQLClientDlg() override;

    // Initialises the window once (OnInitDialog) and shows it without a modal loop. False when the
    // client cannot run (the user was told why): the window is not shown.
    bool Create();
    // Initialises and shows the window and runs its modal loop until it closes; returns at once
    // when the client cannot run.
    int DoModal();

    // Minimum size of the window, frame included.
    static constexpr int kMinOuterWidth = 800;
    static constexpr int kMinOuterHeight = 460;
    // Height of the toolbar strip.
    static constexpr int kToolBarHeight = 50;

    // The toolbar; null before OnInitDialog.
    CToolBarDialog* ToolBar() const { return m_toolBar; }
    // The find bar; null before OnInitDialog.
    qlclient::FindBar* FindBar() const { return m_findBar; }
    // The notice bar; null before OnInitDialog.
    qlclient::NoticeBar* NoticeBar() const { return m_noticeBar; }
    // The browser's commands (made with the window).
    qlclient::BrowserActions& Actions() const { return *m_actions; }
    // The downloads of the browser's profile.
    qlclient::DownloadManager& Downloads() const { return *m_downloads; }
    // The browser once SimpleHandler reported it; null before.
    qlclient::BrowserView* Browser() const;
    // The browser's handler; null before OnInitDialog.
    SimpleHandler* Handler() const { return m_handler.get(); }
    // The site services (made with the window, started by OnInitDialog).
    qlclient::SiteServices& Services() const { return *m_services; }
    // The main frame's current URL; empty without a browser.
    QString MainFrameUrl() const;
    // The runtime's profile the browser uses (its cookie store included).
    QWebEngineProfile* Profile() const { return m_profile; }

    // Loads an address as typed into the browser, which then takes the keys (the toolbar's
    // enter button and the Enter key in its address box). Dropped while there is no browser.
    void Navigate(const QString& address);
    // Asks the binding service to bind this computer, for the page shown (the toolbar's bind
    // button). Dropped while there is no browser.
    void Bind();

    // Opens the find bar (Ctrl+F) with the focus in its text.
    void OpenFindBar();
    // Full screen on (F11), or back to the state before.
    void ToggleFullScreen();

    // Shows a message box with an OK button, owned by this window, and waits until it is closed.
    void MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon);

protected:
    // Builds the window in its fixed order; false when the client cannot run (the user was told
    // why).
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
    // The browser's answer to a find request, shown by the find bar.
    void Find(const QString& text, bool backward);

    // Places the window as it was saved (or at its first-start size) before it is first shown.
    void RestorePlacement();
    // Saves the window's place when it differs from the place it started with.
    void SavePlacement();

    // The browser of this window was created: it fills the space below the toolbar.
    void OnBrowserCreated(qlclient::BrowserView* browser);
    // Builds the machine identity; when it comes back empty, tells the user and returns false.
    bool BuildIdentity();
    // Keeps the minimum outer size (frame included) at 800 x 460.
    void UpdateMinimumSize();
    // Points the profile's persistent storage (the cookies) at "./Cookies", after removing the
    // site data an earlier run left there (client/browser/site_data.h).
    void SetCookieStorage();
    // Tells on the notice bar what was kept from the page shown.
    void ShowBlocked();

    QIcon m_icon;
    QWebEngineProfile* m_profile;
    QVBoxLayout* m_layout;                       // toolbar, find bar, browser; owned by Qt
    qlclient::BrowserActions* m_actions;         // owned by Qt
    CToolBarDialog* m_toolBar = nullptr;         // child strip, created in OnInitDialog
    qlclient::FindBar* m_findBar = nullptr;      // child strip, created in OnInitDialog
    qlclient::NoticeBar* m_noticeBar = nullptr;  // child strip, created in OnInitDialog
    int m_blockedPopups = 0;  // windows blocked since the notice bar last showed a new page
    QString m_blockedSite;    // the site whose downloads were blocked last, and how often
    int m_blockedDownloads = 0;
    QString m_noticeAddress;  // the address shown when the notice bar was last filled
    QPointer<qlclient::BrowserView> m_browser;  // set when the handler reports it
    std::unique_ptr<qlclient::SiteServices> m_services;
    std::unique_ptr<SimpleHandler> m_handler;  // owns the popups; the browser is a child
    std::unique_ptr<qlclient::DownloadManager> m_downloads;
    bool m_initialized = false;
    bool m_started = false;      // OnInitDialog succeeded: the window runs
    bool m_startedWell = false;  // the shown window showed its first page (start_health.h)
    bool m_maximizedBeforeFullScreen = false;
    std::optional<qlclient::WindowPlacement> m_startPlacement;  // the place the window opened with
    QTimer m_placementTimer;                                    // saves a while after the last move
};
