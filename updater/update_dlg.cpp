#include "updater/update_dlg.h"

#include "common/json/data_file.h"
#include "common/platform/atomic_file.h"
#include "common/platform/dialog_units.h"
#include "common/platform/elevation.h"
#include "common/platform/folder_fd.h"
#include "common/platform/process.h"
#include "common/portal/portal.h"
#include "common/program_folder/folder_check.h"
#include "common/program_folder/install_swap.h"
#include "common/program_folder/package_owner.h"
#include "common/program_folder/part_file.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_manager.h"
#include "common/skin/skin_progress.h"
#include "updater/client_shutdown.h"
#include "updater/fault_point.h"
#include "updater/nx_internet.h"
#include "updater/nx_update_failed.h"
#include "updater/package_download.h"
#include "updater/package_install.h"
#include "updater/package_verify.h"
#include "updater/posix_file.h"
#include "updater/resource.h"
#include "updater/updater_log.h"
#include "updater/version_answer.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// Release notes are shown up to this many bytes (counted as UTF-8). Longer notes are cut there,
// on a character boundary, and end in kNotesCutMark: the notes area stays quick to fill and to
// lay out however long the portal's notes are.
constexpr std::size_t kMaxNotesBytes = 64 * 1024;
constexpr std::u16string_view kNotesCutMark = u"\n……";

const QColor kStaticText(55, 55, 55);
const QColor kNotesLabelText(58, 58, 58);
const QColor kNotesText(128, 128, 128);
const QColor kFrameLine(220, 220, 220);

// What the failure dialog says when a package's signature is missing or not valid.
const QString kSignatureRefused = QStringLiteral("更新包签名无效，已停止安装。");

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

// The size of the UTF-8 character that starts at notes[at], and how many UTF-16 units it takes.
// A lone surrogate counts as the three bytes of the replacement character it becomes.
std::pair<std::size_t, std::size_t> Utf8Character(std::u16string_view notes, std::size_t at) {
    const char16_t unit = notes[at];
    if (unit < 0x80) {
        return {1, 1};
    }
    if (unit < 0x800) {
        return {2, 1};
    }
    const bool pair = unit >= 0xD800 && unit < 0xDC00 && at + 1 < notes.size() &&
                      notes[at + 1] >= 0xDC00 && notes[at + 1] < 0xE000;
    return pair ? std::pair<std::size_t, std::size_t>{4, 2}
                : std::pair<std::size_t, std::size_t>{3, 1};
}

std::size_t Utf8Size(std::u16string_view text) {
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [size, units] = Utf8Character(text, at);
        bytes += size;
        at += units;
    }
    return bytes;
}

// The notes as shown: whole when they fit in kMaxNotesBytes, else the longest beginning that
// fits together with kNotesCutMark, then the mark. Reads no further than the cut.
std::u16string CutReleaseNotes(std::u16string_view notes) {
    const std::size_t room = kMaxNotesBytes - Utf8Size(kNotesCutMark);
    std::size_t bytes = 0;
    std::size_t cut = 0;  // the last character boundary that leaves room for the mark
    for (std::size_t at = 0; at < notes.size();) {
        if (bytes <= room) {
            cut = at;
        }
        const auto [size, units] = Utf8Character(notes, at);
        bytes += size;
        if (bytes > kMaxNotesBytes) {
            return std::u16string(notes.substr(0, cut)) + std::u16string(kNotesCutMark);
        }
        at += units;
    }
    return std::u16string(notes);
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

    void OnChunk(std::uint64_t bytes) override {
        m_target.Post(WM_UPDATE_EVENT, std::make_unique<std::uint64_t>(bytes), UPDATE_EVENT_CHUNK);
    }
    void OnPackage(std::unique_ptr<CPackageData> package) override {
        m_target.Post(WM_UPDATE_EVENT, std::move(package), UPDATE_EVENT_PACKAGE);
    }

private:
    platform::MessageTarget m_target;
};

}  // namespace

