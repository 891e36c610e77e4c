#include "nx_update_failed.h"

#include "platform/dialog_units.h"
#include "resource.h"
#include "skin/skin_button.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>

namespace {

// The template: 214 x 91 dialog units.
constexpr int kWidthDu = 214;
constexpr int kHeightDu = 91;

constexpr int kTitleFont = 5;  // 18 px bold
constexpr int kLinkFont = 6;   // 12 px underlined

}  // namespace

CNXUpdateFailed::CNXUpdateFailed(QWidget* parent)
    : CNXDialog(IDD_UPDATE_FAILED, kWidthDu, kHeightDu, parent),
      m_staticTitle(new QLabel(QStringLiteral("更新失败"), this)),
      m_staticHint(new QLabel(QStringLiteral("请到中国Qalmex下载安装最新版本"), this)),
      m_btnSiteLink(new CSkinButton(PrimarySiteRoot(), this)) {
    m_staticTitle->setObjectName(QStringLiteral("IDC_FAILED_TITLE"));
    m_staticTitle->setGeometry(platform::DialogRectToPixels(74, 21, 66, 16));
    m_staticTitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticTitle->setWordWrap(true);

    m_staticHint->setGeometry(platform::DialogRectToPixels(22, 46, 171, 12));
    m_staticHint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticHint->setWordWrap(true);

    m_btnSiteLink->setObjectName(QStringLiteral("IDC_SITE_LINK"));
    m_btnSiteLink->SetDlgCtrlID(IDC_SITE_LINK);
    m_btnSiteLink->setGeometry(platform::DialogRectToPixels(49, 66, 117, 14));
    m_btnSiteLink->setAutoDefault(false);
    connect(m_btnSiteLink, &CSkinButton::clicked, this, &CNXUpdateFailed::OnBnClickedSiteLink);
}

bool CNXUpdateFailed::OnInitDialog() {
    CNXDialog::OnInitDialog();
    // The caption bar names the updater; the window title stays as it is.
    SetCaptionText(LoadUpdaterString(IDS_UPDATER_TITLE));

    m_btnSiteLink->m_bUseImages = false;
    m_btnSiteLink->m_bTransparent = true;
    m_btnSiteLink->m_hParentDC = GetMemDC();
    m_btnSiteLink->m_crBack = m_crBack;
    m_btnSiteLink->m_crPressed = m_crBack;
    m_btnSiteLink->m_crFocus = m_crBack;
    m_btnSiteLink->m_crHover = QColor(229, 243, 255);
    m_btnSiteLink->m_crText = QColor(0, 0, 255);
    m_btnSiteLink->m_hFont = SkinFont(kLinkFont, font());
    m_btnSiteLink->update();

    OnCtlColor();
    return true;
}

void CNXUpdateFailed::OnCtlColor() {
    // Static texts stand on the dialog's background; the heading has its own font.
    for (QLabel* label : {m_staticTitle, m_staticHint}) {
        label->setAutoFillBackground(false);
    }
    m_staticTitle->setFont(SkinFont(kTitleFont, font()));
}

void CNXUpdateFailed::OnBnClickedSiteLink() {
    QDesktopServices::openUrl(QUrl(PrimarySiteRoot()));
}

void CNXUpdateFailed::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        done(IDOK);
        return;
    }
    CNXDialog::keyPressEvent(event);
}

void CNXUpdateFailed::reject() {
    done(IDCANCEL);
}
