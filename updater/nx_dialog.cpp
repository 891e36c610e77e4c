/*
 * Builds a frameless dialog that paints its own frame and caption bar and supplies its own close
 * button. The constructor fixes the pixel size from dialog units; OnInitDialog then adds the close
 * button, which is placed from that width. A click on it travels through OnCommand to
 * OnCloseButton, both virtual, so a derived dialog can step in at either point. DrawBackground
 * leaves a frame of m_nBorderWidth, the same value that FitWidthToText keeps widened controls
 * inside.
 */
#include "updater/nx_dialog.h"

#include "common/platform/dialog_units.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_manager.h"
#include "updater/resource.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include <vector>

namespace {

// Equals the default m_nCaptionHeight of 30, so the button fills the caption bar's height; a
// change to one needs the other.
constexpr int kCloseButtonSize = 30;  // the close button covers the caption bar's right end
constexpr int kCaptionTextLeft = 8;

}  // namespace

CNXDialog::CNXDialog(int templateId, int widthDu, int heightDu, QWidget* parent,
                     Qt::WindowType kind)
    : CSkinDialog(parent, kind | Qt::FramelessWindowHint),
      m_nTemplateId(templateId),
      m_strCaption(tr("对话框")) {
    setFixedSize(platform::DialogUnitsToPixelsX(widthDu), platform::DialogUnitsToPixelsY(heightDu));
    // The template's font: 9 points at 96 DPI, in the skin's face.
    setFont(CSkinManager::GetInstance()->m_hDefaultFont);
    // A press on the dialog itself (not on a control) drags the window.
    m_bMoveByClientArea = true;
    // Escape reaches the dialog's cancel handling.
    m_bSwallowEscape = false;
}

QFont CNXDialog::SkinFont(std::size_t index, const QFont& fallback) {
    const std::vector<QFont>& fonts = CSkinManager::GetInstance()->m_fonts;
    return index < fonts.size() ? fonts[index] : fallback;
}

void CNXDialog::FitWidthToText(QWidget* control, const QString& text, const QFont& font,
                               int padding) const {
    const int needed = QFontMetrics(font).horizontalAdvance(text) + 2 * padding;
    const int inside = width() - 2 * m_nBorderWidth;
    const QRect place = control->geometry();
    if (needed <= place.width()) {
        return;
    }
    // The cap at `inside` also keeps the clamp's upper bound from falling below its lower one. In
    // a 400 pixel wide dialog with a border of 2, a control at 150 that is 100 wide has its centre
    // at 199; a text needing 204 gives the left edge 199 - 102 = 97.
    const int fitted = std::min(needed, inside);
    const int left = std::clamp(place.center().x() - fitted / 2, m_nBorderWidth,
                                width() - m_nBorderWidth - fitted);
    control->setGeometry(left, place.top(), fitted, place.height());
}

void CNXDialog::SetCaptionText(const QString& text) {
    m_strCaption = text;
    update();
}

bool CNXDialog::OnInitDialog() {
    CSkinDialog::OnInitDialog();

    m_btnClose = new CSkinButton(this);
    m_btnClose->setObjectName(QStringLiteral("IDC_CLOSE"));
    m_btnClose->SetDlgCtrlID(IDC_CLOSE);
    // Reached with Tab like the dialog's other buttons; the skin draws the focus.
    m_btnClose->setFocusPolicy(Qt::TabFocus);
    m_btnClose->setAccessibleName(tr("关闭"));
    m_btnClose->setAutoDefault(false);
    m_btnClose->SetImages(QStringLiteral("MAIN_CLOSE"), QStringLiteral("MAIN_CLOSE_DOWN"),
                          QStringLiteral("MAIN_CLOSE_DOWN"), QString(), QString(),
                          QStringLiteral("IMAGE"));
    m_btnClose->SetLook({.m_bTransparent = true, .m_hParentDC = GetMemDC()});
    m_btnClose->setGeometry(width() - kCloseButtonSize, 0, kCloseButtonSize, kCloseButtonSize);
    connect(m_btnClose, &CSkinButton::clicked, this, [this] { OnCommand(IDC_CLOSE); });
    m_btnClose->show();
    m_btnClose->update();
    return true;
}

void CNXDialog::DrawBackground(QPainter* pDC, int cx, int cy) {
    // The accent colour covers everything first, and the inner part painted over it leaves the
    // frame and the caption bar. Both corner points belong to a QRect, hence the - 1: with cx 400
    // and a border of 2 the inner part ends at column 397.
    CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), m_crAccent);
    CSkinManager::FillRect(pDC,
                           QRect(QPoint(m_nBorderWidth, m_nCaptionHeight),
                                 QPoint(cx - m_nBorderWidth - 1, cy - m_nBorderWidth - 1)),
                           m_crBack);
    // The background's current font and its white pen.
    pDC->drawText(QRect(kCaptionTextLeft, 0, cx - kCaptionTextLeft, m_nCaptionHeight),
                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_strCaption);
}

void CNXDialog::OnCloseButton() {
    done(0);
}

void CNXDialog::OnCommand(int id) {
    if (id == IDC_CLOSE) {
        OnCloseButton();
    }
}
