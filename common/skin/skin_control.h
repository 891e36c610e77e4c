#pragma once

#include <QColor>
#include <QFont>
#include <QImage>

class QPainter;
class QWidget;

// Skin attributes that every skinned widget carries next to its Qt base class.
// Owners write the fields directly, typically right after creating the controls.
class ISkinControl {
public:
    ISkinControl();
    virtual ~ISkinControl();

    // Copies the part of the parent's background image that lies under `control` into pDC at
    // (0, 0). Does nothing when `control` is null, m_bTransparent is false or there is no
    // background image.
    void DrawParentBackground(const QWidget* control, QPainter* pDC) const;

    // The background memory image of the skinned dialog the control sits on (see
    // CSkinDialog::GetMemDC). The image object stays the same for the dialog's life.
    const QImage* m_hParentDC = nullptr;
    // When true the control copies the parent's background under itself before it draws.
    bool m_bTransparent = false;
    QFont m_hFont;    // text font; starts as the skin manager's default font
    QColor m_crText;  // text colour; white in the client, black in the updater
    QColor m_crBack;  // background colour (dialogs, progress track, colour-mode buttons)
};
