#include "updater/nx_update_failed.h"

#include "common/platform/dialog_units.h"
#include "common/portal/portal.h"
#include "common/skin/skin_button.h"
#include "updater/resource.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTextLayout>
#include <QUrl>

#include <unistd.h>

#include <algorithm>

namespace {

// The template: 214 x 91 dialog units.
constexpr int kWidthDu = 214;
constexpr int kHeightDu = 91;

constexpr int kTitleFont = 5;  // 18 px bold
constexpr int kLinkFont = 6;   // 12 px underlined

// The cause: under the site link, inside the frame.
constexpr int kCauseMargin = 12;  // left and right
constexpr int kCauseGap = 4;      // between the link and the cause, and under the cause
const QColor kCauseText(128, 128, 128);

// The primary site's root address: the link's text and the page it opens.
QString SiteRoot() {
    return QString::fromStdString(portal::PrimarySiteRoot());
}

// `text` broken into lines of at most `width` pixels, between words where possible and anywhere
// in a long word such as an address; at most `maxLines` lines, the last one elided.
QStringList WrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

SiteLinkAction SiteLinkActionOfThisProcess() {
    return geteuid() == 0 ? SiteLinkAction::OfferToCopy : SiteLinkAction::OpenInBrowser;
}

CNXUpdateFailed::CNXUpdateFailed(QWidget* parent, const QString& cause, SiteLinkAction linkAction)
    : CNXDialog(IDD_UPDATE_FAILED, kWidthDu, kHeightDu, parent),
      m_staticTitle(new QLabel(QStringLiteral("更新失败"), this)),
      m_staticHint(new QLabel(QStringLiteral("请到中国Qalmex下载安装最新版本"), this)),
      m_btnSiteLink(new CSkinButton(SiteRoot(), this)),
      m_linkAction(linkAction) {
    m_staticTitle->setObjectName(QStringLiteral("IDC_FAILED_TITLE"));
    m_staticTitle->setGeometry(platform::DialogRectToPixels(74, 21, 66, 16));
    m_staticTitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticTitle->setWordWrap(true);

    m_staticHint->setObjectName(QStringLiteral("FailedHint"));
    m_staticHint->setGeometry(platform::DialogRectToPixels(22, 46, 171, 12));
    m_staticHint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticHint->setWordWrap(true);

    m_btnSiteLink->setObjectName(QStringLiteral("IDC_SITE_LINK"));
    m_btnSiteLink->SetDlgCtrlID(IDC_SITE_LINK);
    m_btnSiteLink->setGeometry(platform::DialogRectToPixels(49, 66, 117, 14));
    m_btnSiteLink->setAutoDefault(false);
    if (m_linkAction == SiteLinkAction::OfferToCopy) {
        m_btnSiteLink->setToolTip(QStringLiteral("点击复制网址"));
    }
    connect(m_btnSiteLink, &CSkinButton::clicked, this, &CNXUpdateFailed::OnBnClickedSiteLink);

    if (!cause.isEmpty()) {
        LayOutCause(cause);
    }
}

void CNXUpdateFailed::LayOutCause(const QString& cause) {
    const QString text = QStringLiteral("原因：") + cause;
    const int width = this->width() - 2 * kCauseMargin;
    const QStringList lines = WrapLines(text, font(), width, kCauseLines);

    m_staticCause = new QLabel(lines.join(QLatin1Char('\n')), this);
    m_staticCause->setObjectName(QStringLiteral("FailedCause"));
    m_staticCause->setTextFormat(Qt::PlainText);
    m_staticCause->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticCause->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_staticCause->setToolTip(text);
    m_staticCause->setFont(font());
    QPalette palette = m_staticCause->palette();
    palette.setColor(QPalette::WindowText, kCauseText);
    m_staticCause->setPalette(palette);

    const int top = m_btnSiteLink->geometry().bottom() + 1 + kCauseGap;
    const int height = static_cast<int>(lines.size()) * QFontMetrics(font()).lineSpacing();
    m_staticCause->setGeometry(kCauseMargin, top, width, height);
    setFixedHeight(std::max(this->height(), top + height + kCauseGap + m_nBorderWidth));
}

QString CNXUpdateFailed::GetCauseText() const {
    return m_staticCause != nullptr ? m_staticCause->text() : QString();
}

bool CNXUpdateFailed::OnInitDialog() {
    CNXDialog::OnInitDialog();
    // The caption bar names the updater; the window title stays as it is.
    SetCaptionText(LoadUpdaterString(IDS_UPDATER_TITLE));

    m_btnSiteLink->SetLook({.m_bUseImages = false,
                            .m_bTransparent = true,
                            .m_hParentDC = GetMemDC(),
                            .m_hFont = SkinFont(kLinkFont, font()),
                            .m_crText = QColor(0, 0, 255),
                            .m_crBack = m_crBack,
                            .m_crHover = QColor(229, 243, 255),
                            .m_crPressed = m_crBack,
                            .m_crFocus = m_crBack});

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
    if (m_linkAction == SiteLinkAction::OpenInBrowser) {
        QDesktopServices::openUrl(QUrl(SiteRoot()));
        return;
    }
    // Both X selections: pasted with the keys or with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(SiteRoot(), QClipboard::Clipboard);
    if (clipboard->supportsSelection()) {
        clipboard->setText(SiteRoot(), QClipboard::Selection);
    }
    m_staticHint->setText(QStringLiteral("网址已复制，请粘贴到浏览器中打开"));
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
