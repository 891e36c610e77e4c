#include "client/browser/simple_handler.h"

#include "client/browser/browser_view.h"
#include "client/browser/error_page.h"
#include "client/client_log.h"

#include <QAction>
#include <QAuthenticator>
#include <QProcessEnvironment>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWidget>

#include <algorithm>

using qlclient::BrowserPage;
using qlclient::BrowserView;

namespace {

// Chromium's code of a load that was cancelled (stopped, or turned into a download).
constexpr int kErrAborted = -3;

// Size of a popup window whose script asked for no size.
constexpr QSize kDefaultPopupSize(800, 600);

}  // namespace

SimpleHandler::SimpleHandler(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), m_profile(profile), m_proxyLogin(QProcessEnvironment::systemEnvironment()) {}

SimpleHandler::~SimpleHandler() {
    // Browsers with a parent window go with it; popups belong to the handler. The list is taken
    // first: each deletion reports the close back to OnBeforeClose.
    const std::vector<BrowserView*> browsers = Browsers();
    m_browsers.clear();
    for (BrowserView* browser : browsers) {
        if (browser->parentWidget() == nullptr) {
            delete browser;
        }
    }
}

BrowserView* SimpleHandler::CreateBrowser(QWidget* parent, const QString& url) {
    BrowserView* browser = NewBrowser(parent);
    browser->show();
    OnAfterCreated(browser);
    // The first load starts from the event loop, once the window has been shown: the runtime
    // does its part of a load on this thread, and showing the window first brings the page to
    // the screen sooner. A load asked for before then takes its place.
    browser->LoadFirst(url);
    return browser;
}

std::vector<BrowserView*> SimpleHandler::Browsers() const {
    std::vector<BrowserView*> browsers;
    for (const QPointer<QObject>& entry : m_browsers) {
        if (auto* browser = qobject_cast<BrowserView*>(entry.data())) {
            browsers.push_back(browser);
        }
    }
    return browsers;
}

BrowserView* SimpleHandler::NewBrowser(QWidget* parent) {
    auto* browser = new BrowserView(m_profile, parent);
    BrowserPage* page = browser->Page();
    // A frame that fails shows the runtime's error page in its box. The main frame's failures
    // show the client's own page instead (OnLoadError), which replaces the runtime's.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);

    connect(browser, &QObject::destroyed, this, &SimpleHandler::OnBeforeClose);
    connect(page, &QWebEnginePage::urlChanged, this, [this, browser] { OnAddressChange(browser); });
    connect(
        page, &QWebEnginePage::loadingChanged, this,
        [this, browser](const QWebEngineLoadingInfo& info) { OnLoadingChanged(browser, info); });
    for (const QWebEnginePage::WebAction action : {QWebEnginePage::Back, QWebEnginePage::Forward}) {
        connect(page->action(action), &QAction::changed, this,
                [this, browser] { OnHistoryChange(browser); });
    }
    connect(
        page, &QWebEnginePage::newWindowRequested, this,
        [this, browser](QWebEngineNewWindowRequest& request) { OnBeforePopup(browser, request); });
    connect(page, &BrowserPage::windowBlocked, this,
            [this, browser](const QUrl& url) { OnPopupBlocked(browser, url); });
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl& url, QAuthenticator* authenticator, const QString& proxyHost) {
                m_proxyLogin.Answer(url, authenticator, proxyHost);
            });
    // A script that closes its window: the browser's top-level window closes.
    connect(page, &QWebEnginePage::windowCloseRequested, browser,
            [browser] { browser->window()->close(); });
    return browser;
}

QWidget* SimpleHandler::ParentWindowOf(const BrowserView* browser) {
    return browser->parentWidget();
}

void SimpleHandler::OnAfterCreated(BrowserView* browser) {
    m_browsers.emplace_back(browser);
    if (ParentWindowOf(browser) != nullptr) {
        emit browserCreated(browser);
    }
}

void SimpleHandler::OnBeforeClose(QObject* browser) {
    const auto it = std::find_if(
        m_browsers.begin(), m_browsers.end(),
        [browser](const QPointer<QObject>& entry) { return entry.isNull() || entry == browser; });
    if (it != m_browsers.end()) {
        m_browsers.erase(it);
    }
}

void SimpleHandler::OnAddressChange(BrowserView* browser) {
    // During a requested load the box keeps the text typed; the load's end reports the address.
    if (ParentWindowOf(browser) != nullptr && !browser->RequestedLoadPending()) {
        emit addressChanged(browser->DisplayAddress());
    }
}

