/*
 * Sets up and drives the client inside test programs. RunBrowserTests prepares temporary folders,
 * starts the portal, puts its proxy into the environment and only then builds the browser runtime,
 * because the runtime depends on all of these. While the cases run, CurrentBrowserRun hands them
 * the shared portal and runtime. A case wraps a main window in RecordedClient, which collects
 * signals and answered message boxes for later checks. Cases that need a second process start it
 * with ChildEnvironment, either as the real client or as this same program entering LogInOnce.
 */
#include "tests/client/client_test_support.h"

#include "client/browser/browser_view.h"
#include "client/browser/simple_handler.h"
#include "client/services/site_services.h"
#include "client/ui/ql_client_dlg.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/ini.h"
#include "common/skin/skin_manager.h"
#include "tests/support/portal_process.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string_view>

namespace qltest {

namespace {

constexpr int kLoadWaitMs = 60000;

BrowserRun* g_currentRun = nullptr;

}  // namespace

// Valid only while RUN_ALL_TESTS is running: outside it the pointer is null and is dereferenced
// unchecked.
BrowserRun& CurrentBrowserRun() {
    return *g_currentRun;
}

bool UseUserFolders(const QString& folder) {
    const QString config = folder + QStringLiteral("/config");
    if (!QDir().mkpath(config)) {
        return false;
    }
    // Must come before SetDownloadFolder, which reads this variable to find the file it writes.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    return SetDownloadFolder(folder + QStringLiteral("/Downloads"));
}

bool SetDownloadFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        return false;
    }
    // Truncating makes a later call replace the earlier folder. The configuration folder must
    // already exist, since opening a file creates no directories.
    QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(folder) + "\"\n") > 0;
}

QString HttpUrl(const QString& host, const char* path) {
    return QStringLiteral("http://") + host + QString::fromUtf8(path);
}

