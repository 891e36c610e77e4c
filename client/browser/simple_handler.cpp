#include "client/browser/simple_handler.h"

#include "client/browser/browser_view.h"
#include "client/client_log.h"

#include <QAction>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWidget>

#include <algorithm>

namespace {

// Chromium's code of a load that was cancelled (stopped, or turned into a download).
constexpr int kErrAborted = -3;

// Size of a popup window whose script asked for no size.
constexpr QSize kDefaultPopupSize(800, 600);

}  // namespace

SimpleHandler::SimpleHandler(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), m_profile(profile) {}

SimpleHandler::~SimpleHandler() {
    // Browsers with a parent window go with it; popups belong to the handler. The list is taken
    // first: each deletion reports the close back to OnBeforeClose.
    const std::vector<CBrowserView*> browsers = Browsers();
    m_browsers.clear();
    for (CBrowserView* browser : browsers) {
        if (browser->parentWidget() == nullptr) {
            delete browser;
        }
    }
}

CBrowserView* SimpleHandler::CreateBrowser(QWidget* parent, const QString& url) {
    CBrowserView* browser = NewBrowser(parent);
    browser->show();
    OnAfterCreated(browser);
    browser->LoadURL(url);
    return browser;
}

std::vector<CBrowserView*> SimpleHandler::Browsers() const {
    std::vector<CBrowserView*> browsers;
    for (const QPointer<QObject>& entry : m_browsers) {
        if (auto* browser = qobject_cast<CBrowserView*>(entry.data())) {
            browsers.push_back(browser);
        }
    }
    return browsers;
}

CBrowserView* SimpleHandler::NewBrowser(QWidget* parent) {
    auto* browser = new CBrowserView(m_profile, parent);
    CBrowserPage* page = browser->Page();
    // Failed loads show the client's own page instead of the browser's.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

    connect(browser, &QObject::destroyed, this, &SimpleHandler::OnBeforeClose);
    connect(page, &QWebEnginePage::urlChanged, this,
            [this, browser](const QUrl& url) { OnAddressChange(browser, url); });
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
    // A script that closes its window: the browser's top-level window closes.
    connect(page, &QWebEnginePage::windowCloseRequested, browser,
            [browser] { browser->window()->close(); });
    return browser;
}

QWidget* SimpleHandler::ParentWindowOf(const CBrowserView* browser) {
    return browser->parentWidget();
}

void SimpleHandler::OnAfterCreated(CBrowserView* browser) {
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

void SimpleHandler::OnAddressChange(CBrowserView* browser, const QUrl& url) {
    if (ParentWindowOf(browser) != nullptr) {
        emit addressChanged(url.toString());
    }
}

void SimpleHandler::OnLoadingChanged(CBrowserView* browser, const QWebEngineLoadingInfo& info) {
    browser->SetLoading(info.status() == QWebEngineLoadingInfo::LoadStartedStatus);
    OnLoadingStateChange(browser);
    // A stopped load ends with the "aborted" error, which OnLoadError lets pass.
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
        OnLoadError(browser, info);
    }
}

void SimpleHandler::OnLoadingStateChange(CBrowserView* browser) {
    if (ParentWindowOf(browser) == nullptr) {
        return;
    }
    NavState state;
    state.isLoading = browser->IsLoading() ? 1 : 0;
    state.canGoBack = browser->CanGoBack() ? 1 : 0;
    state.canGoForward = browser->CanGoForward() ? 1 : 0;
    emit navStateChanged(browser->MainFrameUrl(), state);
}

void SimpleHandler::OnHistoryChange(CBrowserView* browser) {
    // The history also changes without a load of the main frame (an anchor, a script); the
    // toolbar then learns the new back and forward state. During a load the end of the load
    // reports it.
    if (!browser->IsLoading()) {
        OnLoadingStateChange(browser);
    }
}

void SimpleHandler::OnLoadError(CBrowserView* browser, const QWebEngineLoadingInfo& info) {
    // HTTP answers with an error status are pages of their own and shown as they are.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain ||
        info.errorCode() == kErrAborted) {
        return;
    }
    qCInfo(lcClientBrowser).noquote()
        << "load failed:" << info.url().toString() << info.errorString() << info.errorCode();
    browser->Page()->setHtml(
        ErrorPageHtml(info.url().toString(), info.errorString(), info.errorCode()), info.url());
}

void SimpleHandler::OnBeforePopup(CBrowserView* browser, QWebEngineNewWindowRequest& request) {
    // The page source opens in a window of its own: shown in place it would replace the page's
    // own history entry, and back could not return to the page.
    const bool source = request.requestedUrl().scheme() == QStringLiteral("view-source");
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
    CBrowserView* popup = NewBrowser(nullptr);
    popup->setAttribute(Qt::WA_DeleteOnClose, true);
    request.openIn(popup->Page());
    const QRect geometry = request.requestedGeometry();
    popup->resize(geometry.isValid() && !geometry.isEmpty() ? geometry.size() : kDefaultPopupSize);
    if (geometry.isValid() && (geometry.x() != 0 || geometry.y() != 0)) {
        popup->move(geometry.topLeft());
    }
    popup->show();
    OnAfterCreated(popup);
}

QString SimpleHandler::ErrorPageHtml(const QString& failedUrl, const QString& errorText,
                                     int errorCode) {
    return QStringLiteral("<html><body bgcolor=\"white\"><h2>Failed to load URL ") +
           failedUrl.toHtmlEscaped() + QStringLiteral(" with error ") + errorText.toHtmlEscaped() +
           QStringLiteral(" (") + QString::number(errorCode) +
           QStringLiteral(").</h2></body></html>");
}
