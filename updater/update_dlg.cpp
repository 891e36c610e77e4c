#include "updater/update_dlg.h"

#include "common/platform/dialog_units.h"
#include "common/platform/failure_sentence.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_manager.h"
#include "common/skin/skin_progress.h"
#include "updater/nx_update_failed.h"
#include "updater/resource.h"
#include "updater/updater_log.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <utility>

using updater::UpdateProgress;
using updater::UpdateSession;
using updater::UpdateState;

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

const QColor kStaticText(55, 55, 55);
const QColor kNotesLabelText(58, 58, 58);
const QColor kNotesText(128, 128, 128);
const QColor kFrameLine(220, 220, 220);

// What the failure dialog says when a package's signature is missing or not valid.
const char* const kSignatureRefused =
    QT_TRANSLATE_NOOP("CupdateDlg", "更新包签名无效，已停止安装。");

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

// The percent of `done` in `total` (total above 0), at most 100.
int Percent(std::uint64_t done, std::uint64_t total) {
    return static_cast<int>(std::min(done, total) * 100 / total);
}

}  // namespace

CupdateDlg::CupdateDlg(QWidget* parent, updater::SessionSettings settings)
    : CNXDialog(IDD_UPDATE, kWidthDu, kHeightDu, parent, Qt::Window),
      m_session(std::move(settings)) {
    using platform::DialogRectToPixels;

    // The template's controls, in its order (which is also the focus order).
    m_btnInstall = new CSkinButton(tr("下载并安装"), this);
    m_btnInstall->setObjectName(QStringLiteral("IDC_INSTALL"));
    m_btnInstall->SetDlgCtrlID(IDC_INSTALL);
    m_btnInstall->setGeometry(DialogRectToPixels(111, 216, 64, 23));

    m_progress = new CSkinProgressCtrl(this);
    m_progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
    m_progress->setGeometry(DialogRectToPixels(18, 199, 249, 10));
    m_progress->setAccessibleName(tr("更新进度"));

    m_staticTitle = MakeStatic(this, "IDC_TITLE", tr("版本更新"),
                               DialogRectToPixels(119, 25, 48, 15), Qt::AlignHCenter);
    m_staticStatus = MakeStatic(this, "IDC_STATUS", QString(), DialogRectToPixels(21, 51, 236, 12),
                                Qt::AlignLeft);

    // The frame around the notes: a thin line, the inside shows the dialog's background.
    m_groupNotes = new QFrame(this);
    m_groupNotes->setFrameShape(QFrame::Box);
    m_groupNotes->setFrameShadow(QFrame::Plain);
    m_groupNotes->setGeometry(DialogRectToPixels(21, 64, 243, 111));
    SetTextColor(m_groupNotes, kFrameLine);

    m_staticNotesLabel = MakeStatic(this, "IDC_NOTES_LABEL", tr("新版特性"),
                                    DialogRectToPixels(33, 75, 58, 12), Qt::AlignLeft);
    // The notes: plain text that scrolls inside the frame, on the dialog's background.
    m_editNotes = new QPlainTextEdit(this);
    m_editNotes->setObjectName(QStringLiteral("IDC_NOTES"));
    m_editNotes->setReadOnly(true);
    m_editNotes->setFrameShape(QFrame::NoFrame);
    m_editNotes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editNotes->setContextMenuPolicy(Qt::NoContextMenu);
    // Reached with Tab, so that the keys scroll long notes.
    m_editNotes->setFocusPolicy(Qt::StrongFocus);
    m_editNotes->setTabChangesFocus(true);
    m_editNotes->setAccessibleName(tr("新版特性"));
    m_editNotes->document()->setDocumentMargin(0);
    m_editNotes->viewport()->setAutoFillBackground(false);
    m_editNotes->setGeometry(DialogRectToPixels(33, 88, 220, 80));
    m_staticStep = MakeStatic(this, "IDC_STEP", QString(), DialogRectToPixels(20, 184, 207, 11),
                              Qt::AlignLeft);

    m_btnLater = new CSkinButton(tr("下次更新"), this);
    m_btnLater->setObjectName(QStringLiteral("IDC_LATER"));
    m_btnLater->SetDlgCtrlID(IDC_LATER);
    m_btnLater->setGeometry(DialogRectToPixels(7, 225, 36, 14));

    // Enter activates no button of this dialog.
    m_btnInstall->setAutoDefault(false);
    m_btnLater->setAutoDefault(false);

    connect(m_btnInstall, &CSkinButton::clicked, this, &CupdateDlg::OnBnClickedInstall);
    connect(m_btnLater, &CSkinButton::clicked, this, &CupdateDlg::OnBnClickedLater);
    connect(&m_session, &UpdateSession::stateChanged, this, &CupdateDlg::OnStateChanged);
    connect(&m_session, &UpdateSession::progress, this, &CupdateDlg::OnProgress);
    connect(&m_session, &UpdateSession::failed, this, &CupdateDlg::OnFailed);
}

