// The client's handler of browser events, for the main browser and the popups opened from it.
//
// It keeps every browser alive from creation to close and reports to the window the browser sits
// in (its parent window) with application messages: the browser's creation, address changes and
// the navigation state. A popup has no parent window and reports nothing. Links that would open a
// new tab stay in the browser that asked for it; scripts that open a window with features get a
// top-level popup window. A failed load shows the client's own error page.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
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

    // Creates a browser as a child window of `parent` at `rect` and starts loading `url`. The
    // parent learns of it through WM_BROWSER_CREATED.
    CBrowserView* CreateBrowser(QWidget* parent, const QRect& rect, const QString& url);

    // Every browser created through this handler and not yet closed, in creation order.
    std::vector<CBrowserView*> Browsers() const;

    // The page shown in place of one that failed to load.
    static QString ErrorPageHtml(const QString& failedUrl, const QString& errorText, int errorCode);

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
    // The browsers, held as QObjects: a browser reports its close from QWidget's destructor, when
    // it is no longer a CBrowserView, and is found in the list by its address alone.
    std::vector<QPointer<QObject>> m_browsers;
};
