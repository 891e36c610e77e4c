/*
 * Carries a binding request from cookie to answer and a version check from local file to updater.
 * QuerySessionCookie starts the visitor, whose message reaches OnSessionId through customEvent;
 * StartBindingRequest then sets the cookies and starts a worker, and the worker's message ends in
 * ApplyBindAnswer. The version path is shorter: StartVersionCheck starts its worker and
 * ApplyVersionAnswer decides on the release that comes back. CreateCookieVisitor must have run
 * before a cookie query can do anything. The busy flag and the pending operation tie a query to
 * its answer.
 */
#include "client/services/site_services.h"
#include "common/program_folder/bad_version.h"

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

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <QWebEngineProfile>

namespace qlclient {

SiteServices::SiteServices(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), m_profile(profile) {}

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

// Posted events are delivered in the thread this object lives in, so the handlers can change the
// members without a lock although the workers run in threads of their own.
void SiteServices::customEvent(QEvent* event) {
    auto* message = dynamic_cast<platform::AppMessage*>(event);
    if (message == nullptr) {
        QObject::customEvent(event);
        return;
    }
    switch (message->Message()) {
        case WM_BROWSER_TEXT:
            // A browser text of another kind, or one without a string payload, is dropped here and
            // does not reach the base class.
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
    // ApplyVersionAnswer compares the offered release with this copy, so it has to be set before
    // an answer is handled.
    m_localVersion = QString::fromStdU16String(dataFile.updata);
    StartVersionWorker(Target());
}

void SiteServices::CreateCookieVisitor() {
    // The path is made absolute now, so a later change of the current folder does not move it. The
    // mirror may come out null; QuerySessionCookie tests for that.
    m_cookieMirror = CookieMirror::Of(m_profile ? m_profile->cookieStore() : nullptr,
                                      QDir::current().absoluteFilePath(kBrowserCookieFile));
    m_cookieVisitor = std::make_unique<CGetCefCookie>(Target());
}

bool SiteServices::BuildIdentity() {
    // Cleared first, so that the result speaks of this build and not of an earlier one.
    m_identity.clear();
    BuildMachineIdentity(m_identity, m_identitySources);
    if (m_identity.empty()) {
        qCWarning(lcClientApp) << "the machine identity came back empty";
    }
    return !m_identity.empty();
}

// The leading :: is needed: inside the class the member of the same name hides the free function,
// and the call with three arguments would not compile.
void SiteServices::SetClientIdCookie(const std::u16string& identity, const QString& bareHost) {
    ::SetClientIdCookie(m_profile ? m_profile->cookieStore() : nullptr, identity, bareHost);
}

// --- Binding ------------------------------------------------------------------------------------

void SiteServices::QuerySessionCookie(const QString& url, const QString& operation) {
    if (m_cookieQueryBusy) {
        return;  // a query is under way: this one is dropped with its operation
    }
    // Stored after the busy test, so a dropped call cannot change the operation of the query under
    // way. It is stored even when the address belongs to no site.
    m_pendingOperation = operation;
    const SiteProfile* site = SiteOfUrl(url);
    if (site == nullptr || !m_cookieMirror || !m_cookieVisitor) {
        return;
    }
    // When a cookie is found the flag stays set until OnSessionId clears it; the early returns
    // above leave it clear, so the next call may try again.
    m_cookieQueryBusy = true;
    const bool found = m_cookieMirror->VisitUrlCookies(QUrl(CookieUrlOf(site->bareHost)),
                                                       /*includeHttpOnly=*/true, *m_cookieVisitor);
    if (!found) {
        // No session cookie (no member logged in): no answer will come, so the next page load
        // may ask again.
        m_cookieQueryBusy = false;
    }
}

void SiteServices::OnSessionId(const QString& sessionId) {
    // The copy keeps the argument independent of the member while signals are emitted. The flag is
    // cleared last, so a slot of bindingRequestStarted that asks for another query at once is
    // still turned away.
    StartBindingRequest(sessionId, QString(m_pendingOperation));
    m_cookieQueryBusy = false;
}

void SiteServices::StartBindingRequest(const QString& sessionId, const QString& operation) {
    std::u16string identity;
    // Built anew for each request; m_identity is not read here, so BuildIdentity need not have
    // run.
    BuildMachineIdentity(identity, m_identitySources);

    // The site shown now, which may differ from the one the cookie query started for.
    const SiteProfile* site = SiteOfUrl(m_mainFrameUrl ? m_mainFrameUrl() : QString());
    // Leaves before a cookie is set or a worker started, and without a signal.
    if (site == nullptr) {
        return;
    }
    // Both cookies are set under the bare host, while the request below goes to the www host.
    SetClientIdCookie(identity, site->bareHost);
    SetSessionCookie(site->bareHost, sessionId);
    m_url.SetBindingUrl(site->wwwHost, operation, identity);

    // The worker gets the address of its own request: a later request that replaces the holder's
    // address before this worker ran cannot change what this one sends.
    if (StartBindingWorker(Target(), m_url.Get())) {
        // Emitted only when a worker runs: without this signal no bindAnswerHandled is to be
        // expected for the request.
        emit bindingRequestStarted(operation);
    }
}

// The early returns of ApplyBindAnswer leave only that helper, so bindAnswerHandled follows in
// those cases too. If a directly connected slot runs the message box modally, the signal waits
// until the box is closed.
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
    // An empty text marks an answer that has no message box; its look, if it has one, was already
    // reported above.
    if (*row->message != '\0') {
        emit messageBoxRequested(QCoreApplication::translate("BindingAnswer", row->message),
                                 BindingCaption());
    }
}

// --- Version check ------------------------------------------------------------------------------

void SiteServices::OnVersionResult(platform::AppMessage& message) {
    ApplyVersionAnswer(message.Payload<CUpdate>());
    emit versionAnswerHandled();
}

void SiteServices::ApplyVersionAnswer(const CUpdate* offered) {
    // Tested before the action is chosen, so a release that was rolled back is passed over even
    // when it is marked as forced.
    if (offered != nullptr && program_folder::IsBadVersion(offered->num)) {
        qCInfo(lcClientApp).noquote()
            << "the portal offers version" << QString::fromStdU16String(offered->num)
            << "which was rolled back here: not offered again";
        return;
    }
    // With "1.9" installed, an offered "1.10" is newer because 10 is compared with 9 as a number;
    // with force "1" it gives ForceUpdate. A null release gives None.
    const VersionAction action = VersionActionOf(offered, m_localVersion);
    if (action == VersionAction::None) {
        return;
    }
    qCInfo(lcClientApp) << "the portal offers another version: starting the updater"
                        << (action == VersionAction::ForceUpdate ? "(forced)" : "");
    if (const platform::Status started = platform::StartDetached(kUpdaterCommand); !started) {
        qCWarning(lcClientApp).noquote() << "the updater could not be started:"
                                         << QString::fromStdString(started.Error().Text());
    }
    if (action == VersionAction::ForceUpdate) {
        emit closeRequested();
    }
}

}  // namespace qlclient
