#include "updater/update_dlg.h"

#include "common/json/data_file.h"
#include "common/platform/dialog_units.h"
#include "common/platform/process.h"
#include "common/portal/portal.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_manager.h"
#include "common/skin/skin_progress.h"
#include "updater/client_shutdown.h"
#include "updater/nx_internet.h"
#include "updater/nx_update_failed.h"
#include "updater/package_download.h"
#include "updater/package_install.h"
#include "updater/posix_file.h"
#include "updater/resource.h"
#include "updater/updater_log.h"
#include "updater/version_answer.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

// The template: 286 x 246 dialog units.
constexpr int kWidthDu = 286;
constexpr int kHeightDu = 246;

// Fonts of the skin manager's list (registered at start-up).
constexpr int kInstallFont = 0;     // 16 px bold
constexpr int kStatusFont = 1;      // 15 px bold
constexpr int kNotesLabelFont = 2;  // 15 px
constexpr int kNotesFont = 3;       // 14 px
constexpr int kTitleFont = 5;       // 18 px bold

// One progress step stands for one chunk of the download.
constexpr int kProgressUnit = 65536;

const QColor kStaticText(55, 55, 55);
const QColor kNotesLabelText(58, 58, 58);
const QColor kNotesText(128, 128, 128);
const QColor kFrameLine(220, 220, 220);

QString Text(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// A static text of the template: plain text (never markup), aligned at the top like a static
// control.
QLabel* MakeStatic(QWidget* parent, const char* name, const QString& text, const QRect& rect,
                   Qt::Alignment horizontal) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(horizontal | Qt::AlignTop);
    label->setWordWrap(true);
    label->setGeometry(rect);
    return label;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Hands the download worker's reports to the dialog as WM_UPDATE_EVENT.
class CDialogDownloadSink : public CDownloadSink {
public:
    explicit CDialogDownloadSink(platform::MessageTarget target) : m_target(std::move(target)) {}

    void OnChunk() override { m_target.Post(WM_UPDATE_EVENT, UPDATE_EVENT_CHUNK); }
    void OnPackage(std::unique_ptr<CPackageData> package) override {
        m_target.Post(WM_UPDATE_EVENT, std::move(package), UPDATE_EVENT_PACKAGE);
    }

private:
    platform::MessageTarget m_target;
};

}  // namespace

CupdateDlg::CupdateDlg(QWidget* parent)
    : CNXDialog(IDD_UPDATE, kWidthDu, kHeightDu, parent, Qt::Window),
      m_pfnTerminateClients(TerminateRunningClients),
      m_pDataFile(&GetDataFile()),
      m_target(this),
      m_strDownloadFolder(QStringLiteral("./%1/")
                              .arg(QLatin1String(program_folder::kDownloadFolder))
                              .toStdU16String()) {
    using platform::DialogRectToPixels;

    // The template's controls, in its order (which is also the focus order).
    m_btnInstall = new CSkinButton(QStringLiteral("下载并安装"), this);
    m_btnInstall->setObjectName(QStringLiteral("IDC_INSTALL"));
    m_btnInstall->SetDlgCtrlID(IDC_INSTALL);
    m_btnInstall->setGeometry(DialogRectToPixels(111, 216, 64, 23));

    m_progress = new CSkinProgressCtrl(this);
    m_progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
    m_progress->setGeometry(DialogRectToPixels(18, 199, 249, 10));

    m_staticTitle = MakeStatic(this, "IDC_TITLE", QStringLiteral("版本更新"),
                               DialogRectToPixels(119, 25, 48, 15), Qt::AlignHCenter);
    m_staticStatus = MakeStatic(this, "IDC_STATUS", QString(), DialogRectToPixels(21, 51, 236, 12),
                                Qt::AlignLeft);

    // The frame around the notes: a thin line, the inside shows the dialog's background.
    m_groupNotes = new QFrame(this);
    m_groupNotes->setFrameShape(QFrame::Box);
    m_groupNotes->setFrameShadow(QFrame::Plain);
    m_groupNotes->setGeometry(DialogRectToPixels(21, 64, 243, 111));
    SetTextColor(m_groupNotes, kFrameLine);

    m_staticNotesLabel = MakeStatic(this, "IDC_NOTES_LABEL", QStringLiteral("新版特性"),
                                    DialogRectToPixels(33, 75, 58, 12), Qt::AlignLeft);
    m_staticNotes = MakeStatic(this, "IDC_NOTES", QString(), DialogRectToPixels(33, 88, 220, 80),
                               Qt::AlignLeft);
    m_staticStep = MakeStatic(this, "IDC_STEP", QString(), DialogRectToPixels(20, 184, 207, 11),
                              Qt::AlignLeft);

    m_btnLater = new CSkinButton(QStringLiteral("下次更新"), this);
    m_btnLater->setObjectName(QStringLiteral("IDC_LATER"));
    m_btnLater->SetDlgCtrlID(IDC_LATER);
    m_btnLater->setGeometry(DialogRectToPixels(7, 225, 36, 14));

    // Enter activates no button of this dialog.
    m_btnInstall->setAutoDefault(false);
    m_btnLater->setAutoDefault(false);

    connect(m_btnInstall, &CSkinButton::clicked, this, &CupdateDlg::OnBnClickedInstall);
    connect(m_btnLater, &CSkinButton::clicked, this, &CupdateDlg::OnBnClickedLater);
}