CupdateDlg::CupdateDlg(QWidget* parent)
    : CNXDialog(IDD_UPDATE, kWidthDu, kHeightDu, parent, Qt::Window),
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
    // The notes: plain text that scrolls inside the frame, on the dialog's background.
    m_editNotes = new QPlainTextEdit(this);
    m_editNotes->setObjectName(QStringLiteral("IDC_NOTES"));
    m_editNotes->setReadOnly(true);
    m_editNotes->setFrameShape(QFrame::NoFrame);
    m_editNotes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editNotes->setContextMenuPolicy(Qt::NoContextMenu);
    m_editNotes->setFocusPolicy(Qt::ClickFocus);
    m_editNotes->document()->setDocumentMargin(0);
    m_editNotes->viewport()->setAutoFillBackground(false);
    m_editNotes->setGeometry(DialogRectToPixels(33, 88, 220, 80));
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

    // The folder's clients are found by the absolute path of its client program.
    std::error_code error;
    m_programFolder = std::filesystem::current_path(error);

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

    SetState(UpdateState::Checking);
    std::thread(CheckVersionThread, m_target.Target()).detach();
    return true;
}

void CupdateDlg::SetState(UpdateState state) {
    using S = UpdateState;
    m_state = state;

    // The release is on show from the offer on; the dialog must stay open (and the later button
    // is gone) from the package's check until the restart question.
    const bool offered = state >= S::Available;
    const bool busy = state == S::Verifying || state == S::Staging || state == S::EndingClients ||
                      state == S::Installing || state == S::Done;
    QString status;
    QString step;
    switch (state) {
        case S::Checking:
            status = QStringLiteral("正在联网检查更新，请稍后...");
            break;
        case S::CheckFailed:
            status = QStringLiteral("网络出错，检测更新失败！");
            break;
        case S::UpToDate:
            status = QStringLiteral("当前已是最新版本了【版本号 %1】").arg(Text(m_strLocalVersion));
            break;
        case S::Available:
        case S::Downloading:
        case S::Verifying:
        case S::Staging:
        case S::EndingClients:
        case S::Installing:
        case S::Failed:
            status = QStringLiteral("发现新版本【%1】").arg(Text(m_strNewVersion));
            break;
        case S::Done:
            status = QStringLiteral("更新成功！");
            break;
    }
    switch (state) {
        case S::Downloading:
            step = QStringLiteral("正在下载，请稍候...");
            break;
        case S::Verifying:
        case S::Staging:
        case S::EndingClients:
        case S::Installing:
            step = QStringLiteral("正在安装，请稍候...");
            break;
        case S::Done:
            step = QStringLiteral("成功");
            break;
        case S::Failed:
            step = QStringLiteral("更新失败");
            break;
        default:
            break;
    }

    m_staticStatus->setText(status);
    m_staticStep->setText(step);
    m_editNotes->setVisible(offered);
    m_staticNotesLabel->setVisible(offered);
    m_btnInstall->setVisible(offered);
    m_btnLater->setVisible(!busy);
    GetCloseButton()->setVisible(state == S::UpToDate);
    m_bMayClose = !busy;
    qCDebug(lcUpdaterApp) << "state" << static_cast<int>(state);
    emit stateChanged(state);
}

bool CupdateDlg::IsUpdateAvailable() const {
    return m_state == UpdateState::Available || m_state == UpdateState::Failed;
}

void CupdateDlg::OnCtlColor() {
    for (QLabel* label : {m_staticTitle, m_staticStatus, m_staticNotesLabel, m_staticStep}) {
        label->setAutoFillBackground(false);
        SetTextColor(label, kStaticText);
    }
    m_staticTitle->setFont(SkinFont(kTitleFont, font()));
    m_staticStatus->setFont(SkinFont(kStatusFont, font()));
    SetTextColor(m_staticNotesLabel, kNotesLabelText);
    m_staticNotesLabel->setFont(SkinFont(kNotesLabelFont, font()));
    QPalette notes = m_editNotes->palette();
    notes.setColor(QPalette::Text, kNotesText);
    notes.setColor(QPalette::Base, Qt::transparent);
    m_editNotes->setPalette(notes);
    m_editNotes->setFont(SkinFont(kNotesFont, font()));
}

