#include "client/services/site_services.h"

#include "client/client_log.h"
#include "client/services/cookie_file.h"
#include "client/services/cookie_mirror.h"
#include "client/services/get_cef_cookie.h"
#include "client/services/session_cookies.h"
#include "client/services/site_profile.h"
#include "client/services/version_check.h"
#include "common/json/data_file.h"
#include "common/platform/codepage.h"
#include "common/platform/process.h"

#include <QDir>
#include <QUrl>
#include <QWebEngineProfile>

SiteServices::SiteServices(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), m_pProfile(profile) {}

SiteServices::~SiteServices() {
    // Workers that answer from now on post into the void.
    m_target.Invalidate();
}

void SiteServices::SetMainFrameUrlSource(std::function<QString()> source) {
    m_mainFrameUrl = std::move(source);
}

void SiteServices::SetIdentitySources(IdentitySources sources) {
    m_identitySources = std::move(sources);
}

void SiteServices::customEvent(QEvent* event) {
    auto* message = dynamic_cast<platform::AppMessage*>(event);
    if (message == nullptr) {
        QObject::customEvent(event);
        return;
    }
    switch (message->Message()) {
        case WM_BROWSER_TEXT:
            if (const QString* sessionId = message->Payload<QString>();
                sessionId != nullptr && message->LParam() == TEXT_SESSION_ID) {
                OnSessionId(*sessionId);
            }
            break;
        case WM_BIND_RESULT:
            OnBindResult(*message);
            break;
        case WM_VERSION_RESULT:
            OnVersionResult(*message);
            break;
        default:
            QObject::customEvent(event);
    }
}

// --- Start-up -----------------------------------------------------------------------------------

void SiteServices::StartVersionCheck() {
    CDataFile& dataFile = GetDataFile();
    if (!dataFile.Load()) {
        // No local data file: no version check in this run.
        qCInfo(lcClientApp) << "no readable local data file: no version check in this run";
        return;
    }
    m_strLocalVersion = QString::fromStdU16String(dataFile.updata);
    StartVersionWorker(Target());
}

void SiteServices::CreateCookieVisitor() {
    m_pCookieManager = CookieMirror::Of(m_pProfile ? m_pProfile->cookieStore() : nullptr,
                                        QDir::current().absoluteFilePath(kBrowserCookieFile));
    m_pCookieVisitor = std::make_unique<CGetCefCookie>(Target());
}

bool SiteServices::BuildIdentity() {
    m_strIdentity.clear();
    BuildMachineIdentity(m_strIdentity, m_identitySources);
    if (m_strIdentity.empty()) {
        qCWarning(lcClientApp) << "the machine identity came back empty";
    }
    return !m_strIdentity.empty();
}

void SiteServices::SetClientIdCookie(const std::u16string& identity, const QString& bareHost) {
    ::SetClientIdCookie(m_pProfile ? m_pProfile->cookieStore() : nullptr, identity, bareHost);
}

void SiteServices::CreateBindingContext() {
    m_pBindingContext = std::make_unique<CBindingContext>();
    m_pBindingContext->pUrl = &m_url;
    m_pBindingContext->hWnd = Target();
}

// --- Binding ------------------------------------------------------------------------------------

void SiteServices::QuerySessionCookie(const QString& url, const QString& operation) {
    if (m_bCookieQueryBusy) {
        return;  // a query is under way: this one is dropped with its operation
    }
    m_strPendingOperation = operation;
    const SiteProfile* site = SiteOfUrl(url);
    if (site == nullptr || !m_pCookieManager || !m_pCookieVisitor) {
        return;
    }
    m_bCookieQueryBusy = true;
    const bool found =
        m_pCookieManager->VisitUrlCookies(QUrl(CookieUrlOf(site->bareHost)),
                                          /*includeHttpOnly=*/true, *m_pCookieVisitor);
    if (!found) {
        // No session cookie (no member logged in): no answer will come, so the next page load
        // may ask again.
        m_bCookieQueryBusy = false;
    }
}

void SiteServices::OnSessionId(const QString& sessionId) {
    StartBindingRequest(sessionId, QString(m_strPendingOperation));
    m_bCookieQueryBusy = false;
}

void SiteServices::StartBindingRequest(const QString& sessionId, const QString& operation) {
    if (!m_pBindingContext) {
        return;
    }
    std::u16string identity;
    BuildMachineIdentity(identity, m_identitySources);

    // The site shown now, which may differ from the one the cookie query started for.
    const SiteProfile* site = SiteOfUrl(m_mainFrameUrl ? m_mainFrameUrl() : QString());
    if (site == nullptr) {
        return;
    }
    SetClientIdCookie(identity, site->bareHost);
    SetSessionCookie(site->bareHost, sessionId);
    m_url.SetBindingUrl(site->wwwHost, operation, identity);

    // The worker gets the address of its own request: a later request that replaces the holder's
    // address before this worker ran cannot change what this one sends.
    if (StartBindingWorker(m_pBindingContext->hWnd, m_pBindingContext->pUrl->Get())) {
        emit bindingRequestStarted(operation);
    }
}

void SiteServices::OnBindResult(platform::AppMessage& message) {
    ApplyBindAnswer(message.Payload<std::string>());
    emit bindAnswerHandled();
}

void SiteServices::ApplyBindAnswer(const std::string* bytes) {
    if (bytes == nullptr) {
        return;  // reading the answer failed
    }
    std::u16string answer;
    if (!platform::AnsiToWide(*bytes, answer)) {
        return;  // not text: matches nothing
    }
    const BindingAnswer* row = FindBindingAnswer(answer);
    if (row == nullptr) {
        qCWarning(lcClientServices).noquote() << "binding service answered an unknown text:"
                                              << QString::fromStdU16String(answer).left(80);
        return;
    }
    // The button's look first, so that it shows while the message box is open.
    if (row->look != BindingAnswer::Look::Unchanged) {
        emit boundLookChanged(row->look == BindingAnswer::Look::Bound);
    }
    if (!row->message.empty()) {
        emit messageBoxRequested(QString::fromStdU16String(std::u16string(row->message)),
                                 kBindingCaption);
    }
}

// --- Version check ------------------------------------------------------------------------------

void SiteServices::OnVersionResult(platform::AppMessage& message) {
    ApplyVersionAnswer(message.Payload<std::u16string>());
    emit versionAnswerHandled();
}

void SiteServices::ApplyVersionAnswer(const std::u16string* packed) {
    if (packed == nullptr) {
        return;  // reading the answer failed
    }
    const VersionAction action = VersionActionOf(*packed, m_strLocalVersion);
    if (action == VersionAction::None) {
        return;
    }
    qCInfo(lcClientApp) << "the portal offers another version: starting the updater"
                        << (action == VersionAction::ForceUpdate ? "(forced)" : "");
    if (!platform::StartDetached(kUpdaterCommand)) {
        qCWarning(lcClientApp) << "the updater could not be started";
    }
    if (action == VersionAction::ForceUpdate) {
        emit closeRequested();
    }
}