CupdateDlg::~CupdateDlg() {
    // Reports of workers that are still running are dropped from now on.
    m_target.Invalidate();
}

bool CupdateDlg::OnInitDialog() {
    CNXDialog::OnInitDialog();

    // The program's icon; the window comes to the front once it is shown.
    setWindowIcon(LoadProgramIcon());
    QTimer::singleShot(0, this, [this] {
        activateWindow();
        raise();
    });

    const QString title = LoadUpdaterString(IDS_UPDATER_TITLE);
    SetCaptionText(title);
    setWindowTitle(title);

    // The install button: white text on blue in every state.
    const QColor blue(0, 128, 255);
    m_btnInstall->SetLook({.m_bUseImages = false,
                           .m_bTransparent = true,
                           .m_hParentDC = GetMemDC(),
                           .m_hFont = SkinFont(kInstallFont, SkinDefaultFont()),
                           .m_crText = QColor(255, 255, 255),
                           .m_crBack = blue,
                           .m_crHover = blue,
                           .m_crPressed = blue,
                           .m_crFocus = blue});

    // The later button: grey text on the dialog's background, lighter grey while hot.
    m_btnLater->SetLook({.m_bUseImages = false,
                         .m_bTransparent = true,
                         .m_hParentDC = GetMemDC(),
                         .m_crText = QColor(166, 166, 166),
                         .m_crBack = m_crBack,
                         .m_crHover = QColor(228, 228, 228),
                         .m_crPressed = m_crBack,
                         .m_crFocus = m_crBack});

    m_crBack = QColor(255, 255, 255);

    m_progress->m_crBack = QColor(189, 223, 248);
    m_progress->SetRange(0, 100);
    m_progress->SetStep(1);

    OnCtlColor();

    // The installed version; empty when the data file could not be read.
    m_pDataFile->Load();
    if (m_pDataFile->IsLoaded()) {
        m_strLocalVersion = m_pDataFile->updata;
        qCInfo(lcUpdaterVersion) << "installed version" << Text(m_strLocalVersion);
    } else {
        qCWarning(lcUpdaterVersion).noquote()
            << "no installed version: cannot read"
            << QString::fromStdString(m_pDataFile->Path().string());
    }

    SetStatus(QStringLiteral("正在联网检查更新，请稍后..."));

    m_staticNotesLabel->hide();
    m_btnInstall->hide();
    GetCloseButton()->hide();

    std::thread(CheckVersionThread, m_target.Target()).detach();
    return true;
}

void CupdateDlg::OnCtlColor() {
    for (QLabel* label :
         {m_staticTitle, m_staticStatus, m_staticNotesLabel, m_staticNotes, m_staticStep}) {
        label->setAutoFillBackground(false);
        SetTextColor(label, kStaticText);
    }
    m_staticTitle->setFont(SkinFont(kTitleFont, font()));
    m_staticStatus->setFont(SkinFont(kStatusFont, font()));
    SetTextColor(m_staticNotesLabel, kNotesLabelText);
    m_staticNotesLabel->setFont(SkinFont(kNotesLabelFont, font()));
    SetTextColor(m_staticNotes, kNotesText);
    m_staticNotes->setFont(SkinFont(kNotesFont, font()));
}

