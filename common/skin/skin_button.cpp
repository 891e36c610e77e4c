/*
 * Paints push, check, flat, drop-down and closable buttons by hand while QPushButton goes on
 * handling clicks and check state. Owners supply a look and images; mouse and focus handlers keep
 * a few state flags and ask for a repaint, and paintEvent turns all of it into pixels through a
 * Draw method chosen by kind. Image slots hold references from the shared skin manager, given back
 * when replaced or when the button dies. The manager also tells client from updater, and the
 * updater goes without the close corner, cursor changes and disabled image.
 */
#include "common/skin/skin_button.h"

#include "common/skin/image_ex.h"
#include "common/skin/memory_dc.h"
#include "common/skin/skin_helpers.h"
#include "common/skin/skin_manager.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace {

CSkinManager* Skin() {
    return CSkinManager::GetInstance();
}

bool Valid(const CImageEx* image) {
    return image != nullptr && image->IsValid();
}

// First valid image of a list, or nullptr.
const CImageEx* FirstValid(std::initializer_list<const CImageEx*> images) {
    // The order of the list is the order of preference. Callers put nullptr in place of an image
    // whose state doesn't apply, and it is skipped like one that failed to load.
    for (const CImageEx* image : images) {
        if (Valid(image)) {
            return image;
        }
    }
    return nullptr;
}

// Replaces one image slot with the image cached under `name`; false when a non-empty name
// could not be loaded.
bool ReplaceImage(CImageEx*& slot, const QString& name, const QString& type) {
    Skin()->ReleaseImage(slot);
    // Cleared before the early return, so an empty name leaves an empty slot and not a pointer to
    // a released image.
    slot = nullptr;
    if (name.isEmpty()) {
        return true;
    }
    slot = Skin()->GetImage(name, type);
    return slot != nullptr;
}

// Text size of one line in a font.
QSize TextSize(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

constexpr int kCloseCorner = 10;  // size of the close corner of SKIN_CLOSABLE buttons
constexpr int kIconGap = 3;       // gap between icon and text
constexpr int kCheckBox = 15;     // box size of a check box without images
constexpr int kCheckGap = 4;      // gap between box and text

}  // namespace

CSkinButton::CSkinButton(QWidget* parent) : QPushButton(parent) {
    Init();
}

CSkinButton::CSkinButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    Init();
}

// This and the two colour functions live here so that the header, whose SkinButtonLook defaults
// call them, needs no skin manager include.
QFont SkinDefaultFont() {
    return Skin()->m_hDefaultFont;
}

QColor SkinDefaultTextColor() {
    return Skin()->DefaultTextColor();
}

QColor SkinDefaultStateColor() {
    return Skin()->DefaultStateColor();
}

void CSkinButton::Init() {
    SetLook(SkinButtonLook{});
    // Without tracking Qt reports moves only while a mouse button is held.
    setMouseTracking(true);  // follows the close corner
}

void CSkinButton::SetLook(const SkinButtonLook& look) {
    m_look = look;
    // The skin attributes of the base, which draws the parent's background.
    m_hParentDC = look.m_hParentDC;
    // These fields repeat values of m_look, so a change to either has to go through SetLook to
    // keep the two in step.
    m_bTransparent = look.m_bTransparent;
    m_hFont = look.m_hFont;
    m_crText = look.m_crText;
    m_crBack = look.m_crBack;
    // The new look may switch the hand cursor on or off while the pointer is already over the
    // button.
    UpdateCursor();
    update();
}

CSkinButton::~CSkinButton() {
    ReleaseAllImages();
}

void CSkinButton::ReleaseAllImages() {
    CSkinManager* skin = Skin();
    // The list holds the addresses of the slots, so that each one can be reset as well as
    // released.
    for (CImageEx** slot : {&m_pImgNormal, &m_pImgHover, &m_pImgPressed, &m_pImgFocus,
                            &m_pImgCloseHot, &m_pImgDisabled, &m_pImgArrow, &m_pImgIcon}) {
        skin->ReleaseImage(*slot);
        *slot = nullptr;
    }
    for (CImageEx*& check : m_pImgCheck) {
        skin->ReleaseImage(check);
        check = nullptr;
    }
}

