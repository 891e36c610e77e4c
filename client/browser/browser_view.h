// The browser: a Qt WebEngine view and its page, as the client uses them.
//
// BrowserView adds to the view what the client's browser does on its own: loading an address as
// the user typed it (an address that cannot be loaded shows the error page with the text typed),
// reporting the main frame's URL, the address to show and the history state, the zoom level
// remembered per site (client/browser/site_zoom.h; Ctrl+wheel zooms too), the mouse's back and
// forward buttons, showing the client's context menu (client/browser/context_menu.h) and printing.
// Everything the main window learns about the browser comes through SimpleHandler's signals and
// the view's own (zoomChanged, historyButtonPressed).
#pragma once

#include "client/browser/context_menu.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

class QMenu;
class QPrinter;
class QWebEngineProfile;

namespace qlclient {

// The page: page scripts' console output is not shown.
//
// Windows: the runtime opens none without a gesture of the member (a page's script gets null from
// window.open); windowBlocked reports each one it refused.
//
// The member's gestures: each click or key the member gives the page, and each address the
// member loads into it (typed, a home button), lets the page have one download and open one
// window without further asking. What the page does on its own (a script, a timer, a page that
// loads itself again) has none: its windows are blocked and its downloads asked about. A page
// that has loaded keeps no gesture from before.
class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserPage(QWebEngineProfile* profile, QObject* parent);

    // The member acted on the page.
    void NoteMemberGesture();
    // Takes the gesture's download / window; false when there is none left.
    bool TakeDownloadGesture();
    bool TakePopupGesture();
    // A page has loaded: gestures given to the one before it are gone.
    void ForgetGestures();

signals:
    // The runtime refused a window the page asked for without the member's gesture.
    void windowBlocked(const QUrl& url);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceId) override;

private:
    bool m_downloadGesture = false;
    bool m_popupGesture = false;
};

class BrowserView : public QWebEngineView {
    Q_OBJECT
public:
    // A browser on `profile`: a child window of `parent`, or a top-level window without one.
    BrowserView(QWebEngineProfile* profile, QWidget* parent);
    ~BrowserView() override;

    BrowserPage* Page() const { return m_page; }

    // What the context menu's "后退", "前进" and "打印" trigger: by default the page's own back
    // and forward and the view's printing; a window gives its browser its commands instead.
    void SetContextMenuActions(const ContextMenuActions& actions) { m_menuActions = actions; }

    // Loads an address that the member asked for into the main frame as typed
    // (client/browser/typed_address.h): blanks around it are dropped and an address without a
    // scheme is an http address. Text that names nothing loadable shows the error page with the
    // text typed. The member's gesture goes with it (BrowserPage).
    void LoadURL(const QString& address);
    // Loads the start page from the event loop (as LoadURL, without a gesture), unless another
    // address was loaded before then.
    void LoadFirst(const QString& address);

    QString MainFrameUrl() const;
    // What the address box shows for the page: the main frame's URL, or the text typed when it
    // could not be loaded.
    QString DisplayAddress() const;
    bool CanGoBack() const;
    bool CanGoForward() const;

    // Whether a load of the main frame is under way, and whether it is the load LoadURL asked
    // for (from LoadURL until the end of the first load that starts after it). SimpleHandler
    // keeps both from the page's loading reports.
    bool IsLoading() const { return m_loading; }
    bool RequestedLoadPending() const { return m_requestedLoad != RequestedLoad::None; }
    // A load of the main frame of `url` started / a load ended.
    void OnLoadStarted(const QUrl& url);
    void OnLoadEnded();

    // The zoom level in percent; Zoom* move it by one step (or back to 100 %) and remember it for
    // the site shown.
    int ZoomPercent() const { return m_zoomPercent; }
    void ZoomIn();
    void ZoomOut();
    void ResetZoom();

    // The context menu shown last, while it is open.
    QMenu* OpenContextMenu() const;

    // Asks for a printer and prints the page.
    void Print();

signals:
    // The zoom level changed: by the user, or because a site with another level is shown.
    void zoomChanged(int percent);
    // The mouse's back (QWebEnginePage::Back) or forward (Forward) button was pressed over the
    // page.
    void historyButtonPressed(QWebEnginePage::WebAction action);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class RequestedLoad { None, Requested, Started };

    void Load(const QString& address);
    void ShowUnloadable(const QString& typed, const QString& errorText, int errorCode);
    // Shows the level remembered for the host of `url` when the host changed.
    void ApplySiteZoom(const QUrl& url);
    void SetZoom(int percent, bool remember);

    BrowserPage* m_page;  // owned as a child
    bool m_loading = false;
    RequestedLoad m_requestedLoad = RequestedLoad::None;
    QString m_unloadable;  // the text typed whose error page is about to load
    // The error pages of text typed that could not be loaded (each is an entry of the history):
    // the page's URL (a data: URL of its HTML) and the text typed that the box shows for it.
    QHash<QString, QString> m_typedOfErrorPage;
    QString m_zoomHost;  // host whose level is applied
    int m_zoomPercent = 100;
    QPointer<QMenu> m_contextMenu;
    std::unique_ptr<QPrinter> m_printer;  // lives until printing has finished
    ContextMenuActions m_menuActions;
};

}  // namespace qlclient
