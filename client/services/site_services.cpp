// The main window's site services: the version check, the machine identity, the session-cookie
// query, the client identifier cookie and the binding requests with their answers.
#include "client/ui/ql_client_dlg.h"

#include "client/browser/browser_view.h"
#include "client/services/cookie_file.h"
#include "client/services/cookie_mirror.h"
#include "client/services/get_cef_cookie.h"
#include "client/resource.h"
#include "client/services/session_cookies.h"
#include "client/services/site_profile.h"
#include "client/ui/toolbar_dialog.h"
#include "client/services/version_check.h"
#include "common/json/data_file.h"
#include "common/platform/codepage.h"
#include "common/platform/process.h"

#include <QAbstractButton>
#include <QDir>
#include <QWebEngineProfile>

#include <cstdlib>
#include <ctime>

namespace {

// Told to the user when the computer cannot be identified; the client then ends.
const QString kIdentityFailedText = QStringLiteral("程序异常，请致电：400-61-73520(免费)");

// The seconds field (0-59) of the local time.
std::uint32_t SecondsOfLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return static_cast<std::uint32_t>(local.tm_sec);
}

}  // namespace

// --- URL holder ---------------------------------------------------------------------------------

CQLClientDlg::CUrl::CUrl() : m_random(SecondsOfLocalTime()) {}

std::string CQLClientDlg::CUrl::Get() const {
    const std::lock_guard lock(m_cs);
    return m_strUrl;
}

void CQLClientDlg::CUrl::SetBindingUrl(const QString& wwwHost, const QString& operation,
                                       const std::u16string& identity) {
    const std::lock_guard lock(m_cs);
    std::uniform_int_distribution<std::uint64_t> draw(0, kBindingRandomMax);
    m_strUrl = BindingUrl(wwwHost, operation, identity, draw(m_random));
}

// --- Version check ------------------------------------------------------------------------------

void CQLClientDlg::StartVersionCheck() {
    CDataFile& dataFile = GetDataFile();
    if (!dataFile.Load()) {
        return;  // no local data file: no version check in this run
    }
    m_strLocalVersion = QString::fromStdU16String(dataFile.updata);
    StartVersionWorker(Target());
}

void CQLClientDlg::OnVersionResult(platform::AppMessage& message) {
    const std::u16string* packed = message.Payload<std::u16string>();
    if (packed == nullptr) {
        return;  // reading the answer failed
    }
    const VersionAction action = VersionActionOf(*packed, m_strLocalVersion);
    if (action == VersionAction::None) {
        return;
    }
    platform::StartDetached(kUpdaterCommand);
    if (action == VersionAction::ForceUpdate) {
        done(0);  // ends the modal loop; the client shuts down
    }
}

// --- Machine identity and cookies ---------------------------------------------------------------

void CQLClientDlg::BuildIdentityOrExit() {
    m_strIdentity.clear();
    BuildMachineIdentity(m_strIdentity, m_identitySources);
    if (m_strIdentity.empty()) {
        MessageBox(kIdentityFailedText, LoadStringResource(AFX_IDS_APP_TITLE),
                   QMessageBox::Warning);
        std::_Exit(0);
    }
}

void CQLClientDlg::CreateCookieVisitor() {
    // The mirror is made before the browser's storage is placed in "./Cookies", so that it reads
    // the cookies kept there before the browser opens them.
    m_pCookieManager = CookieMirror::Of(Profile() ? Profile()->cookieStore() : nullptr,
                                        QDir::current().absoluteFilePath(kBrowserCookieFile));
    m_pCookieVisitor = std::make_shared<CGetCefCookie>(Target());
}

void CQLClientDlg::SetClientIdCookie(const std::u16string& identity, const QString& bareHost) {
    ::SetClientIdCookie(Profile() ? Profile()->cookieStore() : nullptr, identity, bareHost);
}

void CQLClientDlg::QuerySessionCookie(const QString& url, const QString& operation) {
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

// --- Binding ------------------------------------------------------------------------------------

void CQLClientDlg::CreateBindingContext() {
    m_pBindingContext = std::make_shared<CBindingContext>();
    m_pBindingContext->pUrl = &m_url;
    m_pBindingContext->hWnd = Target();
}

void CQLClientDlg::StartBindingRequest(const QString& sessionId, const QString& operation) {
    if (!m_pBindingContext) {
        return;
    }
    std::u16string identity;
    BuildMachineIdentity(identity, m_identitySources);

    // The site shown now, which may differ from the one the cookie query started for.
    const SiteProfile* site = SiteOfUrl(MainFrameUrl());
    if (site == nullptr) {
        return;
    }
    SetClientIdCookie(identity, site->bareHost);
    SetSessionCookie(site->bareHost, sessionId);
    m_url.SetBindingUrl(site->wwwHost, operation, identity);

    // The worker gets the address of its own request: a later request that replaces the holder's
    // address before this worker ran cannot change what this one sends.
    m_pBindingContext->lastWorker =
        StartBindingWorker(m_pBindingContext->hWnd, m_pBindingContext->pUrl->Get());
}

void CQLClientDlg::OnBindResult(platform::AppMessage& message) {
    const std::string* bytes = message.Payload<std::string>();
    if (bytes == nullptr) {
        return;  // reading the answer failed
    }
    std::u16string answer;
    if (!platform::AnsiToWide(*bytes, answer)) {
        return;  // not text: matches nothing
    }
    const BindingAnswer* row = FindBindingAnswer(answer);
    if (row == nullptr) {
        return;
    }
    // The button's look first, so that it shows while the message box is open.
    if (row->look != BindingAnswer::Look::Unchanged && m_pToolBar) {
        m_pToolBar->ShowBound(row->look == BindingAnswer::Look::Bound);
    }
    if (!row->message.empty()) {
        MessageBox(QString::fromStdU16String(std::u16string(row->message)), kBindingCaption,
                   QMessageBox::NoIcon);
    }
}

// --- Message boxes ------------------------------------------------------------------------------

void CQLClientDlg::MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
        ok->setText(QStringLiteral("确定"));
    }
    box.exec();
}