void CupdateDlg::CheckVersionThread(platform::MessageTarget target) {
    std::u16string page;
    const platform::Status status = CNXInternet::GetInstance().GetPage(
        std::string_view(portal::kVersionServicePath).substr(1), page);
    auto answer = std::make_unique<VersionAnswer>(status ? VersionAnswer(std::move(page))
                                                         : VersionAnswer(status.Error()));
    target.Post(WM_UPDATE_EVENT, std::move(answer), UPDATE_EVENT_ANSWER);
}

void CupdateDlg::customEvent(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(WM_UPDATE_EVENT)) {
        OnUpdateEvent(*static_cast<platform::AppMessage*>(event));
        return;
    }
    CNXDialog::customEvent(event);
}

void CupdateDlg::OnUpdateEvent(platform::AppMessage& message) {
    switch (message.LParam()) {
        case UPDATE_EVENT_ANSWER:
            OnVersionAnswer(message.TakePayload<VersionAnswer>());
            break;
        case UPDATE_EVENT_PACKAGE:
            OnPackage(message.TakePayload<CPackageData>());
            break;
        case UPDATE_EVENT_CHUNK:
            OnChunk();
            break;
        default:
            break;
    }
}

void CupdateDlg::OnVersionAnswer(std::unique_ptr<VersionAnswer> answer) {
    if (!answer) {
        OnNetworkError(platform::Failure::Of(platform::FailureKind::Network,
                                             "the version request gave no answer"));
        return;
    }
    if (!*answer) {
        OnNetworkError(answer->Error());
        return;
    }
    CUpdate release(ForceField::Ignore);
    if (const platform::Status read = ReadVersionAnswer(answer->Value(), release); !read) {
        OnNetworkError(read.Error());
        return;
    }
    qCInfo(lcUpdaterVersion) << "the portal offers version" << Text(release.num);

    QString status;
    QString notes;
    // Any difference counts as a new version, a lower or an empty one as well.
    if (release.num != m_strLocalVersion) {
        m_strNewVersion = release.num;
        notes = Text(release.explain);
        m_strPackageUrl = release.path;
        m_nPackageSize = release.size;
        if (m_nPackageSize > 0) {
            m_nProgressMax = m_nPackageSize / kProgressUnit;
            m_progress->SetRange(0, m_nProgressMax);
            m_progress->SetStep(1);
        }
        status = QStringLiteral("发现新版本【%1】").arg(Text(m_strNewVersion));
        m_staticNotesLabel->show();
        m_btnInstall->show();
        m_bUpdateAvailable = 1;
    } else {
        GetCloseButton()->show();
        status = QStringLiteral("当前已是最新版本了【版本号 %1】").arg(Text(m_strLocalVersion));
    }
    SetStatus(status);
    m_staticNotes->setText(notes);
}

void CupdateDlg::OnNetworkError(const platform::Failure& cause) {
    qCWarning(lcUpdaterVersion).noquote() << "version check failed:" << CauseText(cause);
    const QString text = QStringLiteral("网络出错，检测更新失败！");
    SetStatus(text);
    MessageBox(text, QString::fromLatin1(program_folder::kUpdaterProgram), QMessageBox::Ok,
               QMessageBox::Warning, QStringLiteral("原因：") + CauseText(cause));
    done(IDOK);
}

void CupdateDlg::OnBnClickedInstall() {
    if (m_bUpdateAvailable == 0) {
        return;
    }
    // Blocks until every running client has ended, so that no program file is in use.
    if (m_pfnTerminateClients) {
        m_pfnTerminateClients();
    }
    SetStep(QStringLiteral("正在下载，请稍候..."));
    qCInfo(lcUpdaterDownload) << "downloading" << Text(m_strPackageUrl);
    std::thread(DownloadThread, std::make_shared<CDialogDownloadSink>(m_target.Target()),
                m_strPackageUrl, portal::UpdaterRequestOptions())
        .detach();
    // Further clicks do nothing while the download runs.
    m_bUpdateAvailable = 0;
}

void CupdateDlg::OnChunk() {
    m_progress->StepIt();
}

void CupdateDlg::OnPackage(std::unique_ptr<CPackageData> package) {
    platform::Status installed;
    if (!package) {
        installed = CPackageData().MissingBytesCause();
    } else {
        if (const auto& broke = package->TransferFailure(); broke && package->HasBytes()) {
            // What arrived is still tried: the package check decides.
            qCWarning(lcUpdaterDownload).noquote() << CauseText(*broke);
        }
        installed = SaveAndInstall(*package);
    }
    if (installed) {
        OnInstalled();
    } else {
        OnInstallFailed(installed.Error());
    }
    m_bCloseAllowed = 1;
    m_btnLater->show();
    package.reset();
}

