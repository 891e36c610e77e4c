// The client's main window: the toolbar across the top 50 pixels, the browser below it.
//
// It is the meeting point of everything in the client: the browser's handler, the toolbar and the
// worker threads of the site services reach it only through the application messages of
// client_messages.h, and every handler runs on the window's thread. It alone holds the browser.
//
// The site services (machine identity, binding, session cookies, version check) plug in through
// the virtual members in the "Site services" section; they are defined in
// ql_client_dlg_services.cpp.
#pragma once

#include "client/services/client_binding.h"
#include "client/client_messages.h"
#include "client/services/machine_identity.h"
#include "common/platform/app_message.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

class CBrowserView;
class CGetCefCookie;
class CToolBarDialog;
class CookieMirror;
class QWebEngineProfile;
class SimpleHandler;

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
    // The browser once WM_BROWSER_CREATED arrived; null before.
    CBrowserView* Browser() const;
    SimpleHandler* Handler() const { return m_pHandler.get(); }
    // The main frame's current URL; empty without a browser.
    QString MainFrameUrl() const;
    // The runtime's profile the browser uses (its cookie store included).
    QWebEngineProfile* Profile() const { return m_pProfile; }
    // A handle for worker threads to post messages to this window.
    platform::MessageTarget Target() const { return m_target.Target(); }

    // The URL holder: the binding request's address, written on the window's thread and copied
    // under its lock. Its random generator is seeded once, when the holder is made.
    class CUrl : public CUrlParam {
    public:
        // Seeded with the seconds (0-59) of the local time.
        CUrl();
        explicit CUrl(std::uint32_t seed) : m_random(seed) {}

        std::string Get() const override;
        // Draws a random number from 0 to 10^16 - 1 and writes the binding request's address.
        void SetBindingUrl(const QString& wwwHost, const QString& operation,
                           const std::u16string& identity);

    private:
        mutable std::mutex m_cs;
        std::string m_strUrl;
        std::mt19937 m_random;
    };

protected:
    // Builds the window in its fixed order; returns true.
    virtual bool OnInitDialog();

    // --- Site services ------------------------------------------------------------------------
    // Reads the local data file; when it was read, records its version in m_strLocalVersion and
    // starts the version worker (which posts WM_VERSION_RESULT).
    virtual void StartVersionCheck();
    // Creates the cookie visitor that answers QuerySessionCookie.
    virtual void CreateCookieVisitor();
    // Builds the machine identity into m_strIdentity; when it comes back empty, tells the user
    // and ends the process.
    virtual void BuildIdentityOrExit();
    // Puts the client identifier cookie of `identity` for `bareHost` into the browser's and the
    // client's own cookie store.
    virtual void SetClientIdCookie(const std::u16string& identity, const QString& bareHost);
    // Prepares what the binding workers share (called once the browser was requested).
    virtual void CreateBindingContext();
    // Looks up the member's session cookie for the site of `url`; the answer comes back as
    // WM_BROWSER_TEXT of kind TEXT_SESSION_ID, for the binding `operation`.
    virtual void QuerySessionCookie(const QString& url, const QString& operation);
    // Starts the binding request for a session identifier and operation.
    virtual void StartBindingRequest(const QString& sessionId, const QString& operation);
    // Handles the binding service's answer (WM_BIND_RESULT).
    virtual void OnBindResult(platform::AppMessage& message);
    // Handles the version service's answer (WM_VERSION_RESULT).
    virtual void OnVersionResult(platform::AppMessage& message);
    // Shows a message box with an OK button, owned by this window (tests replace it).
    virtual void MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon);

    // --- Message handlers -----------------------------------------------------------------------
    void OnBrowserState(platform::AppMessage& message);
    void OnBrowserCreated(platform::AppMessage& message);
    void OnBrowserText(platform::AppMessage& message);
    void OnToolbarCommand(platform::AppMessage& message);
    void OnSize(int cx, int cy);

    bool event(QEvent* event) override;
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QIcon m_hIcon;
    QPointer<QWidget> m_hBrowserWnd;             // the browser's window, once known
    std::unique_ptr<CToolBarDialog> m_pToolBar;  // child strip, created in OnInitDialog
    QPointer<CBrowserView> m_browser;            // set by WM_BROWSER_CREATED
    bool m_bBrowserRequested = false;
    QString m_strPendingOperation = kOperationState;  // operation of the next session id answer
    bool m_bCookieQueryBusy = false;
    QString m_strLocalVersion;     // version recorded in the local data file
    std::u16string m_strIdentity;  // machine identity built at start

    // Where the machine identity comes from (tests put fixed values here).
    IdentitySources m_identitySources = SystemIdentitySources();
    CUrl m_url;                                          // the binding request's address
    QPointer<CookieMirror> m_pCookieManager;             // the browser's cookies, mirrored
    std::shared_ptr<CGetCefCookie> m_pCookieVisitor;     // finds the session cookie
    std::shared_ptr<CBindingContext> m_pBindingContext;  // shared by the binding workers

private:
    // Keeps the minimum outer size (frame included) at 800 x 460.
    void UpdateMinimumSize();
    // Points the profile's persistent storage (the cookies) at "./Cookies".
    void SetCookieStorage();

    QWebEngineProfile* m_pProfile;
    std::unique_ptr<SimpleHandler> m_pHandler;  // owns the popups; the browser is a child
    bool m_bInitialized = false;
    platform::MessageTargetOwner m_target{this};
};
