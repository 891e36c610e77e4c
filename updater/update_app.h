// The updater program: one running copy at a time, a single restart with root rights when the
// program folder cannot be written, the skin fonts, and the update dialog.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/single_instance.h"

class CupdateDlg;

// Exit codes of a copy that refuses to run: arguments it does not take, and (with root rights) a
// folder it does not work in.
inline constexpr int kExitRefusedArguments = 2;
inline constexpr int kExitRefusedFolder = 3;

// How a program built from the updater's library runs. The shipped program uses the defaults;
// test programs (tests/updater) name a stand-in for pkexec and watch the application.
struct UpdaterOptions {
    // The program that runs the updater with root rights.
    std::string elevator = "pkexec";
    // Variables handed to the elevated copy besides the allow-list (platform::kElevatedVariables).
    std::vector<std::string_view> passedVariables;
    // Called once the application object exists, and before it goes.
    std::function<void()> onStarted;
    std::function<void()> onEnding;
};

class CupdateApp {
public:
    explicit CupdateApp(UpdaterOptions options = {});
    ~CupdateApp();

    // The whole life of the updater; returns the process's exit code. The only arguments are
    // those of an elevated copy (platform::ParseElevatedArguments): the program folder and the
    // variables of the user who asked. Anything else ends the program, and so does a folder that
    // a copy with root rights must not work in.
    int Run(int argc, char** argv);

    // Runs the program (second copy check, write probe, fonts, the update dialog). Always returns
    // false: the program ends after ExitInstance.
    bool InitInstance();
    // Lets go of the single-instance socket and then, when the folder was not writable, runs the
    // copy with root rights and waits for it; tells the user when the rights were not given or
    // the copy refused the folder. Returns the exit code.
    int ExitInstance();
    // True when no other updater runs; the first copy keeps listening for later ones.
    bool IsFirstInstance();

    // Adds the seven skin fonts of the updater's dialogs to the skin manager, in their order.
    static void AddSkinFonts();

private:
    // A later copy was started: the dialog flashes and comes to the front.
    void OnSecondInstance();
    // Applies the arguments of an elevated copy: it enters the folder of its own program file
    // (which --folder must name, and which the user who asked may not change) and makes its
    // environment from nothing but the checked variables. 0, or the exit code of a refusal (its
    // cause on standard error: a refused folder gets no log file).
    int ApplyArguments(int argc, char** argv);

    UpdaterOptions m_options;
    int m_nRelaunch = 0;  // set when the write probe was refused
    std::unique_ptr<platform::SingleInstance> m_instance;
    QPointer<CupdateDlg> m_pMainWnd;
};
