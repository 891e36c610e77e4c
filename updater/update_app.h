// The updater program: one running copy at a time, a single restart with root rights when the
// program folder cannot be written, the skin fonts, and the update dialog.
#pragma once

#include <QPointer>

#include <memory>

#include "common/platform/single_instance.h"

class CupdateDlg;
class CUpdaterAutoTest;

class CupdateApp {
public:
    CupdateApp();
    ~CupdateApp();

    // The whole life of the updater; returns the process's exit code.
    int Run(int argc, char** argv);

    // Runs the program (second copy check, write probe, fonts, the update dialog). Always returns
    // false: the program ends after ExitInstance.
    bool InitInstance();
    // Lets go of the single-instance socket and then, when the folder was not writable, starts
    // the copy with root rights. Returns the exit code.
    int ExitInstance();
    // True when no other updater runs; the first copy keeps listening for later ones.
    bool IsFirstInstance();

    // Adds the seven skin fonts of the updater's dialogs to the skin manager, in their order.
    static void AddSkinFonts();

private:
    // A later copy was started: the dialog flashes and comes to the front.
    void OnSecondInstance();

    int m_nRelaunch = 0;  // set when the write probe was refused
    std::unique_ptr<platform::SingleInstance> m_hInstanceEvent;
    QPointer<CupdateDlg> m_pMainWnd;
    std::unique_ptr<CUpdaterAutoTest> m_pAutoTest;  // only in end-to-end tests
};