platform::Status CupdateDlg::SaveAndInstall(const CPackageData& package) {
    if (!package.HasBytes()) {
        return package.MissingBytesCause();
    }
    const std::u16string packagePath = GetPackagePath(m_strDownloadFolder, m_strPackageUrl);

    // From here until the package is unpacked, the dialog cannot be closed.
    m_bCloseAllowed = 0;
    m_btnLater->hide();

    if (platform::Status saved = SavePackage(&package, packagePath); !saved) {
        return saved;
    }
    qCInfo(lcUpdaterDownload) << "package saved:" << package.Count() << "bytes in"
                              << Text(packagePath);
    m_progress->SetPos(m_nProgressMax);
    SetStep(QStringLiteral("正在安装，请稍候..."));
    // The dialog's thread is busy until the package is unpacked: show this state first.
    repaint();

    if (platform::Status unpacked = InstallPackage(packagePath, m_strInstallFolder); !unpacked) {
        // A transfer that broke off is the root cause of a package that does not unpack.
        if (const auto& broke = package.TransferFailure()) {
            qCWarning(lcUpdaterInstall).noquote() << CauseText(unpacked.Error());
            return *broke;
        }
        platform::Failure cause = unpacked.Error();
        // A package that is no archive often is an error page: name the status it came with.
        if (cause.httpStatus == 0 && (package.HttpStatus() < 200 || package.HttpStatus() > 299)) {
            cause.httpStatus = package.HttpStatus();
        }
        return cause;
    }
    qCInfo(lcUpdaterInstall) << "package installed into" << Text(m_strInstallFolder);
    if (unlink(updater_detail::PathBytes(packagePath).c_str()) != 0) {
        qCWarning(lcUpdaterInstall).noquote() << CauseText(platform::Failure::Disk(
            "cannot delete the package file", updater_detail::PathBytes(packagePath), errno));
    }

    // The data file is written only when it was read at start-up. The programs are in place
    // either way: a data file that cannot be written only means the same version is offered
    // again next time.
    if (m_pDataFile->IsLoaded()) {
        m_pDataFile->updata = m_strNewVersion;
        if (const platform::Status saved = m_pDataFile->Save(); !saved) {
            qCWarning(lcUpdaterInstall).noquote()
                << "the new version is not recorded:" << CauseText(saved.Error());
        } else {
            qCInfo(lcUpdaterInstall) << "recorded version" << Text(m_strNewVersion);
        }
    }
    return {};
}

void CupdateDlg::OnInstalled() {
    SetStatus(QStringLiteral("更新成功！"));
    SetStep(QStringLiteral("成功"));
    const QMessageBox::StandardButton answer = MessageBox(
        QStringLiteral("更新成功,是否需要重启软件？"), LoadUpdaterString(IDS_UPDATER_TITLE),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon);
    if (answer == QMessageBox::Ok) {
        const std::string client = std::string("./") + program_folder::kClientProgram;
        if (!platform::StartDetached(client)) {
            qCWarning(lcUpdaterApp).noquote() << "cannot start" << QString::fromStdString(client);
        }
    }
    done(0);
}

void CupdateDlg::OnInstallFailed(const platform::Failure& cause) {
    qCWarning(lcUpdaterInstall).noquote() << "update failed:" << CauseText(cause);
    // The install button starts the whole download again.
    m_bUpdateAvailable = 1;
    SetStep(QStringLiteral("更新失败"));
    CNXUpdateFailed failed(this, CauseText(cause));
    failed.DoModal();
}

void CupdateDlg::OnBnClickedLater() {
    done(IDCANCEL);
}

void CupdateDlg::OnCloseButton() {
    if (m_bCloseAllowed == 1) {
        done(0);
    }
}

QMessageBox::StandardButton CupdateDlg::MessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::Icon icon, const QString& detail) {
    return ShowMessageBox(this, text, caption, buttons, icon, detail);
}

void CupdateDlg::SetStatus(const QString& text) {
    m_staticStatus->setText(text);
}

void CupdateDlg::SetStep(const QString& text) {
    m_staticStep->setText(text);
}
