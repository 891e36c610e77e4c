/*
 * Lays out and runs the dialog shown after a failed update. The constructor creates the child
 * widgets, which the dialog owns as their parent, and passes a running bottom edge from the link
 * to the cause and on to the details button, so that the final height follows from what was
 * placed. OnInitDialog later applies the skin's fonts and colours and widens labels whose text
 * needs more room. After that only the details button changes the height, while a click on the
 * link either opens the site or copies its address, as m_linkAction says.
 */
#include "updater/nx_update_failed.h"

#include "common/platform/dialog_units.h"
#include "common/portal/portal.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_button.h"
#include "updater/resource.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QUrl>

#include <unistd.h>

#include <algorithm>

namespace {

// The template: 214 x 91 dialog units.
constexpr int kWidthDu = 214;
constexpr int kHeightDu = 91;

// Both are positions in the skin manager's font list; SkinFont falls back to the dialog's own font
// when the list is shorter.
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
// in a long word such as an address.
QStringList WrapLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so start and length can be read only
        // after it is set. createLine returns an invalid line once the whole text is placed, which
        // ends the loop.
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

SiteLinkAction SiteLinkActionOfThisProcess() {
    // The effective user id decides, so a process raised to root by a set-user-ID program counts
    // as root too.
    return geteuid() == 0 ? SiteLinkAction::OfferToCopy : SiteLinkAction::OpenInBrowser;
}

CNXUpdateFailed::CNXUpdateFailed(QWidget* parent, const QString& cause, const QString& details,
                                 SiteLinkAction linkAction)
    : CNXDialog(IDD_UPDATE_FAILED, kWidthDu, kHeightDu, parent),
      m_staticTitle(new QLabel(tr("更新失败"), this)),
      m_staticHint(new QLabel(tr("请到中国Qalmex下载安装最新版本"), this)),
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
    m_btnSiteLink->setAccessibleName(SiteRoot());
    m_btnSiteLink->setAccessibleDescription(m_linkAction == SiteLinkAction::OfferToCopy
                                                ? tr("点击复制网址")
                                                : tr("在浏览器中打开网站"));
    if (m_linkAction == SiteLinkAction::OfferToCopy) {
        m_btnSiteLink->setToolTip(tr("点击复制网址"));
    }
    connect(m_btnSiteLink, &CSkinButton::clicked, this, &CNXUpdateFailed::OnBnClickedSiteLink);

    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first free one: a
    // button at 100 with height 20 has bottom 119, and the next part starts from 120.
    int bottom = m_btnSiteLink->geometry().bottom() + 1;
    if (!cause.isEmpty()) {
        bottom = LayOutCause(cause, bottom);
    }
    if (!details.isEmpty()) {
        bottom = LayOutDetails(details, bottom);
    }
    // Never shrinks below the template's height. A bottom of 210 asks for 210 + 4 + 2 = 216
    // pixels, the gap and the frame included.
    setFixedHeight(std::max(this->height(), bottom + kCauseGap + m_nBorderWidth));
}

// Breaks the text itself instead of leaving it to the label, whose word wrap would not split a
// long address. The returned bottom has no gap below it; whatever follows adds its own.
int CNXUpdateFailed::LayOutCause(const QString& cause, int top) {
    const QString text = tr("原因：") + cause;
    const int width = this->width() - 2 * kCauseMargin;
    const QStringList lines = WrapLines(text, font(), width);

    m_staticCause = new QLabel(lines.join(QLatin1Char('\n')), this);
    m_staticCause->setObjectName(QStringLiteral("FailedCause"));
    // Without this the label would guess the format and might read a cause containing tags as rich
    // text.
    m_staticCause->setTextFormat(Qt::PlainText);
    m_staticCause->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_staticCause->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The unbroken sentence, without the line breaks put in for display.
    m_staticCause->setAccessibleName(text);
    // The lines were measured with this font, so the label has to draw with the same one or they
    // may not fit the width.
    m_staticCause->setFont(font());
    QPalette palette = m_staticCause->palette();
    palette.setColor(QPalette::WindowText, kCauseText);
    m_staticCause->setPalette(palette);

    top += kCauseGap;
    // The larger of the two heights wins, so the last line is not cut off when the label wants
    // more than the plain line count gives, for example more than 45 pixels for 3 lines of 15.
    const int height = std::max(static_cast<int>(lines.size()) * QFontMetrics(font()).lineSpacing(),
                                m_staticCause->heightForWidth(width));
    m_staticCause->setGeometry(kCauseMargin, top, width, height);
    return top + height;
}