bool CSkinButton::SetImages(const QString& normal, const QString& hover, const QString& pressed,
                            const QString& focus, const QString& disabled, const QString& type) {
    bool ok = true;
    // The call stands left of && on purpose: with ok first, one failed image would short-circuit
    // the rest and leave their old images in place.
    ok = ReplaceImage(m_pImgNormal, normal, type) && ok;
    ok = ReplaceImage(m_pImgHover, hover, type) && ok;
    ok = ReplaceImage(m_pImgPressed, pressed, type) && ok;
    ok = ReplaceImage(m_pImgFocus, focus, type) && ok;
    // The disabled look exists in the client only.
    ok = ReplaceImage(m_pImgDisabled, Skin()->IsClient() ? disabled : QString(), type) && ok;
    update();
    return ok;
}

bool CSkinButton::SetCheckImages(const QString& unchecked, const QString& uncheckedHot,
                                 const QString& checked, const QString& checkedHot,
                                 const QString& type) {
    bool ok = true;
    // The slot order is fixed by DrawCheck, which adds 2 for checked and 1 for hot.
    ok = ReplaceImage(m_pImgCheck[0], unchecked, type) && ok;
    ok = ReplaceImage(m_pImgCheck[1], uncheckedHot, type) && ok;
    ok = ReplaceImage(m_pImgCheck[2], checked, type) && ok;
    ok = ReplaceImage(m_pImgCheck[3], checkedHot, type) && ok;
    update();
    return ok;
}

bool CSkinButton::SetArrowImage(const QString& name, const QString& type) {
    const bool ok = ReplaceImage(m_pImgArrow, name, type);
    update();
    return ok;
}

bool CSkinButton::SetIconImage(const QString& name, const QString& type) {
    const bool ok = ReplaceImage(m_pImgIcon, name, type);
    update();
    return ok;
}

bool CSkinButton::SetCloseHotImage(const QString& name, const QString& type) {
    const bool ok = ReplaceImage(m_pImgCloseHot, name, type);
    update();
    return ok;
}

QRect CSkinButton::CloseCorner() const {
    // The top right corner: in a button 100 wide it covers columns 90 to 99 and rows 0 to 9.
    return QRect(width() - kCloseCorner, 0, kCloseCorner, kCloseCorner);
}

void CSkinButton::UpdateCursor() {
    if (!Skin()->IsClient()) {
        return;
    }
    if (m_bCloseHot || m_look.m_bHandCursor) {
        setCursor(Qt::PointingHandCursor);
    } else {
        // Falls back to the cursor of the parent widget.
        unsetCursor();
    }
}

// ---- mouse and focus tracking -----------------------------------------------------------------

// The pointer is at `at`: the hover look starts once the pointer is `inside`, and the close corner
// of a closable button follows the pointer.
void CSkinButton::TrackPointer(const QPoint& at, bool inside) {
    // m_bTracking lets only the first event inside start the hover look, so further moves cause no
    // repaint from here. leaveEvent resets it.
    if (!m_bTracking && inside) {
        m_bTracking = true;
        m_bHover = true;
        update();
    }
    if (m_look.m_nKind == SKIN_CLOSABLE && Skin()->IsClient()) {
        m_bCloseHot = CloseCorner().contains(at);
    }
    UpdateCursor();
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    TrackPointer(event->position().toPoint(), true);
    QPushButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    m_bTracking = false;
    m_bHover = false;
    // Has to be cleared before UpdateCursor, which would otherwise keep the hand.
    m_bCloseHot = false;
    update();
    UpdateCursor();
    QPushButton::leaveEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // While a button is held Qt sends moves from outside the widget too, and those must not start
    // the hover look.
    TrackPointer(at, rect().contains(at));
    QPushButton::mouseMoveEvent(event);
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
        update();
        if (m_look.m_nKind == SKIN_CLOSABLE && Skin()->IsClient() &&
            CloseCorner().contains(event->position().toPoint())) {
            // The signal runs its directly connected slots at once, while the event below waits in
            // the parent's queue, owned by Qt. A slot must not delete the button outright, because
            // this handler goes on using it; deleteLater is fine.
            emit closeClicked();
            if (QWidget* parent = parentWidget()) {
                QCoreApplication::postEvent(parent, new CSkinCloseClickEvent(m_nCtrlID));
            }
        }
    }
    QPushButton::mousePressEvent(event);
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press of a double click. The default handler called
    // below forwards to mousePressEvent, so the second press passes through the code above as
    // well, close corner included.
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
        update();
    }
    QPushButton::mouseDoubleClickEvent(event);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_bPressed) {
        m_bPressed = false;
        update();
        // m_hMenu is a QPointer and reads as null once the menu is deleted. For a button 20 high
        // bottomLeft() is row 19, so the extra 1 puts the menu on the first row below. popup()
        // returns at once, and the base class then finishes the click.
        if (m_look.m_nKind == SKIN_DROPDOWN && m_look.m_hMenu != nullptr) {
            // Below the button; the menu's actions are connected by the owner.
            m_look.m_hMenu->popup(mapToGlobal(rect().bottomLeft() + QPoint(0, 1)));
        }
    }
    QPushButton::mouseReleaseEvent(event);
}

