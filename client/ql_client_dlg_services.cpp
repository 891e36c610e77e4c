// The main window's connections to the site services. Without the services the client browses
// the portal as it is: no version check, no identity, no binding.
#include "client/ql_client_dlg.h"

void CQLClientDlg::StartVersionCheck() {}

void CQLClientDlg::CreateCookieVisitor() {}

void CQLClientDlg::BuildIdentityOrExit() {}

void CQLClientDlg::SetClientIdCookie(const std::u16string& /*identity*/,
                                     const QString& /*bareHost*/) {}

void CQLClientDlg::CreateBindingContext() {}

void CQLClientDlg::QuerySessionCookie(const QString& /*url*/, const QString& /*operation*/) {}

void CQLClientDlg::StartBindingRequest(const QString& /*sessionId*/, const QString& /*operation*/) {
}

void CQLClientDlg::OnBindResult(platform::AppMessage& /*message*/) {}

void CQLClientDlg::OnVersionResult(platform::AppMessage& /*message*/) {}
