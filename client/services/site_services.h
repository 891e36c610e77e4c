// The client's site services as one object: the machine identity, the session-cookie query, the
// client identifier and session cookies, the binding requests with their answers, and the version
// check with its hand-off to the updater.
//
// SiteServices owns the services' state (URL holder, cookie mirror and visitor, identity, busy
// flag, pending operation, local version). Its worker threads and the cookie visitor answer it
// with application messages posted to Target() (WM_BIND_RESULT, WM_VERSION_RESULT,
// WM_BROWSER_TEXT with TEXT_SESSION_ID). What it needs of the window it asks for with signals: a
// message box, the bind button's look, closing the client. The window calls its members in the
// order of its start and when the browser's loads end or the bind button is pressed; tests drive
// it directly.
#pragma once

#include "client/client_messages.h"
#include "client/services/client_binding.h"
#include "client/services/machine_identity.h"
#include "common/platform/app_message.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class CGetCefCookie;
class CUpdate;
class QWebEngineProfile;

namespace qlclient {

class CookieMirror;

class SiteServices : public QObject {
    Q_OBJECT
public:
    // Services for a browser that uses `profile` (its cookie store; may be null: no browser).
    explicit SiteServices(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~SiteServices() override;

    // Where the browser's main frame URL is read when a binding request starts (the site shown
    // then decides where the request goes). Without a source the URL is empty: no request.
    void SetMainFrameUrlSource(std::function<QString()> source);
    // Where the machine identity comes from; the system's by default.
    void SetIdentitySources(IdentitySources sources);

    // --- Start-up, in the window's order -------------------------------------------------------
    // Reads the local data file; when it was read, keeps its version and starts the version
    // worker (which posts WM_VERSION_RESULT). Without the file no check runs in this run.
    void StartVersionCheck();
    // Makes the cookie mirror of the profile's store (reading the cookies kept in
    // "./Cookies/Cookies", so it must run before the browser opens them) and the cookie visitor.
    void CreateCookieVisitor();
    // Builds the machine identity; false when it came back empty.
    bool BuildIdentity();
    // Puts the client identifier cookie of `identity` for `bareHost` into the browser's and the
    // client's own cookie store.
    void SetClientIdCookie(const std::u16string& identity, const QString& bareHost);

    // --- Binding -------------------------------------------------------------------------------
    // Looks up the member's session cookie for the site of `url`, for the binding `operation`.
    // Dropped while an earlier query is under way; the answer comes back as WM_BROWSER_TEXT
    // (TEXT_SESSION_ID). A query that finds no session cookie is over at once.
    void QuerySessionCookie(const QString& url, const QString& operation);
    // The session identifier found: starts the binding request for the pending operation, then
    // ends the query (the busy flag clears).
    void OnSessionId(const QString& sessionId);
    // Sets the cookies for the site shown now and starts a binding worker for `operation`.
    void StartBindingRequest(const QString& sessionId, const QString& operation);
    // Handles the binding service's answer (WM_BIND_RESULT): the bind button's look first, then
    // the message box of the answer, if any.
    void OnBindResult(platform::AppMessage& message);

    // --- Version check -------------------------------------------------------------------------
    // Handles the release the version service offers (WM_VERSION_RESULT): another version starts
    // the updater; a forced one also asks to close the client.
    void OnVersionResult(platform::AppMessage& message);

    // --- State ---------------------------------------------------------------------------------
    const std::u16string& Identity() const { return m_identity; }
    const QString& PendingOperation() const { return m_pendingOperation; }
    bool CookieQueryBusy() const { return m_cookieQueryBusy; }
    // A handle for worker threads to post to these services; stale once they are gone.
    platform::MessageTarget Target() const { return m_target.Target(); }

signals:
    // A message box with an OK button and no icon, owned by the window.
    void messageBoxRequested(const QString& text, const QString& caption);
    // The bind button's bound look (true) or not-bound look.
    void boundLookChanged(bool bound);
    // A forced update started the updater: the client ends.
    void closeRequested();
    // A binding worker was started for `operation`.
    void bindingRequestStarted(const QString& operation);
    // A binding answer (WM_BIND_RESULT) was handled, whatever it said.
    void bindAnswerHandled();
    // The version answer (WM_VERSION_RESULT) was handled, whatever it said.
    void versionAnswerHandled();

protected:
    void customEvent(QEvent* event) override;

private:
    void ApplyBindAnswer(const std::string* bytes);
    void ApplyVersionAnswer(const CUpdate* offered);

    QWebEngineProfile* m_profile;
    std::function<QString()> m_mainFrameUrl;
    IdentitySources m_identitySources = SystemIdentitySources();
    std::u16string m_identity;                       // built at start
    QString m_localVersion;                          // version recorded in the local data file
    QString m_pendingOperation = kOperationState;    // operation of the next session id answer
    bool m_cookieQueryBusy = false;                  // a session-cookie query is under way
    CUrl m_url;                                      // the binding request's address
    QPointer<CookieMirror> m_cookieMirror;           // the browser's cookies, mirrored
    std::unique_ptr<CGetCefCookie> m_cookieVisitor;  // finds the session cookie
    platform::MessageTargetOwner m_target{this};
};

}  // namespace qlclient
