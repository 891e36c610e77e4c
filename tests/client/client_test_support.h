// What the client's test programs share: addresses on the build's hosts, the saved site as the
// settings file has it, a user who answers message boxes, and for the browser test programs the
// runtime with its application object, the program folder and portal of a whole run, the
// environment of a client started as a process of its own, a script run in a page, and the log-in
// run of a client in a process of its own.
#pragma once

#include "client/browser/simple_app.h"
#include "client/ui/ql_client_dlg.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

// Texts in the failure messages of GoogleTest as text, not as a list of bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class QWebEngineProfile;

namespace qlclient {
class BrowserView;
}  // namespace qlclient

namespace qltest {

// The control named `name` (its object name) among the children of `parent`: tests reach a
// window's controls by name, as a user reaches them by what they show. A control that is missing
// ends the test program, naming it.
template <class T = QWidget>
T& Control(const QWidget& parent, const char* name) {
    T* control = parent.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) {
        qFatal("no control \"%s\" of the type asked for in \"%s\"", name,
               parent.objectName().toLocal8Bit().constData());
    }
    return *control;
}

class PortalProcess;

// "http://" + host + path: an address on one of the build's hosts (PortalProcess::primaryHost(),
// primaryWwwHost(), ...), so that tests hold no host names of their own.
QString HttpUrl(const QString& host, const char* path = "/");

// Makes `folder` hold the user's configuration (XDG_CONFIG_HOME, for this process and the
// programs it starts) with the download folder `folder`/Downloads. False when it cannot be set up.
bool UseUserFolders(const QString& folder);
// Makes `folder` and names it the user's download folder (XDG_DOWNLOAD_DIR in user-dirs.dirs of
// the configuration UseUserFolders set up).
bool SetDownloadFolder(const QString& folder);

// The site saved in ./NXconfig.ini, or nullopt when there is no settings file.
std::optional<int> SavedUrlType();

// Answers every message box of the application with its OK button (or the button set with
// SetAnswer, where the box has it), as a user would, once it is shown, and records what it
// showed. `onShown`, when given, runs while the box is on screen.
class MessageBoxAnswerer : public QObject {
public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
    };

    explicit MessageBoxAnswerer(std::function<void(const Box&)> onShown = {});
    ~MessageBoxAnswerer() override;

    void SetAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }

    std::vector<Box> boxes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const Box&)> m_onShown;
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
};

// The application object and the browser runtime of a client in this process, with the client's
// skin; the runtime is shut down before the application object goes.
class BrowserRuntime {
public:
    // `argc` must outlive the object, as for QApplication.
    BrowserRuntime(int& argc, char** argv);
    ~BrowserRuntime();
    BrowserRuntime(const BrowserRuntime&) = delete;
    BrowserRuntime& operator=(const BrowserRuntime&) = delete;

    SimpleApp& Runtime() { return m_runtime; }
    QWebEngineProfile* Profile() const { return m_runtime.Profile(); }

private:
    // Sets what the runtime reads when it starts; made before the application object.
    struct Environment {
        Environment();
    };

    Environment m_environment;
    QApplication m_app;
    SimpleApp m_runtime;
};

// A main window under test and what its parts report: the loads of the main frame that ended
// (SimpleHandler), the binding requests started and the answers handled (SiteServices), and every
// message box, answered with OK as a user would, with the bind button's look while it was shown.
class RecordedClient {
public:
    struct Box {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        bool boundLook;      // the bind button's look while the box was shown
        bool buttonEnabled;  // and whether it could be pressed
    };

    explicit RecordedClient(QWebEngineProfile* profile);
    RecordedClient(const RecordedClient&) = delete;
    RecordedClient& operator=(const RecordedClient&) = delete;

    // Initialises and shows the window without a modal loop and follows its browser's handler.
    void Create();
    // Follows the handler of a window initialised by DoModal.
    void FollowHandler();

    bool BoundLook() const;
    // The button that answers the message boxes from now on (OK unless set).
    void AnswerBoxesWith(QMessageBox::StandardButton answer) { m_answerer.SetAnswer(answer); }

    // The records outlive the window, which reports into them until it is gone.
    std::vector<QString> loadsEnded;      // main-frame URLs at the end of each load
    std::vector<QString> bindingStarted;  // operations of the binding requests started
    int bindResults = 0;                  // binding answers handled
    int versionResults = 0;               // version answers handled
    std::vector<Box> boxes;

    CQLClientDlg window;

private:
    bool m_followsHandler = false;
    MessageBoxAnswerer m_answerer;
};

// What every case of a browser test program shares.
struct BrowserRun {
    PortalProcess* portal = nullptr;
    SimpleApp* runtime = nullptr;
};

// The main of a browser test program. With "--log-in-once" it is the first run of a restart case
// (see LogInOnce). Otherwise it runs every case with a temporary program folder as the current
// directory, temporary user folders (UseUserFolders), the stand-in portal as the proxy, and one
// runtime start; `run` names the portal and
// runtime while the cases run. `prepareFolder`, when given, lays out the program folder before
// the portal starts; false ends the run. `proxyFor`, when given, names the proxy the run's
// runtime uses instead of the portal (one in front of it); empty ends the run. Returns the
// program's exit code (2 when the run could not be set up).
int RunBrowserTests(int argc, char** argv, BrowserRun& run,
                    const std::function<bool()>& prepareFolder = {},
                    const std::function<QString(const PortalProcess&)>& proxyFor = {});

// The run that RunBrowserTests is running.
BrowserRun& CurrentBrowserRun();

// The first run of a restart case, in a process of its own: argv[2] is the program folder, argv[3]
// the address to load, argv[4] the landing page. A client in the program folder loads the address
// and waits for the landing page, then closes and shuts the runtime down. Returns 0 when it
// landed, 1 when it did not, 2 when the folder could not be entered.
int LogInOnce(int argc, char** argv);

// The environment of a client process started by a test: its own runtime switches, the portal as
// its proxy.
QProcessEnvironment ChildEnvironment(const PortalProcess& portal);

// Starts the real program QLClient of the build as a process of the test in `folder`, with the
// environment of ChildEnvironment.
void StartClientProgram(QProcess& process, const QString& folder, const PortalProcess& portal);

// Starts this test program as the first run of a restart case (see LogInOnce), with the
// environment of ChildEnvironment.
void StartLogInOnce(QProcess& process, const QString& folder, const QString& url,
                    const QString& landing, const PortalProcess& portal);

// Runs the script in the browser's page and waits (bounded) for its result; an empty QVariant
// (and a failed expectation) when none came.
QVariant RunJavaScript(qlclient::BrowserView* browser, const QString& script, int timeoutMs);

}  // namespace qltest
