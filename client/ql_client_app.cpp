#include "client/ql_client_app.h"

#include "client/browser/simple_app.h"
#include "client/ui/ql_client_dlg.h"
#include "common/product/product.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>

#include <thread>

namespace {

// Loads the font database (the system's font configuration and its caches). The main window's
// first widgets need it; loaded on a helper thread while the runtime starts, it is ready by then.
// The font database may be used from any thread.
void LoadFontDatabase() {
    QFontDatabase::families();
    QFontMetrics(QFont()).height();
}

}  // namespace

int CQLClientApp::Run(int argc, char** argv) {
    // The runtime's environment first: it is read when the runtime starts.
    SimpleApp::PrepareEnvironment();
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

    {
        // The main window and its browser live in this scope; the modal result is not used.
        CQLClientDlg dialog(runtime.Profile());
        dialog.DoModal();
    }

    // The window and every browser are gone: release the profile; the runtime ends with the
    // application object.
    runtime.Shutdown();
    return 0;
}
