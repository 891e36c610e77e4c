#include "updater/update_app.h"

#include "common/platform/elevation.h"
#include "common/platform/failure_sentence.h"
#include "common/platform/write_probe.h"
#include "common/program_folder/folder_check.h"
#include "common/program_folder/folder_recovery.h"
#include "common/program_folder/package_owner.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"
#include "updater/resource.h"
#include "updater/update_dlg.h"
#include "updater/updater_log.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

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

CupdateApp::CupdateApp(UpdaterOptions options) : m_options(std::move(options)) {}
CupdateApp::~CupdateApp() = default;

int CupdateApp::Run(int argc, char** argv) {
    // The arguments are applied before anything else reads the environment or the folder.
    if (const int refused = ApplyArguments(argc, argv); refused != 0) {
        return refused;
    }
    // Qt sees no argument of ours: an elevated copy takes no option from the user who asked.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QString::fromLatin1(program_folder::kUpdaterProgram));
    CSkinManager::GetInstance()->SetProfile(SkinProfile::Updater);
    QApplication::setWindowIcon(LoadProgramIcon());
    if (!PrepareProgramLook(app)) {
        qCInfo(lcUpdaterApp) << "the translation for the locale" << QLocale::system().name()
                             << "was not found";
    }
    if (m_options.onStarted) {
        m_options.onStarted();
    }

    InitInstance();
    const int exitCode = ExitInstance();
    if (m_options.onEnding) {
        m_options.onEnding();
    }
    return exitCode;
}

int CupdateApp::ApplyArguments(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const auto parsed = platform::ParseElevatedArguments(arguments, m_options.passedVariables);
    // Until the program folder is the current folder, causes go to standard error only: the log
    // file lies in the program folder, and a copy with root rights writes nowhere else.
    const auto refuse = [](const platform::Failure& cause, int exitCode) {
        std::fprintf(stderr, "update: %s\n", cause.Text().c_str());
        return exitCode;
    };
    if (!parsed) {
        return refuse(parsed.Error(), kExitRefusedArguments);
    }
    if (!parsed->has_value()) {
        return 0;
    }
    const platform::ElevatedRequest& request = **parsed;
    const std::optional<uid_t> user = platform::ElevatingUser();
    if (!user) {
        return refuse(platform::Failure::Of(platform::FailureKind::Data,
                                            "refused arguments: only a copy that pkexec runs "
                                            "with root rights takes them"),
                      kExitRefusedArguments);
    }
    const std::string program = platform::SelfExecutable();
    const auto folder = platform::OpenElevatedFolder(request.folder, *user, program);
    if (!folder) {
        return refuse(folder.Error(), kExitRefusedFolder);
    }
    if (fchdir(folder->Get()) != 0) {
        return refuse(
            platform::Failure::Disk("cannot enter the program folder", request.folder, errno),
            kExitRefusedFolder);
    }
    const platform::ElevatedEnvironment environment =
        platform::MakeElevatedEnvironment(request, *user);
    platform::ReplaceEnvironment(environment.variables);

    qCInfo(lcUpdaterApp).noquote()
        << "running with root rights for the folder"
        << QString::fromStdString(std::filesystem::path(program).parent_path().string())
        << "for the user" << *user;
    QStringList taken;
    for (const std::string& variable : environment.variables) {
        taken << QString::fromStdString(variable.substr(0, variable.find('=')));
    }
    qCInfo(lcUpdaterApp).noquote() << "environment:" << taken.join(QStringLiteral(", "));
    for (const std::string& refused : environment.refused) {
        qCWarning(lcUpdaterApp).noquote()
            << "not taken from the user who asked:" << QString::fromStdString(refused);
    }
    return 0;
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
    m_instance = std::move(instance);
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
    qCInfo(lcUpdaterApp) << "another updater was started: this one came to the front";
}

bool CupdateApp::InitInstance() {
    if (!IsFirstInstance()) {
        return false;
    }
    // An update cut off earlier is finished or undone before this one looks at the folder.
    program_folder::RecoverAtStart(lcUpdaterApp());

    // A folder with a link where the updater writes is never written, and never with root rights.
    const platform::Status folder = program_folder::RefuseLinkedEntries();
    if (!folder) {
        qCWarning(lcUpdaterApp).noquote() << CauseText(folder.Error());
    }
    // Write access to the program folder. Only a refusal for lack of rights asks for a restart
    // with root rights; a process that already has them would only start itself again.
    // A folder of the package manager is never written (the dialog says so at the install
    // click), so there is no reason to ask for root rights for it either.
    std::error_code noFolder;
    const std::filesystem::path here = std::filesystem::current_path(noFolder);
    const bool ownedByPackage = !noFolder && program_folder::IsOwnedByPackageManager(
                                                 here, program_folder::kPackageDatabase);
    if (ownedByPackage) {
        qCInfo(lcUpdaterApp) << "the package manager installed the program folder: it is not "
                                "updated here, and no root rights are asked for";
    }
    if (folder && !ownedByPackage &&
        platform::ProbeWriteAccess(".", program_folder::kWriteProbe) ==
            platform::WriteProbeResult::NeedsElevation &&
        geteuid() != 0) {
        qCInfo(lcUpdaterApp) << "the program folder is not writable: restarting with root rights";
        m_nRelaunch = 1;
        return false;
    }

    AddSkinFonts();

    CupdateDlg dialog;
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
    if (m_instance) {
        m_instance->Release();
        m_instance.reset();
    }
    if (m_nRelaunch == 0) {
        return 0;
    }
    const platform::Result<int> elevated =
        platform::RunElevated(m_options.elevator, platform::SelfExecutable(),
                              QDir::currentPath().toStdString(), m_options.passedVariables);
    // The sentence for the user and the technical text for the log and the box's details.
    QString cause;
    QString details;
    if (!elevated) {
        cause = platform::FailureSentence(elevated.Error());
        details = CauseText(elevated.Error());
    } else if (*elevated == platform::kElevationDeclined ||
               *elevated == platform::kElevationUnavailable) {
        const bool declined = *elevated == platform::kElevationDeclined;
        cause = declined ? QCoreApplication::translate("CupdateApp", "授权请求被拒绝")
                         : QCoreApplication::translate("CupdateApp", "系统无法请求管理员权限");
        details =
            QStringLiteral("%1 %2").arg(QString::fromStdString(m_options.elevator),
                                        declined ? QStringLiteral("reported that the user declined")
                                                 : QStringLiteral("found no way to ask the user"));
    } else if (*elevated == kExitRefusedFolder) {
        // The copy with root rights said why on standard error only; the same check made here,
        // with this user's own rights, finds the cause again in all but unreadable folders.
        const auto again = platform::OpenElevatedFolder(QDir::currentPath().toStdString(), getuid(),
                                                        platform::SelfExecutable());
        cause = QCoreApplication::translate("CupdateApp", "程序文件夹不安全，拒绝以管理员权限修改");
        details = again ? QStringLiteral("the copy with root rights refused the program folder")
                        : CauseText(again.Error());
    } else {
        qCInfo(lcUpdaterApp) << "the copy with root rights ended with" << *elevated;
        return 0;
    }
    qCWarning(lcUpdaterApp).noquote() << "no root rights:" << details;
    AddSkinFonts();
    ShowMessageBox(nullptr,
                   QCoreApplication::translate("CupdateApp", "未获得管理员权限，无法更新。"),
                   LoadUpdaterString(IDS_UPDATER_TITLE), QMessageBox::Ok, QMessageBox::Warning,
                   QCoreApplication::translate("CupdateApp", "原因：") + cause, details);
    return 0;
}