void SimpleHandler::OnLoadingChanged(BrowserView* browser, const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_proxyLogin.OnPageLoadStarted();
        browser->OnLoadStarted(info.url());
        OnLoadingStateChange(browser);
        return;
    }
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        browser->Page()->ForgetGestures();
    }
    browser->OnLoadEnded();
    OnLoadingStateChange(browser);
    // A stopped load ends with the "aborted" error, which OnLoadError lets pass.
    const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus;
    if (failed && OnLoadError(browser, info)) {
        return;  // the error page's own load reports the address and the page
    }
    OnAddressChange(browser);
    const bool pageShown = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                           (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                            info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain);
    if (pageShown && ParentWindowOf(browser) != nullptr) {
        emit pageLoaded(browser->MainFrameUrl());
    }
}

void SimpleHandler::OnLoadingStateChange(BrowserView* browser) {
    if (ParentWindowOf(browser) == nullptr) {
        return;
    }
    NavState state;
    state.isLoading = browser->IsLoading() ? 1 : 0;
    state.canGoBack = browser->CanGoBack() ? 1 : 0;
    state.canGoForward = browser->CanGoForward() ? 1 : 0;
    emit navStateChanged(browser->MainFrameUrl(), state);
}

void SimpleHandler::OnHistoryChange(BrowserView* browser) {
    // The history also changes without a load of the main frame (an anchor, a script); the
    // toolbar then learns the new back and forward state. During a load the end of the load
    // reports it.
    if (!browser->IsLoading()) {
        OnLoadingStateChange(browser);
    }
}

bool SimpleHandler::OnLoadError(BrowserView* browser, const QWebEngineLoadingInfo& info) {
    // HTTP answers with an error status are pages of their own and shown as they are.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain ||
        info.errorCode() == kErrAborted) {
        return false;
    }
    qCInfo(lcClientBrowser).noquote()
        << "load failed:" << info.url().toString() << info.errorString() << info.errorCode();
    browser->Page()->setHtml(
        qlclient::ErrorPageHtml(info.url().toString(), info.errorString(), info.errorCode()),
        info.url());
    return true;
}

void SimpleHandler::OnPopupBlocked(BrowserView* browser, const QUrl& url) {
    // A page may ask without end: the log gets the first and every hundredth.
    if (++m_popupsBlocked == 1 || m_popupsBlocked % 100 == 0) {
        qCInfo(lcClientBrowser).noquote()
            << "window blocked:" << url.toString() << "asked for by" << browser->MainFrameUrl()
            << "(" << m_popupsBlocked << "blocked in this run )";
    }
    emit popupBlocked(url);
}

void SimpleHandler::OnBeforePopup(BrowserView* browser, QWebEngineNewWindowRequest& request) {
    // The page source opens in a window of its own: shown in place it would replace the page's
    // own history entry, and back could not return to the page.
    const bool source = request.requestedUrl().scheme() == QStringLiteral("view-source");
    // Only the member opens windows: one per click or key. The page source is the client's own
    // (its context menu).
    if (!source && !(request.isUserInitiated() && browser->Page()->TakePopupGesture())) {
        OnPopupBlocked(browser, request.requestedUrl());
        return;
    }
    switch (request.destination()) {
        case QWebEngineNewWindowRequest::InNewTab:
        case QWebEngineNewWindowRequest::InNewBackgroundTab:
            if (!source) {
                // A link that would open a new tab stays in this browser.
                browser->Page()->load(request.requestedUrl());
                return;
            }
            break;
        case QWebEngineNewWindowRequest::InNewWindow:
        case QWebEngineNewWindowRequest::InNewDialog:
            break;
    }
    BrowserView* popup = NewBrowser(nullptr);
    popup->setAttribute(Qt::WA_DeleteOnClose, true);
    // A popup's window shows its page's title (the main window keeps its caption); the mouse's
    // history buttons act on the popup itself.
    connect(popup->Page(), &QWebEnginePage::titleChanged, popup, &QWidget::setWindowTitle);
    connect(
        popup, &BrowserView::historyButtonPressed, popup->Page(),
        [page = popup->Page()](QWebEnginePage::WebAction action) { page->triggerAction(action); });
    request.openIn(popup->Page());
    const QRect geometry = request.requestedGeometry();
    popup->resize(geometry.isValid() && !geometry.isEmpty() ? geometry.size() : kDefaultPopupSize);
    if (geometry.isValid() && (geometry.x() != 0 || geometry.y() != 0)) {
        popup->move(geometry.topLeft());
    }
    popup->show();
    OnAfterCreated(popup);
}
