// The browser runtime of the client: Qt WebEngine with the client's fixed settings.
//
// Before the application object exists, PrepareEnvironment sets what the runtime reads when it
// starts: no sandbox (so the client also runs as root), no logging, the plug-in switches, and the
// proxy of the standard proxy environment (http_proxy, https_proxy, no_proxy), which Chromium
// would otherwise take from the desktop's settings instead. Initialize then starts the runtime
// with the client's one profile, whose HTTP cache lives in memory only; the main window points
// its persistent storage (the cookies) at "./Cookies". Shutdown releases the profile once the
// main window and its browsers are gone; the runtime itself ends with the application object.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

class QWebEngineProfile;

class SimpleApp {
public:
    SimpleApp();
    ~SimpleApp();
    SimpleApp(const SimpleApp&) = delete;
    SimpleApp& operator=(const SimpleApp&) = delete;

    // Appends the client's switches to a Chromium command line: the two plug-in switches, in
    // this order, and the runtime's logging turned off.
    static void OnBeforeCommandLineProcessing(QStringList& commandLine);

    // Chromium switches that route requests as the proxy environment says: "--proxy-server" for
    // http_proxy / https_proxy and "--proxy-bypass-list" for no_proxy. Empty when no proxy is
    // set, or when no_proxy is "*".
    static QStringList ProxySwitches(const QProcessEnvironment& environment);

    // Sets the runtime's environment; call before the application object is created. Switches
    // already given in QTWEBENGINE_CHROMIUM_FLAGS stay in front; a proxy given there is kept.
    static void PrepareEnvironment();

    // Starts the runtime; call after the application object exists.
    void Initialize();

    // The client's profile (cookies, cache); null before Initialize and after Shutdown.
    QWebEngineProfile* Profile() const { return m_profile.get(); }

    // Releases the profile; every page must be gone.
    void Shutdown();

private:
    std::unique_ptr<QWebEngineProfile> m_profile;
};
