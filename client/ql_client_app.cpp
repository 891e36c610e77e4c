#include "client/ql_client_app.h"

#include "client/browser/simple_app.h"
#include "client/browser/site_data.h"
#include "client/browser/termination_signals.h"
#include "client/client_log.h"
#include "client/ui/ql_client_dlg.h"
#include "common/product/product.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QWidget>

#include <thread>

namespace {

// Loads the font database (the system's font configuration and its caches). The main window's
// first widgets need it; loaded on a helper thread while the runtime starts, it is ready by then.
// The font database may be used from any thread.
void LoadFontDatabase() {
    QFontDatabase::families();
    QFontMetrics(QFont()).height();
}

// The application, the runtime and the main window, from start to the window's end.
void RunWindow(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QLClient"));
    // The menu entry's id: a Wayland desktop matches the window to the entry by it (on X11 the
    // entry's StartupWMClass names the window class, "QLClient", the application name).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(product::kDesktopId));
    PrepareProgramLook(app);

    // The runtime starts before the main window.
    std::thread fonts(LoadFontDatabase);
    SimpleApp runtime;
    runtime.Initialize();
    fonts.join();
    CSkinManager::GetInstance()->SetProfile(SkinProfile::Client);

    // Asked to end by the system: the window closes as if the member closed it, a question or
    // message on top of it first.
    CQLClientDlg* window = nullptr;
    bool endRequested = false;
    const qlclient::TerminationSignals endRequests([&window, &endRequested] {
        endRequested = true;
        if (window == nullptr) {
            return;
        }
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (modal == window || !modal->close()) {
                break;
            }
        }
        window->done(0);
    });
    {
        // The main window and its browser live in this scope; the modal result is not used.
        CQLClientDlg dialog(runtime.Profile());
        if (!endRequested) {
            window = &dialog;
            dialog.DoModal();
            window = nullptr;
        }
    }
    // The window is gone and the client is ending: a request to end now lets it finish.
    qlclient::IgnoreTerminationSignals();

    // The window and every browser are gone: release the profile; the runtime ends with the
    // application object.
    runtime.Shutdown();
}

}  // namespace

int CQLClientApp::Run(int argc, char** argv) {
    // The runtime's environment first: it is read when the runtime starts.
    SimpleApp::PrepareEnvironment();
    RunWindow(argc, argv);
    // The runtime has ended with its threads: what it wrote is complete, and only the cookies
    // stay.
    if (const platform::Status kept = qlclient::KeepOnlyCookies(program_folder::kCookieFolder);
        !kept) {
        qCWarning(lcClientApp).noquote()
            << "the browser's site data could not be removed:" << kept.Error().Text().c_str();
    }
    return 0;
}