void CupdateDlg::CheckVersionThread(platform::MessageTarget target) {
    std::u16string page;
    platform::Status status = CNXInternet::GetInstance().GetPage(
        std::string_view(portal::kVersionServicePath).substr(1), page);
    // Read here, not on the dialog's thread: an answer of many megabytes takes a while to decode.
    CUpdate release(ForceField::Ignore, SignatureField::Read);
    if (status) {
        status = ReadVersionAnswer(page, release);
        release.explain = CutReleaseNotes(release.explain);
    }
    auto answer = std::make_unique<VersionAnswer>(status ? VersionAnswer(std::move(release))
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
            if (const auto bytes = message.TakePayload<std::uint64_t>()) {
                OnChunk(*bytes);
            }
            break;
        case UPDATE_EVENT_VERIFIED:
            if (const auto verified = message.TakePayload<platform::Status>()) {
                OnVerified(*verified);
            }
            break;
        case UPDATE_EVENT_STAGING:
            if (const auto progress = message.TakePayload<StageProgress>()) {
                OnStagingProgress(*progress);
            }
            break;
        case UPDATE_EVENT_STAGED:
            if (const auto staged = message.TakePayload<platform::Status>()) {
                OnStaged(*staged);
            }
            break;
        case UPDATE_EVENT_SWAPPED:
            if (const auto swapped = message.TakePayload<platform::Status>()) {
                OnSwapped(*swapped);
            }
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
    const CUpdate& release = answer->Value();
    qCInfo(lcUpdaterVersion) << "the portal offers version" << Text(release.num);

    // Any difference counts as a new version, a lower or an empty one as well.
    if (release.num == m_strLocalVersion) {
        SetState(UpdateState::UpToDate);
        return;
    }
    m_strNewVersion = release.num;
    m_strNotes = release.explain;
    m_editNotes->setPlainText(Text(m_strNotes));
    m_strPackageUrl = release.path;
    m_strSignature = release.signature;
    m_nPackageSize = release.size;
    // A part file of another package than the one offered now is of no use any more.
    const std::string download = updater_detail::PathBytes(m_strDownloadFolder);
    if (platform::Result<platform::UniqueFd> folder = platform::OpenFolderNoFollow(download)) {
        const program_folder::PartInfo offered{
            .url = updater_detail::PathBytes(m_strPackageUrl),
            .version = updater_detail::PathBytes(m_strNewVersion),
            .size = static_cast<std::uint64_t>(std::max(m_nPackageSize, 0))};
        for (const std::string& removed :
             program_folder::RemovePartsExcept(folder->Get(), offered)) {
            qCInfo(lcUpdaterDownload).noquote()
                << "removed the part file of another package:" << QString::fromStdString(removed);
        }
    }
    SetState(UpdateState::Available);
}

void CupdateDlg::OnNetworkError(const platform::Failure& cause) {
    qCWarning(lcUpdaterVersion).noquote() << "version check failed:" << CauseText(cause);
    SetState(UpdateState::CheckFailed);
    MessageBox(QStringLiteral("网络出错，检测更新失败！"),
               QString::fromLatin1(program_folder::kUpdaterProgram), QMessageBox::Ok,
               QMessageBox::Warning, QStringLiteral("原因：") + CauseText(cause));
    done(IDOK);
}

void CupdateDlg::OnBnClickedInstall() {
    if (!IsUpdateAvailable()) {
        return;  // also while a download runs
    }
    // Nothing is fetched for a folder that the updater could be led out of by a link, nor for one
    // that the package manager owns.
    if (const platform::Status folder = program_folder::RefuseLinkedEntries(m_programFolder);
        !folder) {
        OnInstallFailed(folder.Error());
        return;
    }
    if (program_folder::IsOwnedByPackageManager(m_programFolder, m_packageDatabase)) {
        OnInstallFailed(platform::Failure::Of(
            platform::FailureKind::Disk,
            "the package manager installed this folder: it is never changed by the updater. "
            "Start Qalmex from the applications menu, whose copy for each user updates itself",
            m_programFolder.string()));
        return;
    }
    std::unique_ptr<CPackageData> package;
    if (const platform::Status opened = OpenPackage(package); !opened) {
        OnInstallFailed(opened.Error());
        return;
    }
    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
    m_bDownloadFaultPassed = false;
    SetState(UpdateState::Downloading);
    // A part file that already holds the whole package is only checked.
    if (m_nPackageSize > 0 && package->Count() == static_cast<std::uint64_t>(m_nPackageSize)) {
        qCInfo(lcUpdaterDownload) << "the package was downloaded before:" << Text(m_strPackagePath);
        OnPackage(std::move(package));
        return;
    }
    if (package->HasBytes()) {
        qCInfo(lcUpdaterDownload) << "continuing the download of" << Text(m_strPackageUrl)
                                  << "after" << package->Count() << "bytes";
    } else {
        qCInfo(lcUpdaterDownload) << "downloading" << Text(m_strPackageUrl);
    }
    // The clients keep running while the package is fetched, checked and unpacked.
    m_pCancel = std::make_shared<std::atomic<bool>>(false);
    std::thread(DownloadThread, std::make_shared<CDialogDownloadSink>(m_target.Target()),
                m_strPackageUrl, std::move(package), portal::UpdaterDownloadOptions(),
                std::shared_ptr<const std::atomic<bool>>(m_pCancel))
        .detach();
}

platform::Status CupdateDlg::OpenPackage(std::unique_ptr<CPackageData>& package) {
    const std::u16string packagePath = GetPackagePath(m_strDownloadFolder, m_strPackageUrl);
    const std::string download = updater_detail::PathBytes(m_strDownloadFolder);
    platform::Result<platform::UniqueFd> folder = platform::OpenFolderNoFollow(download);
    if (!folder) {
        return folder.Error();
    }
    // From now on the download folder is this run's: the repair at a client's start leaves it
    // alone until the update is over.
    if (!m_installLock.Held()) {
        platform::Result<program_folder::InstallLock> lock =
            program_folder::InstallLock::Take(folder->Get(), download);
        if (!lock) {
            return lock.Error();
        }
        m_installLock = std::move(*lock);
    }
    m_strPackagePath =
        packagePath + QLatin1String(program_folder::kPartSuffix).toString().toStdU16String();
    m_bKeepPart = false;
    // A part file left by an earlier run for this very package is continued.
    const std::string name = updater_detail::PathBytes(PackageFileName(m_strPackageUrl));
    const program_folder::PartInfo wanted{
        .url = updater_detail::PathBytes(m_strPackageUrl),
        .version = updater_detail::PathBytes(m_strNewVersion),
        .size = static_cast<std::uint64_t>(std::max(m_nPackageSize, 0))};
    const platform::Result<std::string> record =
        platform::ReadFileBelow(folder->Get(), program_folder::PartInfoName(name), 4096,
                                download + program_folder::PartInfoName(name));
    const bool resume = wanted.size > 0 && record &&
                        program_folder::DecodePartInfo(*record) == std::optional(wanted);
    platform::Result<std::unique_ptr<CPackageData>> opened =
        CPackageData::OpenPart(updater_detail::PathBytes(m_strPackagePath), resume);
    if (!opened) {
        return opened.Error();
    }
    package = std::move(*opened);
    if (resume && package->Count() > wanted.size) {
        package->Restart();
    }
    // Only a package of known size can be continued later: its record goes beside it.
    platform::AtomicFileOptions options;
    options.folderFd = folder->Get();
    options.keepOwner = false;
    const std::string recordPath = download + program_folder::PartInfoName(name);
    if (wanted.size == 0) {
        unlinkat(folder->Get(), program_folder::PartInfoName(name).c_str(), 0);
    } else if (!resume) {
        if (platform::Status written = platform::ReplaceFileContents(
                recordPath, program_folder::EncodePartInfo(wanted), options);
            !written) {
            return written;
        }
    }
    return {};
}

void CupdateDlg::OnChunk(std::uint64_t bytes) {
    if (m_state != UpdateState::Downloading) {
        return;
    }
    if (!m_bDownloadFaultPassed) {
        m_bDownloadFaultPassed = true;
        updater::FaultPoint("downloading");
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    QString text = QStringLiteral("已下载 %1 MB").arg(static_cast<double>(bytes) / kMiB, 0, 'f', 1);
    if (m_nPackageSize > 0) {
        const auto size = static_cast<std::uint64_t>(m_nPackageSize);
        const int percent = static_cast<int>(std::min<std::uint64_t>(bytes, size) * 100 / size);
        m_progress->SetPos(percent);
        text += QStringLiteral(" / %1 MB（%2%）")
                    .arg(static_cast<double>(size) / kMiB, 0, 'f', 1)
                    .arg(percent);
    }
    m_staticStep->setText(text);
}

void CupdateDlg::OnPackage(std::unique_ptr<CPackageData> package) {
    if (m_state != UpdateState::Downloading) {
        return;
    }
    updater::FaultPoint("downloaded");
    if (!package || !package->HasBytes()) {
        OnInstallFailed(package ? package->MissingBytesCause()
                                : CPackageData().MissingBytesCause());
        return;
    }
    // A transfer that broke off for good never holds the whole package: it is not even checked.
    // What arrived stays for a later run to continue (when the package's size is known).
    if (const auto& broke = package->TransferFailure()) {
        m_bKeepPart = broke->kind == platform::FailureKind::Network && m_nPackageSize > 0 &&
                      package->Count() < static_cast<std::uint64_t>(m_nPackageSize);
        OnInstallFailed(*broke);
        return;
    }
    qCInfo(lcUpdaterDownload) << "package downloaded:" << package->Count() << "bytes in"
                              << Text(m_strPackagePath);
    m_pPackage = std::move(package);
    SetState(UpdateState::Verifying);
    m_progress->SetPos(100);

    // The check reads the whole file: on a worker, so that the window stays responsive.
    const std::filesystem::path file = m_pPackage->Path();
    std::thread([target = m_target.Target(), file, size = m_nPackageSize,
                 signature = m_strSignature] {
        auto verified = std::make_unique<platform::Status>(VerifyPackage(file, size, signature));
        target.Post(WM_UPDATE_EVENT, std::move(verified), UPDATE_EVENT_VERIFIED);
    }).detach();
}

void CupdateDlg::OnVerified(const platform::Status& verified) {
    if (m_state != UpdateState::Verifying) {
        return;
    }
    if (!verified) {
        platform::Failure cause = verified.Error();
        // A package that does not pass is often an error page: name the status it came with.
        const long status = m_pPackage ? m_pPackage->HttpStatus() : 0;
        if (cause.httpStatus == 0 && (status < 200 || status > 299)) {
            cause.httpStatus = status;
        }
        OnInstallFailed(cause);
        return;
    }
    qCInfo(lcUpdaterInstall) << "the package's size and signature are good";
    m_pPackage.reset();
    updater::FaultPoint("verified");

    // The package is unpacked beside the folder on a worker; the folder and its clients are not
    // touched yet.
    SetState(UpdateState::Staging);
    m_bStagingProgressShown = false;
    m_progress->SetPos(0);
    StageOptions options;
    options.progress = [target = m_target.Target(), last = std::uint64_t{0}](
                           std::uint64_t done, std::uint64_t total) mutable {
        // About a hundred reports over the whole package, so that the window is not flooded.
        if (done == total || done - last >= std::max<std::uint64_t>(1, total / 100)) {
            last = done;
            target.Post(WM_UPDATE_EVENT,
                        std::make_unique<StageProgress>(StageProgress{done, total}),
                        UPDATE_EVENT_STAGING);
        }
    };
    if (m_pDataFile->IsLoaded()) {
        // The new version's record is staged with the files and swapped in last.
        CNXDataConfigArr record = *m_pDataFile;
        record.updata = m_strNewVersion;
        std::string text;
        if (record.Encode(text)) {
            options.dataFileText = std::move(text);
        } else {
            qCWarning(lcUpdaterInstall) << "the new version cannot be written as JSON";
        }
    }
    std::thread([target = m_target.Target(), package = m_strPackagePath, folder = m_programFolder,
                 options = std::move(options)] {
        auto staged = std::make_unique<platform::Status>(StagePackage(package, folder, options));
        target.Post(WM_UPDATE_EVENT, std::move(staged), UPDATE_EVENT_STAGED);
    }).detach();
}

void CupdateDlg::OnStagingProgress(const StageProgress& progress) {
    if (m_state != UpdateState::Staging || progress.total == 0) {
        return;
    }
    m_progress->SetRange(0, 100);
    m_progress->SetPos(static_cast<int>(progress.done * 100 / progress.total));
    if (!m_bStagingProgressShown) {
        m_bStagingProgressShown = true;
        updater::FaultPoint("staging");
    }
}

void CupdateDlg::OnStaged(const platform::Status& staged) {
    if (m_state != UpdateState::Staging) {
        return;
    }
    if (!staged) {
        OnInstallFailed(staged.Error());
        return;
    }
    qCInfo(lcUpdaterInstall) << "the package is unpacked into the staging folder";
    updater::FaultPoint("staged");

    // Only now, with everything the swap needs on disk, are the folder's clients ended.
    SetState(UpdateState::EndingClients);
    auto* shutdown = new CClientShutdown(m_programFolder, this);
    connect(shutdown, &CClientShutdown::finished, this, [this, shutdown](int asked, int forced) {
        qCInfo(lcUpdaterApp) << asked << "clients ended," << forced << "of them killed";
        shutdown->deleteLater();
        OnClientsEnded();
    });
    shutdown->Start();
}

void CupdateDlg::OnClientsEnded() {
    updater::FaultPoint("clients-ended");
    SetState(UpdateState::Installing);
    // The swap moves every file of the package twice at most: on a worker, so that the window
    // stays responsive also for packages of many files.
    std::string package = updater_detail::PathBytes(m_strPackagePath);
    if (package.starts_with("./")) {
        package.erase(0, 2);
    }
    // The part file and its record go once the new version is in place.
    const std::string record =
        package.substr(0, package.size() - std::string_view(program_folder::kPartSuffix).size()) +
        program_folder::kPartInfoSuffix;
    std::thread([target = m_target.Target(), folder = m_programFolder,
                 version = updater_detail::PathBytes(m_strNewVersion), package, record] {
        program_folder::SwapHooks hooks;
        hooks.point = [](std::string_view point) { updater::FaultPoint(point); };
        auto swapped = std::make_unique<platform::Status>(
            program_folder::CommitStaging(folder, version, {package, record}, hooks));
        target.Post(WM_UPDATE_EVENT, std::move(swapped), UPDATE_EVENT_SWAPPED);
    }).detach();
}

void CupdateDlg::OnSwapped(const platform::Status& swapped) {
    if (m_state != UpdateState::Installing) {
        return;
    }
    if (!swapped) {
        OnInstallFailed(swapped.Error());
        return;
    }
    qCInfo(lcUpdaterInstall) << "installed version" << Text(m_strNewVersion) << "into"
                             << QString::fromStdString(m_programFolder.string());
    if (m_pDataFile->IsLoaded()) {
        m_pDataFile->updata = m_strNewVersion;
        qCInfo(lcUpdaterInstall) << "recorded version" << Text(m_strNewVersion);
    }
    RemovePackage();
    updater::FaultPoint("installed");
    OnInstalled();
}

void CupdateDlg::RemovePackage() {
    m_pPackage.reset();
    if (m_installLock.Held()) {
        const std::string download = updater_detail::PathBytes(m_strDownloadFolder);
        if (const platform::Result<platform::UniqueFd> folder =
                platform::OpenFolderNoFollow(download)) {
            const std::string staging = download + program_folder::kStagingName;
            if (const platform::Status removed =
                    platform::RemoveTree(folder->Get(), program_folder::kStagingName, staging);
                !removed) {
                qCWarning(lcUpdaterInstall).noquote() << CauseText(removed.Error());
            }
        }
    }
    // Only a part file that a later run can continue stays, with its record.
    if (!m_strPackagePath.empty() && !m_bKeepPart) {
        const std::string file = updater_detail::PathBytes(m_strPackagePath);
        for (const std::string& path : {file, file + ".info"}) {
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                qCWarning(lcUpdaterInstall).noquote() << CauseText(
                    platform::Failure::Disk("cannot delete the package file", path, errno));
            }
        }
    }
    m_strPackagePath.clear();
    m_bKeepPart = false;
    if (m_installLock.Held()) {
        m_installLock.ReleaseAndRemove();
        // The download folder is the updater's own: it goes once it is empty.
        rmdir(updater_detail::PathBytes(m_strDownloadFolder).c_str());
    }
}

void CupdateDlg::OnInstalled() {
    SetState(UpdateState::Done);
    const QMessageBox::StandardButton answer = MessageBox(
        QStringLiteral("更新成功,是否需要重启软件？"), LoadUpdaterString(IDS_UPDATER_TITLE),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon);
    if (answer == QMessageBox::Ok) {
        RestartClient();
    }
    done(0);
}

void CupdateDlg::RestartClient() {
    const std::filesystem::path client = m_programFolder / program_folder::kClientProgram;
    if (const std::optional<uid_t> user = platform::ElevatingUser()) {
        // The browser never runs as root: the client goes back to the user who asked.
        const platform::Status started =
            platform::StartDetachedAsUser(client.string(), m_programFolder.string(), *user);
        if (!started) {
            qCWarning(lcUpdaterApp).noquote() << CauseText(started.Error());
        } else {
            qCInfo(lcUpdaterApp) << "started the client as user" << *user;
        }
        return;
    }
    const std::string relative = std::string("./") + program_folder::kClientProgram;
    if (!platform::StartDetached(relative)) {
        qCWarning(lcUpdaterApp).noquote() << "cannot start" << QString::fromStdString(relative);
    }
}

void CupdateDlg::OnInstallFailed(const platform::Failure& cause) {
    qCWarning(lcUpdaterInstall).noquote() << "update failed:" << CauseText(cause);
    // Nothing of a failed update stays: the package goes (the install button fetches it again).
    RemovePackage();
    SetState(UpdateState::Failed);
    QString shown = CauseText(cause);
    if (cause.kind == platform::FailureKind::Signature) {
        shown = kSignatureRefused + QStringLiteral("（") + shown + QStringLiteral("）");
    }
    CNXUpdateFailed failed(this, shown);
    failed.DoModal();
}

void CupdateDlg::OnBnClickedLater() {
    // Leaving during the download stops it; its part file goes.
    if (m_state == UpdateState::Downloading) {
        if (m_pCancel) {
            m_pCancel->store(true);
        }
        qCInfo(lcUpdaterDownload) << "download cancelled";
        m_bKeepPart = false;
        RemovePackage();
    }
    done(IDCANCEL);
}

void CupdateDlg::OnCloseButton() {
    if (m_bMayClose) {
        done(0);
    }
}

QMessageBox::StandardButton CupdateDlg::MessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::Icon icon, const QString& detail) {
    return ShowMessageBox(this, text, caption, buttons, icon, detail);
}
