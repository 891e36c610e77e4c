// The browser runtime of the client: Qt WebEngine with the client's fixed settings.
//
// Before the application object exists, PrepareEnvironment sets what the runtime reads when it
// starts: no sandbox (so the client also runs as root), no logging, the plug-in switches, the
// program's language, and the proxy of the standard proxy environment (http_proxy, https_proxy,
// no_proxy), which Chromium would otherwise take from the desktop's settings instead. Initialize
// then chooses how the browser's pictures reach the window and starts the runtime with the
// client's one profile, whose HTTP cache lives in memory only; the main window points its
// persistent storage (the cookies) at "./Cookies". Shutdown releases the profile once the main
// window and its browsers are gone; the runtime itself ends with the application object.
//
// The browser's pictures: the runtime draws pages on the processor when there is no graphics
// card, and by default Qt then composes every frame of the window through an OpenGL that is
// emulated on the processor as well (Mesa's llvmpipe) — each repaint of the toolbar recomposes
// the whole window, which costs time at start, processor time while idle and memory. Where
// OpenGL turns out to be such a software renderer, the window is composed by Qt Quick's software
// renderer instead, as plain pictures; with a graphics card nothing changes. QT_QUICK_BACKEND
// or QSG_RHI_BACKEND set by the user are left to decide.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

class QWebEngineProfile;
enum class ProgramLanguage;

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

    // The Chromium switch that makes the runtime speak the program's language: its own pages
    // (a frame's error), form messages ("请填写此字段。"), navigator.language and the
    // Accept-Language of requests. Without it Chromium follows the system's locale, English under
    // "C", while the program speaks Chinese there.
    static QString LanguageSwitch(ProgramLanguage language);

    // Sets the runtime's environment; call before the application object is created. Switches
    // already given in QTWEBENGINE_CHROMIUM_FLAGS stay in front; a proxy or a language given
    // there is kept.
    static void PrepareEnvironment();

    // Starts the runtime; call after the application object exists.
    void Initialize();

    // Whether an OpenGL renderer name ("llvmpipe (LLVM 15.0.6, 256 bits)") names a renderer that
    // runs on the processor.
    static bool IsSoftwareRenderer(const QString& renderer);
    // The OpenGL renderer of the application's shared context; empty when there is none.
    static QString OpenGlRenderer();
    // Whether Initialize chose Qt Quick's software renderer for the browser's window.
    static bool ComposesInSoftware();

    // The client's profile (cookies, cache); null before Initialize and after Shutdown.
    QWebEngineProfile* Profile() const { return m_profile.get(); }

    // Releases the profile; every page must be gone.
    void Shutdown();

private:
    std::unique_ptr<QWebEngineProfile> m_profile;
};