CupdateDlg::~CupdateDlg() = default;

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
    // Translations longer than the template's texts.
    FitWidthToText(m_staticTitle, m_staticTitle->text(), m_staticTitle->font());
    FitWidthToText(m_btnInstall, m_btnInstall->text(), m_btnInstall->Look().m_hFont, 8);
    FitWidthToText(m_btnLater, m_btnLater->text(), m_btnLater->Look().m_hFont, 4);

    // Tab: the notes, the install button, the later button, the close button.
    setTabOrder(m_editNotes, m_btnInstall);
    setTabOrder(m_btnInstall, m_btnLater);
    setTabOrder(m_btnLater, GetCloseButton());

    m_session.Start();
    return true;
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

void CupdateDlg::OnStateChanged(UpdateState state) {
    using S = UpdateState;
    // The release is on show from the offer on; the dialog must stay open (and the later button
    // is gone) from the package's check until the restart question.
    const bool offered = state >= S::Available;
    const bool busy = !IsCloseAllowed();
    QString status;
    QString step;
    switch (state) {
        case S::Checking:
            status = tr("正在联网检查更新，请稍后...");
            break;
        case S::CheckFailed:
            status = tr("网络出错，检测更新失败！");
            break;
        case S::UpToDate:
            status = tr("当前已是最新版本了【版本号 %1】").arg(Text(m_session.LocalVersion()));
            break;
        case S::Done:
            status = tr("更新成功！");
            break;
        default:
            status = tr("发现新版本【%1】").arg(Text(m_session.Offer().num));
            break;
    }
    switch (state) {
        case S::Downloading:
            step = tr("正在下载，请稍候...");
            break;
        case S::Verifying:
        case S::Staging:
        case S::EndingClients:
        case S::Installing:
            step = tr("正在安装，请稍候...");
            break;
        case S::Done:
            step = tr("成功");
            break;
        case S::Failed:
            step = tr("更新失败");
            break;
        default:
            break;
    }
    // The bar shows percent: of the download, full while the package is checked, then of the
    // unpacking.
    if (state == S::Available) {
        m_editNotes->setPlainText(Text(m_session.Offer().explain));
    } else if (state == S::Downloading || state == S::Staging) {
        m_progress->SetRange(0, 100);
        m_progress->SetPos(0);
    } else if (state == S::Verifying) {
        m_progress->SetPos(100);
    }

    m_staticStatus->setText(status);
    m_staticStep->setText(step);
    m_editNotes->setVisible(offered);
    m_staticNotesLabel->setVisible(offered);
    m_btnInstall->setVisible(offered);
    m_btnLater->setVisible(!busy);
    GetCloseButton()->setVisible(state == S::UpToDate);

    if (state == S::Done) {
        const QMessageBox::StandardButton answer =
            MessageBox(tr("更新成功,是否需要重启软件？"), LoadUpdaterString(IDS_UPDATER_TITLE),
                       QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoIcon);
        if (answer == QMessageBox::Ok) {
            m_session.RestartClient();
        }
        done(0);
    }
}

void CupdateDlg::OnProgress(const UpdateProgress& progress) {
    if (progress.step == UpdateState::Staging) {
        if (progress.total > 0) {
            m_progress->SetPos(Percent(progress.done, progress.total));
        }
        return;
    }
    // The download: megabytes so far, and of how many with the percent when the size is known.
    constexpr double kMiB = 1024.0 * 1024.0;
    QString text = tr("已下载 %1 MB").arg(static_cast<double>(progress.done) / kMiB, 0, 'f', 1);
    if (progress.total > 0) {
        const int percent = Percent(progress.done, progress.total);
        m_progress->SetPos(percent);
        text += tr(" / %1 MB（%2%）")
                    .arg(static_cast<double>(progress.total) / kMiB, 0, 'f', 1)
                    .arg(percent);
    }
    m_staticStep->setText(text);
}

void CupdateDlg::OnFailed(const platform::Failure& cause) {
    const QString sentence = platform::FailureSentence(cause);
    const QString details = CauseText(cause);
    if (m_session.State() == UpdateState::CheckFailed) {
        MessageBox(tr("网络出错，检测更新失败！"),
                   QString::fromLatin1(program_folder::kUpdaterProgram), QMessageBox::Ok,
                   QMessageBox::Warning, tr("原因：") + sentence, details);
        done(IDOK);
        return;
    }
    const QString shown =
        cause.kind == platform::FailureKind::Signature ? tr(kSignatureRefused) : sentence;
    CNXUpdateFailed failed(this, shown, details);
    failed.DoModal();
}

bool CupdateDlg::IsCloseAllowed() const {
    return !m_session.IsBusy() && m_session.State() != UpdateState::Done;
}

void CupdateDlg::OnBnClickedInstall() {
    m_session.Install();  // nothing happens unless a version is offered (also while one installs)
}

void CupdateDlg::OnBnClickedLater() {
    // Leaving during the download stops it; its part file goes.
    m_session.Cancel();
    done(IDCANCEL);
}

void CupdateDlg::OnCloseButton() {
    if (IsCloseAllowed()) {
        done(0);
    }
}

QMessageBox::StandardButton CupdateDlg::MessageBox(const QString& text, const QString& caption,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::Icon icon, const QString& detail,
                                                   const QString& technical) {
    return ShowMessageBox(this, text, caption, buttons, icon, detail, technical);
}
