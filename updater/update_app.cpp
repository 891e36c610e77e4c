#include "update_app.h"

#include "platform/elevation.h"
#include "platform/write_probe.h"
#include "resource.h"
#include "skin/skin_helpers.h"
#include "skin/skin_manager.h"
#include "update_autotest.h"
#include "update_dlg.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <unistd.h>

namespace {

// The probe file in the program folder; it stays there after every run.
constexpr char kWriteProbe[] = "check2.txt";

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
    QApplication::setApplicationName(QString::fromUtf16(kProgramName));
    CSkinManager::GetInstance()->SetProfile(SkinProfile::Updater);
    QApplication::setWindowIcon(LoadProgramIcon());
    InstallButtonTexts();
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
    if (platform::ProbeWriteAccess(kWriteProbe) == platform::WriteProbeResult::NeedsElevation &&
        geteuid() != 0) {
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

void CupdateApp::InstallButtonTexts() {
    // Owned by the application object.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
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
    if (m_nRelaunch != 0) {
        platform::StartElevated(QDir::currentPath().toStdString(),
                                "./" + QString::fromUtf16(kProgramName).toStdString());
    }
    return 0;
}
