// The client's handler of browser events, for the main browser and the popups opened from it.
//
// It keeps every browser alive from creation to close and reports on the browser that sits in a
// window (one with a parent window) with signals: its creation, address changes and the
// navigation state. A popup has no parent window and reports nothing. Links that would open a
// new tab stay in the browser that asked for it; scripts that open a window with features get a
// top-level popup window. A failed load shows the client's own error page.
#pragma once

#include "client/client_messages.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class CBrowserView;
class QUrl;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWidget;

class SimpleHandler : public QObject {
    Q_OBJECT
public:
    explicit SimpleHandler(QWebEngineProfile* profile, QObject* parent = nullptr);
    // Closes the popups that are still open.
    ~SimpleHandler() override;

    // Creates a browser as a child window of `parent` and starts loading `url`; browserCreated
    // reports it before the load starts.
    CBrowserView* CreateBrowser(QWidget* parent, const QString& url);

    // Every browser created through this handler and not yet closed, in creation order.
    std::vector<CBrowserView*> Browsers() const;

    // The page shown in place of one that failed to load.
    static QString ErrorPageHtml(const QString& failedUrl, const QString& errorText, int errorCode);

signals:
    // The browser of a window was created.
    void browserCreated(CBrowserView* browser);
    // The browser of a window shows a new address (of any of its frames).
    void addressChanged(const QString& url);
    // The browser of a window started or ended a load, or its history changed: the main frame's
    // URL at that moment and the navigation state.
    void navStateChanged(const QString& url, const NavState& state);

private:
    CBrowserView* NewBrowser(QWidget* parent);

    void OnAfterCreated(CBrowserView* browser);
    void OnBeforeClose(QObject* browser);
    void OnAddressChange(CBrowserView* browser, const QUrl& url);
    void OnLoadingChanged(CBrowserView* browser, const QWebEngineLoadingInfo& info);
    void OnLoadingStateChange(CBrowserView* browser);
    void OnHistoryChange(CBrowserView* browser);
    void OnLoadError(CBrowserView* browser, const QWebEngineLoadingInfo& info);
    void OnBeforePopup(CBrowserView* browser, QWebEngineNewWindowRequest& request);

    // The window the browser reports to; null for a popup.
    static QWidget* ParentWindowOf(const CBrowserView* browser);

    QWebEngineProfile* m_profile;
    // Held as QObject: a browser being destroyed is compared while it is no CBrowserView any
    // more.
    std::vector<QPointer<QObject>> m_browsers;
};