void CSkinButton::focusInEvent(QFocusEvent* event) {
    QPushButton::focusInEvent(event);
    m_bFocus = true;
    update();
}

void CSkinButton::focusOutEvent(QFocusEvent* event) {
    QPushButton::focusOutEvent(event);
    m_bFocus = false;
    update();
}

// ---- painting ---------------------------------------------------------------------------------

void CSkinButton::paintEvent(QPaintEvent* /*event*/) {
    // A button that copies its parent's background covers every pixel itself, so later
    // repaints (hover, press) need not repaint the dialog underneath.
    setAttribute(Qt::WA_OpaquePaintEvent, m_look.m_bTransparent && m_look.m_hParentDC != nullptr);
    QPainter paint(this);
    const QRect rc = rect();
    // Declared after paint and so destroyed before it, while the painter it was given is still
    // alive.
    CMemoryDC dc(&paint, rc);
    DrawParentBackground(this, dc);
    // Pen and font must be set before the Draw methods run: they measure and write text with
    // whatever the painter holds.
    dc->setPen(m_look.m_crText);
    dc->setFont(m_look.m_hFont);

    switch (m_look.m_nKind) {
        case SKIN_PUSH:
            DrawPush(dc, rc);
            break;
        case SKIN_CHECK:
        case SKIN_CHECK2:
            DrawCheck(dc, rc);
            break;
        case SKIN_FLAT:
            DrawFlat(dc, rc);
            break;
        case SKIN_DROPDOWN:
            DrawDropDown(dc, rc);
            break;
        case SKIN_CLOSABLE:
            if (Skin()->IsClient()) {
                DrawClosable(dc, rc);
            }
            break;
        default:
            break;  // only the parent's background
    }
    // Comes last so that no background or image covers the frame.
    DrawFocusLook(dc, rc);
}

void CSkinButton::DrawFocusLook(QPainter* pDC, const QRect& rc) const {
    // A button that takes the focus from the keyboard shows it: a dotted frame just inside its
    // edge, in its text colour.
    if (!hasFocus() || (focusPolicy() & Qt::TabFocus) == 0 || rc.width() < 4 || rc.height() < 4) {
        // A button that takes focus by click alone gets no frame. Below 4 pixels the rectangle
        // left after the inset would be empty.
        return;
    }
    pDC->save();
    QPen pen(m_look.m_crText, 1, Qt::DotLine);
    pDC->setPen(pen);
    pDC->setBrush(Qt::NoBrush);
    // A one-pixel pen paints one column and row more than the rectangle's size. For a width of 100
    // the inset gives left 1 and width 97, so columns 1 to 98 are used and one pixel stays free at
    // each side.
    pDC->drawRect(rc.adjusted(1, 1, -2, -2));
    pDC->restore();
}

void CSkinButton::DrawButtonText(QPainter* pDC, const QRect& rc, Qt::Alignment align) const {
    const QString label = text();
    if (label.isEmpty() || rc.isEmpty()) {
        return;
    }
    // Uses the painter's current font, so the caller has to set it first. The mnemonic flag is
    // given to both measuring and drawing, which keeps "&" from counting as a visible character.
    const QFontMetrics metrics(pDC->font());
    const QString shown =
        metrics.elidedText(label, Qt::ElideRight, rc.width(), Qt::TextShowMnemonic);
    pDC->drawText(
        rc, static_cast<int>(align | Qt::AlignVCenter) | Qt::TextSingleLine | Qt::TextShowMnemonic,
        shown);
}

