// The client's handler of browser events, for the main browser and the popups opened from it.
//
// It keeps every browser alive from creation to close and reports on the browser that sits in a
// window (one with a parent window) with signals: its creation, the address to show, the
// navigation state and the loads that ended with their page shown. A popup has no parent window
// and reports nothing; its window shows its page's title. Links that would open a new tab stay in
// the browser that asked for it; scripts that open a window with features get a top-level popup
// window. Either only with the member's gesture, one per gesture (BrowserPage): a window asked for
// without one is blocked and reported (popupBlocked), as browsers do. A failed load of the main
// frame shows the client's own error page; a frame inside a page that fails shows the runtime's
// error page for frames (an empty box would hide that anything failed). A proxy that asks for a
// password is answered by the proxy login (qlclient::ProxyLogin).
//
// The address: after every load that ends (successful or failed) the main frame's committed
// address is reported, also when it did not change (a redirect back to the page shown). While a
// load that LoadURL asked for is pending, the address changes of the page are not reported, so
// the address box keeps the text typed.
#pragma once

#include "client/browser/proxy_login.h"
#include "client/client_messages.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QUrl;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWidget;

namespace qlclient {
class BrowserView;
}  // namespace qlclient

class SimpleHandler : public QObject {
    Q_OBJECT
public:
    explicit SimpleHandler(QWebEngineProfile* profile, QObject* parent = nullptr);
    // Closes the popups that are still open.
    ~SimpleHandler() override;

    // Creates a browser as a child window of `parent` that starts loading `url` from the event
    // loop (after the window has been shown); browserCreated reports it at once.
    qlclient::BrowserView* CreateBrowser(QWidget* parent, const QString& url);

    // Every browser created through this handler and not yet closed, in creation order.
    std::vector<qlclient::BrowserView*> Browsers() const;

    // What the browsers give a proxy that asks for a password.
    qlclient::ProxyLogin& ProxyLogin() { return m_proxyLogin; }

signals:
    // The browser of a window was created.
    void browserCreated(qlclient::BrowserView* browser);
    // The address the browser of a window shows now (BrowserView::DisplayAddress).
    void addressChanged(const QString& url);
    // The browser of a window started or ended a load, or its history changed: the main frame's
    // URL at that moment and the navigation state.
    void navStateChanged(const QString& url, const NavState& state);
    // A load of the main frame of a window's browser ended with its page shown at `url`: a page
    // that loaded, an HTTP error page, or the error page of a failed load. A load that was stopped
    // or turned into a download, and the failure itself (reported while the page being left is
    // still the main frame's), do not count.
    void pageLoaded(const QString& url);
    // A page asked for a window to `url` without the member's gesture (or a second one for one
    // gesture); it was not opened.
    void popupBlocked(const QUrl& url);

private:
    qlclient::BrowserView* NewBrowser(QWidget* parent);

    void OnAfterCreated(qlclient::BrowserView* browser);
    void OnBeforeClose(QObject* browser);
    void OnAddressChange(qlclient::BrowserView* browser);
    void OnLoadingChanged(qlclient::BrowserView* browser, const QWebEngineLoadingInfo& info);
    void OnLoadingStateChange(qlclient::BrowserView* browser);
    void OnHistoryChange(qlclient::BrowserView* browser);
    // Shows the error page in place of a failed load; false when the failure keeps the page as it
    // is (stopped, a download, an HTTP error page).
    bool OnLoadError(qlclient::BrowserView* browser, const QWebEngineLoadingInfo& info);
    void OnBeforePopup(qlclient::BrowserView* browser, QWebEngineNewWindowRequest& request);
    // A window the browser's page asked for was not opened.
    void OnPopupBlocked(qlclient::BrowserView* browser, const QUrl& url);

    // The window the browser reports to; null for a popup.
    static QWidget* ParentWindowOf(const qlclient::BrowserView* browser);

    QWebEngineProfile* m_profile;
    qlclient::ProxyLogin m_proxyLogin;
    int m_popupsBlocked = 0;  // windows blocked in this run
    // Held as QObject: a browser being destroyed is compared while it is no BrowserView any
    // more.
    std::vector<QPointer<QObject>> m_browsers;
};