// Returns the bottom of the button alone. The text box below it starts hidden, so its height is
// kept in m_nDetailsHeight for ShowDetails and left out of the constructor's sum.
int CNXUpdateFailed::LayOutDetails(const QString& details, int top) {
    // A link-like "详细信息" that shows or hides the technical text (selectable, scrolling).
    m_btnDetails = new CSkinButton(DetailsButtonText(), this);
    m_btnDetails->setObjectName(QStringLiteral("FailedDetailsButton"));
    m_btnDetails->setCheckable(true);
    m_btnDetails->setAutoDefault(false);
    m_btnDetails->setAccessibleDescription(DetailsButtonDescription());
    const QFontMetrics metrics(font());
    const int buttonWidth = metrics.horizontalAdvance(m_btnDetails->text()) + 16;
    const int buttonHeight = metrics.height() + 6;
    top += kCauseGap;
    m_btnDetails->setGeometry((width() - buttonWidth) / 2, top, buttonWidth, buttonHeight);
    top += buttonHeight;

    m_editDetails = new QPlainTextEdit(details, this);
    m_editDetails->setObjectName(QStringLiteral("FailedDetails"));
    m_editDetails->setReadOnly(true);
    m_editDetails->setAccessibleName(DetailsButtonText());
    m_editDetails->setFont(font());
    m_editDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editDetails->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // With a line spacing of 15 this is 4 * 15 + 10 = 70 pixels, and m_nDetailsHeight becomes 74
    // with the gap above the box.
    const int detailsHeight = kDetailsLines * metrics.lineSpacing() + 10;
    m_editDetails->setGeometry(kCauseMargin, top + kCauseGap, width() - 2 * kCauseMargin,
                               detailsHeight);
    // A child hidden explicitly stays hidden when the dialog is shown; otherwise it would appear
    // together with its parent.
    m_editDetails->hide();
    m_nDetailsHeight = kCauseGap + detailsHeight;
    connect(m_btnDetails, &CSkinButton::toggled, this, &CNXUpdateFailed::ShowDetails);
    return top;
}

void CNXUpdateFailed::ShowDetails(bool show) {
    // While the dialog is on screen, a request for the state already shown ends here, so the
    // height is not changed twice.
    if (show == m_editDetails->isVisible()) {
        return;
    }
    m_editDetails->setVisible(show);
    // Adds and later removes the same amount: with 74 for the details, a dialog of 220 pixels
    // grows to 294 and returns to 220.
    setFixedHeight(height() + (show ? m_nDetailsHeight : -m_nDetailsHeight));
}

QString CNXUpdateFailed::GetCauseText() const {
    return m_staticCause != nullptr ? m_staticCause->text() : QString();
}

QString CNXUpdateFailed::GetDetailsText() const {
    return m_editDetails != nullptr ? m_editDetails->toPlainText() : QString();
}

bool CNXUpdateFailed::OnInitDialog() {
    CNXDialog::OnInitDialog();
    // The caption bar names the updater; the window title stays as it is.
    SetCaptionText(LoadUpdaterString(IDS_UPDATER_TITLE));

    // The site link and the details button look alike: blue text on the dialog's background.
    const SkinButtonLook linkLook{.m_bUseImages = false,
                                  .m_bTransparent = true,
                                  .m_hParentDC = GetMemDC(),
                                  .m_hFont = SkinFont(kLinkFont, font()),
                                  .m_crText = QColor(0, 0, 255),
                                  .m_crBack = m_crBack,
                                  .m_crHover = QColor(229, 243, 255),
                                  .m_crPressed = m_crBack,
                                  .m_crFocus = m_crBack};
    m_btnSiteLink->SetLook(linkLook);
    // The button exists only when the constructor was given details.
    if (m_btnDetails != nullptr) {
        m_btnDetails->SetLook(linkLook);
    }

    OnCtlColor();
    return true;
}

void CNXUpdateFailed::OnCtlColor() {
    // Static texts stand on the dialog's background; the heading has its own font.
    for (QLabel* label : {m_staticTitle, m_staticHint}) {
        label->setAutoFillBackground(false);
    }
    // The font has to be set before the fitting below, which measures the text with the label's
    // own font.
    m_staticTitle->setFont(SkinFont(kTitleFont, font()));
    // Translations longer than the template's texts.
    FitWidthToText(m_staticTitle, m_staticTitle->text(), m_staticTitle->font());
    FitWidthToText(m_staticHint, m_staticHint->text(), m_staticHint->font());
}

void CNXUpdateFailed::OnBnClickedSiteLink() {
    if (m_linkAction == SiteLinkAction::OpenInBrowser) {
        QDesktopServices::openUrl(QUrl(SiteRoot()));
        return;
    }
    // Both X selections: pasted with the keys or with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(SiteRoot(), QClipboard::Clipboard);
    // Platforms without a mouse selection report false here, and the address then goes to the
    // clipboard alone.
    if (clipboard->supportsSelection()) {
        clipboard->setText(SiteRoot(), QClipboard::Selection);
    }
    m_staticHint->setText(tr("网址已复制，请粘贴到浏览器中打开"));
    // The new text may be wider than the one fitted at the start. Fitting widens the label about
    // its centre when needed and otherwise leaves it in place.
    FitWidthToText(m_staticHint, m_staticHint->text(), m_staticHint->font());
}

void CNXUpdateFailed::keyPressEvent(QKeyEvent* event) {
    // Taken before the base class sees the key, since QDialog would look for a default button to
    // click and the link and details buttons have auto-default off. Return held with a modifier
    // such as Shift goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        done(IDOK);
        return;
    }
    CNXDialog::keyPressEvent(event);
}

void CNXUpdateFailed::reject() {
    // QDialog's own reject would end with Rejected, which is 0 like the close button's result;
    // callers get IDCANCEL instead.
    done(IDCANCEL);
}