MessageBoxAnswerer::MessageBoxAnswerer(std::function<void(const Box&)> onShown)
    : m_onShown(std::move(onShown)) {
    // A filter on the application object sees the events of all objects in its thread, so boxes
    // need no registration; the application object must already exist.
    QCoreApplication::instance()->installEventFilter(this);
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool MessageBoxAnswerer::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show) {
        // Recorded before the callback runs, which gets a reference into `boxes`; that reference
        // holds only until the vector next grows.
        boxes.push_back({box->text(), box->windowTitle(), box->icon()});
        if (m_onShown) {
            m_onShown(boxes.back());
        }
        // Pressed once the box runs its own loop.
        QTimer::singleShot(0, box, [box, answer = m_answer] {
            // The answer was copied after the callback ran, so SetAnswer called from the callback
            // still counts for this box, while a later call affects only the next one.
            if (QAbstractButton* chosen = box->button(answer)) {
                chosen->click();
            } else if (QAbstractButton* button = box->button(QMessageBox::Ok)) {
                button->click();
            } else {
                // Reached by a Yes/No box when the answer is still OK: neither button exists, and
                // rejecting keeps the box from blocking the test.
                box->reject();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

// Members are built in declaration order, so the answerer comes after `window` and goes before it;
// its callback can therefore use `window` whenever it runs.
RecordedClient::RecordedClient(QWebEngineProfile* profile)
    : window(profile), m_answerer([this](const MessageBoxAnswerer::Box& box) {
          // The toolbar is checked first because Control ends the program when a control is
          // missing; without a toolbar both button values are recorded as false.
          boxes.push_back({box.text, box.caption, box.icon, BoundLook(),
                           window.ToolBar() != nullptr &&
                               Control<CSkinButton>(*window.ToolBar(), "IDC_BIND").isEnabled()});
      }) {
    qlclient::SiteServices& services = window.Services();
    QObject::connect(&services, &qlclient::SiteServices::bindingRequestStarted,
                     [this](const QString& operation) { bindingStarted.push_back(operation); });
    QObject::connect(&services, &qlclient::SiteServices::bindAnswerHandled,
                     [this] { ++bindResults; });
    QObject::connect(&services, &qlclient::SiteServices::versionAnswerHandled,
                     [this] { ++versionResults; });
}

void RecordedClient::Create() {
    window.Create();
    FollowHandler();
}

void RecordedClient::FollowHandler() {
    // Without the flag a second call would connect again and record each load twice. With no
    // handler yet nothing is marked, so the call can be repeated later.
    if (m_followsHandler || window.Handler() == nullptr) {
        return;
    }
    m_followsHandler = true;
    QObject::connect(window.Handler(), &SimpleHandler::navStateChanged,
                     [this](const QString& url, const NavState& state) {
                         if (state.isLoading == 0) {
                             loadsEnded.push_back(url);
                         }
                     });
}

bool RecordedClient::BoundLook() const {
    return window.ToolBar() != nullptr &&
           Control<CSkinButton>(*window.ToolBar(), "IDC_BIND").m_bDisabledLook;
}

std::optional<int> SavedUrlType() {
    // Tells a missing file (nullopt) from one that lacks the key, for which -1 is passed as the
    // default. The path follows the current directory.
    if (!QFile::exists(QStringLiteral("NXconfig.ini"))) {
        return std::nullopt;
    }
    return platform::GetPrivateProfileInt(u"Setting", u"urlType", -1, "./NXconfig.ini");
}

BrowserRuntime::Environment::Environment() {
    SimpleApp::PrepareEnvironment();
    // Qt requires this attribute before the application object exists, which is why
    // `m_environment` is declared ahead of `m_app`.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

BrowserRuntime::BrowserRuntime(int& argc, char** argv) : m_app(argc, argv) {
    CSkinManager::GetInstance()->SetProfile(SkinProfile::Client);
    m_runtime.Initialize();
}

BrowserRuntime::~BrowserRuntime() {
    // The destructor body runs before any member is destroyed, so `m_app` still exists during the
    // shutdown.
    m_runtime.Shutdown();
}

int RunBrowserTests(int argc, char** argv, BrowserRun& run,
                    const std::function<bool()>& prepareFolder,
                    const std::function<QString(const PortalProcess&)>& proxyFor) {
    // Checked before any set-up: the child works in the folder it is given and uses the proxy
    // already in its environment.
    if (argc > 1 && std::string_view(argv[1]) == "--log-in-once") {
        return LogInOnce(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);

    // The program folder for the whole run.
    QTemporaryDir programFolder;
    if (!programFolder.isValid() || !QDir::setCurrent(programFolder.path())) {
        return 2;
    }
    // The user's folders (downloads among them) for the whole run, clients started by the tests
    // included: nothing lands in the real home folder.
    QTemporaryDir userFolders;
    if (!userFolders.isValid() || !UseUserFolders(userFolders.path())) {
        return 2;
    }
    // Runs with the program folder already current, so relative paths land there.
    if (prepareFolder && !prepareFolder()) {
        return 2;
    }
    PortalProcess portal;
    if (!portal.isRunning()) {
        std::fprintf(stderr, "the portal did not start: %s\n", qPrintable(portal.errorString()));
        return 2;
    }
    const QString proxy = proxyFor ? proxyFor(portal) : portal.proxyUrl();
    if (proxy.isEmpty()) {
        return 2;
    }
    // Set before the runtime is built, so that it starts with this proxy. Hosts under .invalid
    // bypass it.
    qputenv("http_proxy", proxy.toLatin1());
    qputenv("no_proxy", ".invalid");

    // Declared last, so it is destroyed first: the runtime shuts down while the portal object and
    // both folders still exist.
    BrowserRuntime runtime(argc, argv);
    run = {&portal, &runtime.Runtime()};
    g_currentRun = &run;
    const int result = RUN_ALL_TESTS();
    g_currentRun = nullptr;
    return result;
}

int LogInOnce(int argc, char** argv) {
    // Five arguments are the program, the flag, the folder, the address and the landing page.
    if (argc < 5 || !QDir::setCurrent(QString::fromLocal8Bit(argv[2]))) {
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[3]);
    const QString landing = QString::fromLocal8Bit(argv[4]);
    BrowserRuntime runtime(argc, argv);
    bool landed = false;
    {
        // The inner scope destroys the window before `runtime` shuts down, as web pages must not
        // outlive their profile.
        CQLClientDlg client(runtime.Profile());
        client.Create();
        if (RunEventsUntil([&] { return client.Browser() != nullptr; }, kLoadWaitMs)) {
            client.Browser()->LoadURL(url);
            // The landing address must match exactly and loading must have ended, so a redirect on
            // the way does not count. Each of the two waits has its own 60000 ms limit.
            landed = RunEventsUntil(
                [&] { return client.MainFrameUrl() == landing && !client.Browser()->IsLoading(); },
                kLoadWaitMs);
        }
    }
    return landed ? 0 : 1;
}

QProcessEnvironment ChildEnvironment(const PortalProcess& portal) {
    // Includes what this process set with qputenv, so children share the temporary user folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    // Replaces the value inherited from RunBrowserTests: children talk to the portal directly even
    // when `proxyFor` put another proxy in front of it.
    environment.insert(QStringLiteral("http_proxy"), portal.proxyUrl());
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral(".invalid"));
    return environment;
}

void StartClientProgram(QProcess& process, const QString& folder, const PortalProcess& portal) {
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(ChildEnvironment(portal));
    // Returns without waiting for the program to start; the caller follows it through `process`.
    process.start(QStringLiteral(QL_BINARY_DIR "/client/QLClient"), {});
}

void StartLogInOnce(QProcess& process, const QString& folder, const QString& url,
                    const QString& landing, const PortalProcess& portal) {
    process.setProcessEnvironment(ChildEnvironment(portal));
    // These become argv[1] to argv[4] of LogInOnce. No working directory is set here because the
    // child enters `folder` itself.
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--log-in-once"), folder, url, landing});
}

QVariant RunJavaScript(qlclient::BrowserView* browser, const QString& script, int timeoutMs) {
    // Shared with the callback: an answer that comes after the wait has given up lands in it.
    const auto result = std::make_shared<std::optional<QVariant>>();
    browser->Page()->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    // A failed expectation does not stop the function, so a timeout still returns an empty
    // QVariant. A script that yields no value also returns one, but without a failure, since the
    // callback did run.
    EXPECT_TRUE(RunEventsUntil([&] { return result->has_value(); }, timeoutMs));
    return result->value_or(QVariant());
}

}  // namespace qltest
