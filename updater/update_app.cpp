#include "updater/update_app.h"

#include "common/platform/elevation.h"
#include "common/platform/write_probe.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"
#include "updater/resource.h"
#include "updater/update_autotest.h"
#include "updater/update_dlg.h"
#include "updater/updater_log.h"

#include <QApplication>
#include <QDir>

#include <unistd.h>

namespace {

// The skin fonts, in the order in which the dialogs find them in the font list.
struct FontSpec {
    int height;
    bool bold;
    bool underline;
};
constexpr FontSpec kFonts[] = {
    {16, true, false},   // 0: install button
    {15, true, false},   // 1: status line
    {15, false, false},  // 2: release-notes label
    {14, false, false},  // 3: release notes
    {18, false, false},  // 4: (not used by the dialogs)
    {18, true, false},   // 5: headings
    {12, false, true},   // 6: site link
};

}  // namespace

CupdateApp::CupdateApp() = default;
CupdateApp::~CupdateApp() = default;

int CupdateApp::Run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(program_folder::kUpdaterProgram));
    CSkinManager::GetInstance()->SetProfile(SkinProfile::Updater);
    QApplication::setWindowIcon(LoadProgramIcon());
    if (!PrepareProgramLook(app)) {
        qCInfo(lcUpdaterApp) << "Qt's Chinese translations are not installed";
    }
    m_pAutoTest = CUpdaterAutoTest::FromEnvironment();

    InitInstance();
    const int exitCode = ExitInstance();
    m_pAutoTest.reset();
    return exitCode;
}

bool CupdateApp::IsFirstInstance() {
    auto instance =
        std::make_unique<platform::SingleInstance>(LoadUpdaterString(IDS_INSTANCE_NAME));
    if (!instance->IsFirst()) {
        // The first copy has been told; it flashes its window.
        qCInfo(lcUpdaterApp) << "another updater runs; it was asked to come to the front";
        return false;
    }
    QObject::connect(instance.get(), &platform::SingleInstance::secondInstanceStarted,
                     instance.get(), [this] { OnSecondInstance(); });
    m_hInstanceEvent = std::move(instance);
    return true;
}

void CupdateApp::OnSecondInstance() {
    // Before the dialog is up there is nothing to show.
    if (m_pMainWnd == nullptr || !m_pMainWnd->isVisible()) {
        return;
    }
    QApplication::alert(m_pMainWnd, 0);
    m_pMainWnd->raise();
    m_pMainWnd->activateWindow();
    CUpdaterAutoTest::Note(QStringLiteral("alerted"));
}

bool CupdateApp::InitInstance() {
    if (!IsFirstInstance()) {
        return false;
    }

    // Write access to the program folder. Only a refusal for lack of rights asks for a restart
    // with root rights; a process that already has them would only start itself again.
    if (platform::ProbeWriteAccess(program_folder::kWriteProbe) ==
            platform::WriteProbeResult::NeedsElevation &&
        geteuid() != 0) {
        qCInfo(lcUpdaterApp) << "the program folder is not writable: restarting with root rights";
        m_nRelaunch = 1;
        return false;
    }

    AddSkinFonts();

    CupdateDlg dialog;
    if (m_pAutoTest) {
        m_pAutoTest->Configure(dialog);
    }
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

void CupdateApp::AddSkinFonts() {
    CSkinManager* skin = CSkinManager::GetInstance();
    for (const FontSpec& font : kFonts) {
        skin->AddFont(font.height, font.bold, font.underline);
    }
}

int CupdateApp::ExitInstance() {
    // The socket goes first, so that the copy started below finds no other updater.
    if (m_hInstanceEvent) {
        m_hInstanceEvent->Release();
        m_hInstanceEvent.reset();
    }
    if (m_nRelaunch != 0 &&
        !platform::StartElevated(QDir::currentPath().toStdString(),
                                 std::string("./") + program_folder::kUpdaterProgram)) {
        qCWarning(lcUpdaterApp) << "the restart with root rights could not be started";
    }
    return 0;
}