void CSkinButton::DrawIconAndText(QPainter* pDC, const QRect& content) {
    const QString label = text();
    const Qt::Alignment align = m_look.m_uTextFormat;
    if (Valid(m_pImgIcon)) {
        const int iw = m_pImgIcon->GetWidth();
        const int ih = m_pImgIcon->GetHeight();
        if (label.isEmpty()) {
            const QRect icon = CenterRect(content, iw, ih);
            m_pImgIcon->Draw(pDC, icon);
            return;
        }
        const QSize ts = TextSize(pDC->font(), label);
        if (m_look.m_bIconBesideText) {
            // An icon 16 wide beside a text 40 wide asks for a box of 16 + 3 + 40 = 59. The icon
            // takes its left end and the text starts 19 pixels further on, centred over the full
            // content height.
            const QRect box = CenterRect(content, iw + kIconGap + ts.width(), ih);
            const QRect icon(box.topLeft(), QSize(iw, ih));
            m_pImgIcon->Draw(pDC, icon);
            const QRect textRect(icon.left() + iw + kIconGap, content.top(), ts.width(),
                                 content.height());
            DrawButtonText(pDC, textRect, align);
        } else {
            const QRect box = CenterRect(content, iw, ih + kIconGap + ts.height());
            const QRect icon(box.topLeft(), QSize(iw, ih));
            m_pImgIcon->Draw(pDC, icon);
            const int below = Skin()->IsClient() ? 10 : 3;
            // The text is placed from the top of the content, not from the icon's box. With a 32
            // pixel icon it starts 42 rows down in the client and 35 in the updater, and runs to
            // the bottom edge. If no height is left, DrawButtonText draws nothing.
            const int top = content.top() + ih + below;
            const QRect textRect(content.left() + (content.width() - ts.width()) / 2, top,
                                 ts.width(), content.bottom() + 1 - top);
            DrawButtonText(pDC, textRect, align);
        }
        return;
    }
    DrawButtonText(pDC, content, align);
}

void CSkinButton::DrawPush(QPainter* pDC, const QRect& rc) {
    if (m_look.m_bUseImages) {
        // Pressed wins over hover, then focus, then the disabled look. A state without a valid
        // image falls through to the next one, down to the normal image; with none at all the
        // parent's background stays visible.
        const CImageEx* image =
            FirstValid({m_bPressed ? m_pImgPressed : nullptr, m_bHover ? m_pImgHover : nullptr,
                        m_bFocus ? m_pImgFocus : nullptr,
                        m_bDisabledLook ? m_pImgDisabled : nullptr, m_pImgNormal});
        if (image != nullptr) {
            image->Draw(pDC, rc);
        }
    } else {
        // Same order of states as for images, except that the disabled look has no colour of its
        // own.
        const QColor color = m_bPressed ? m_look.m_crPressed
                             : m_bHover ? m_look.m_crHover
                             : m_bFocus ? m_look.m_crFocus
                                        : m_look.m_crBack;
        if (m_look.m_bRounded) {
            CSkinManager::DrawRoundRect(pDC, rc, color, color);
        } else {
            CSkinManager::FillRect(pDC, rc, color);
        }
    }
    // Only icon and text shift by a pixel to look pushed in; the background stays put.
    const QRect content = m_bPressed ? rc.translated(1, 1) : rc;
    DrawIconAndText(pDC, content);
}

void CSkinButton::DrawCheck(QPainter* pDC, const QRect& rc) {
    // The unchecked image sets the box size for all four states, so the other three are drawn into
    // its rectangle.
    const QSize box = Valid(m_pImgCheck[0])
                          ? QSize(m_pImgCheck[0]->GetWidth(), m_pImgCheck[0]->GetHeight())
                          : QSize(kCheckBox, kCheckBox);
    const QRect boxRect(rc.left(), rc.top() + (rc.height() - box.height()) / 2, box.width(),
                        box.height());
    const bool checked = isChecked();
    // Checked and hot gives 2 + 1 = 3. There is no fallback here: an empty slot draws no box,
    // though its space is kept.
    const CImageEx* image = m_pImgCheck[(checked ? 2 : 0) + (m_bHover ? 1 : 0)];
    if (Valid(image)) {
        image->Draw(pDC, boxRect);
    }
    QRect textRect = rc;
    // Moves the left edge alone, so the text keeps the button's right edge. With the 15 pixel
    // default box it starts at 19.
    textRect.setLeft(box.width() + kCheckGap);
    DrawButtonText(pDC, textRect, Qt::AlignLeft);
}

