#pragma once

#include "common/skin/skin_control.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QPushButton>

class CImageEx;
class QPainter;
class QMenu;

// Button kinds (CSkinButton::m_nKind).
enum SkinButtonKind : int {
    SKIN_PUSH = 0,      // background from state images or state colours, then icon and text
    SKIN_CHECK = 1,     // check box: box image at the left, text to its right
    SKIN_CHECK2 = 2,    // drawn like SKIN_CHECK
    SKIN_FLAT = 3,      // nine-grid frame only while hot or pressed, then icon and text
    SKIN_DROPDOWN = 4,  // frame while hot or pressed, arrow at the right, opens m_hMenu
    SKIN_CLOSABLE = 5,  // image push button with a 10 x 10 close corner (client only)
};

// Event type posted to the parent when the close corner of a SKIN_CLOSABLE button is pressed.
inline constexpr int WM_SKIN_CLOSE_CLICK = 0x8046;

// The event posted with WM_SKIN_CLOSE_CLICK; wParam is the button's control id.
class CSkinCloseClickEvent : public QEvent {
public:
    explicit CSkinCloseClickEvent(int controlId)
        : QEvent(static_cast<QEvent::Type>(WM_SKIN_CLOSE_CLICK)), wParam(controlId) {}
    const int wParam;
};

// Free functions give the look's defaults that depend on the program (its skin profile); they are
// read when a look is made, so make looks after CSkinManager::SetProfile.
QFont SkinDefaultFont();         // the skin manager's default font
QColor SkinDefaultTextColor();   // white in the client, black in the updater
QColor SkinDefaultStateColor();  // RGB(6,150,146) in the client, RGB(6,150,246) in the updater

// How a button looks, set by its owner in one go with designated initialisers, e.g.
//   button->SetLook({.m_bUseImages = false, .m_bTransparent = true,
//                    .m_hParentDC = dialog->GetMemDC(), .m_crText = QColor(0, 0, 255)});
// Members left out keep the defaults below. The names are those of the button's fields in the
// programs' description (the first five are the skin attributes every skinned control carries).
struct SkinButtonLook {
    int m_nKind = SKIN_PUSH;
    bool m_bUseImages = true;  // SKIN_PUSH background from images (true) or colours (false)
    // Copy the dialog's background memory image (CSkinDialog::GetMemDC) under the button first,
    // so that the images' transparent pixels show the dialog.
    bool m_bTransparent = false;
    const QImage* m_hParentDC = nullptr;
    QFont m_hFont = SkinDefaultFont();
    QColor m_crText = SkinDefaultTextColor();
    QColor m_crBack = QColor(6, 150, 246);  // colour mode: the normal state
    QColor m_crHover = SkinDefaultStateColor();
    QColor m_crPressed = SkinDefaultStateColor();
    QColor m_crFocus = SkinDefaultStateColor();
    bool m_bRounded = false;                         // colour mode draws a rounded rectangle
    Qt::Alignment m_uTextFormat = Qt::AlignHCenter;  // horizontal text alignment
    bool m_bIconBesideText = true;                   // icon left of the text, else above it
    bool m_bHandCursor = false;                      // hand cursor over the button (client only)
    QPointer<QMenu> m_hMenu = {};                    // menu of a SKIN_DROPDOWN button
};

// Owner-painted push button. Qt's button keeps doing the work (click signal, keyboard
// activation, check state); this class tracks hover, pressed and focus itself and paints the
// whole control from state images shared through the skin manager, or from state colours.
//
// Owners set the look (SetLook) and the images (SetImages ...). The one switch an owner flips
// while the button is shown is m_bDisabledLook; call update() or repaint() afterwards.
class CSkinButton : public QPushButton, protected ISkinControl {
    Q_OBJECT
public:
    explicit CSkinButton(QWidget* parent = nullptr);
    CSkinButton(const QString& text, QWidget* parent = nullptr);
    ~CSkinButton() override;

    // Replaces the whole look and repaints.
    void SetLook(const SkinButtonLook& look);
    const SkinButtonLook& Look() const { return m_look; }

    // Releases the normal, hover, pressed, focus and disabled-look images, then takes each one
    // by name from the skin manager (resource type `type`, e.g. "PNG"; an empty type means a
    // file). An empty name leaves its slot empty. Returns false when a non-empty name could
    // not be loaded; the slots that did load keep their images. The disabled-look name is
    // ignored in the updater.
    bool SetImages(const QString& normal, const QString& hover, const QString& pressed,
                   const QString& focus, const QString& disabled, const QString& type);
    // The other slots, filled the same way (previous image released first).
    bool SetCheckImages(const QString& unchecked, const QString& uncheckedHot,
                        const QString& checked, const QString& checkedHot, const QString& type);
    bool SetArrowImage(const QString& name, const QString& type);
    bool SetIconImage(const QString& name, const QString& type);
    bool SetCloseHotImage(const QString& name, const QString& type);

    // Id carried by the WM_SKIN_CLOSE_CLICK event (the dialog control id of the button).
    void SetDlgCtrlID(int id) { m_nCtrlID = id; }
    int GetDlgCtrlID() const { return m_nCtrlID; }

    // The state the button tracks from the mouse and the focus.
    bool IsFocus() const { return m_bFocus; }
    bool IsPressed() const { return m_bPressed; }
    bool IsHover() const { return m_bHover; }

    // Image slots (cache references of the skin manager, filled by the Set...Image(s) calls and
    // released on destruction); owners read them, never write them.
    CImageEx* m_pImgNormal = nullptr;
    CImageEx* m_pImgHover = nullptr;
    CImageEx* m_pImgPressed = nullptr;
    CImageEx* m_pImgFocus = nullptr;
    CImageEx* m_pImgCloseHot = nullptr;
    CImageEx* m_pImgDisabled = nullptr;
    CImageEx* m_pImgCheck[4] = {};  // unchecked, unchecked hot, checked, checked hot
    CImageEx* m_pImgArrow = nullptr;
    CImageEx* m_pImgIcon = nullptr;

    // Set by the owner: show m_pImgDisabled (client only), e.g. for a history button with no
    // history or the bind button of a bound client.
    bool m_bDisabledLook = false;

signals:
    // The close corner of a SKIN_CLOSABLE button was pressed.
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The focus frame of a button that takes the focus from the keyboard.
    void DrawFocusLook(QPainter* pDC, const QRect& rc) const;
    // Tests and benchmarks set the tracked state directly to draw each state (the class is theirs).
    friend class CSkinButtonStateProbe;

    void Init();
    void ReleaseAllImages();
    void UpdateCursor();
    void TrackPointer(const QPoint& at, bool inside);
    QRect CloseCorner() const;

    void DrawPush(QPainter* pDC, const QRect& rc);
    void DrawCheck(QPainter* pDC, const QRect& rc);
    void DrawFlat(QPainter* pDC, const QRect& rc);
    void DrawDropDown(QPainter* pDC, const QRect& rc);
    void DrawClosable(QPainter* pDC, const QRect& rc);
    void DrawIconAndText(QPainter* pDC, const QRect& content);
    void DrawButtonText(QPainter* pDC, const QRect& rc, Qt::Alignment align) const;

    SkinButtonLook m_look;
    int m_nCtrlID = 0;

    // State, tracked by the button.
    bool m_bFocus = false;
    bool m_bPressed = false;
    bool m_bHover = false;
    bool m_bTracking = false;
    bool m_bCloseHot = false;
};