void CSkinButton::DrawFlat(QPainter* pDC, const QRect& rc) {
    // Unlike DrawPush, a pressed button without a pressed image gets no frame, even if a hover
    // image exists.
    const CImageEx* frame = m_bPressed ? m_pImgPressed : m_bHover ? m_pImgHover : nullptr;
    if (Valid(frame)) {
        frame->DrawNineGrid(pDC, rc);
    }
    const QRect content = m_bPressed ? rc.translated(1, 1) : rc;
    // Flat buttons write in the widget's own font.
    pDC->setFont(font());
    const QString label = text();
    if (Valid(m_pImgIcon)) {
        const int iw = m_pImgIcon->GetWidth();
        const int ih = m_pImgIcon->GetHeight();
        if (label.isEmpty()) {
            m_pImgIcon->Draw(pDC, CenterRect(content, iw, ih));
            return;
        }
        // Must follow the setFont above, because the width is measured in the painter's font.
        const QSize ts = TextSize(pDC->font(), label);
        // The added 1 rounds an odd remainder up: content 100 wide with 59 in use leaves 41, and
        // (41 + 1) / 2 puts the icon at 21.
        const int left = content.left() + (content.width() - (iw + kIconGap + ts.width()) + 1) / 2;
        const int top = content.top() + (content.height() - ih + 1) / 2;
        m_pImgIcon->Draw(pDC, QRect(left, top, iw, ih));
        DrawButtonText(pDC,
                       QRect(left + iw + kIconGap, content.top(), ts.width(), content.height()),
                       m_look.m_uTextFormat);
        return;
    }
    DrawButtonText(pDC, content.adjusted(2, 0, -2, 0), m_look.m_uTextFormat);
}

void CSkinButton::DrawDropDown(QPainter* pDC, const QRect& rc) {
    const CImageEx* frame = m_bPressed ? m_pImgPressed : m_bHover ? m_pImgHover : nullptr;
    if (Valid(frame)) {
        frame->Draw(pDC, rc);
    }
    QRect area = rc;
    if (Valid(m_pImgArrow)) {
        const int aw = m_pImgArrow->GetWidth();
        const int ah = m_pImgArrow->GetHeight();
        // right() is the last column, hence the + 1. In a button 100 wide an arrow 7 wide starts
        // at 90 and leaves columns 97 to 99 free.
        const int left = rc.right() + 1 - 3 - aw;
        const int top = rc.top() + (rc.height() - ah + 1) / 2;
        m_pImgArrow->Draw(pDC, QRect(left, top, aw, ah));
        // Icon and text are then centred in what remains left of the arrow, not in the whole
        // button.
        area.setRight(left - 1);
    }
    if (Valid(m_pImgIcon)) {
        const int iw = m_pImgIcon->GetWidth();
        const int ih = m_pImgIcon->GetHeight();
        QRect icon(area.left() + (area.width() - iw + 1) / 2, rc.top() + (rc.height() - ih + 1) / 2,
                   iw, ih);
        if (m_bPressed) {
            // Only the icon moves on a press; the arrow and a text label keep their place.
            icon.translate(1, 1);
        }
        m_pImgIcon->Draw(pDC, icon);
        // An icon replaces the label, so the text below is drawn only for a button without one.
        return;
    }
    if (Skin()->IsClient() && !text().isEmpty()) {
        pDC->drawText(area, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
    }
}

void CSkinButton::DrawClosable(QPainter* pDC, const QRect& rc) {
    // The close-corner image ranks below hover and focus, so it appears only when those slots
    // offer no valid image for the current state. The disabled look plays no part in this kind.
    const CImageEx* image = FirstValid(
        {m_bPressed ? m_pImgPressed : nullptr, m_bHover ? m_pImgHover : nullptr,
         m_bFocus ? m_pImgFocus : nullptr, m_bCloseHot ? m_pImgCloseHot : nullptr, m_pImgNormal});
    if (image != nullptr) {
        image->Draw(pDC, rc);
    }
    const QRect content = m_bPressed ? rc.translated(1, 1) : rc;
    DrawIconAndText(pDC, content);
}
