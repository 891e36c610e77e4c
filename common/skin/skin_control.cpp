/*
 * Lets a skinned widget look transparent by copying the piece of background that lies beneath it
 * from an image borrowed from its dialog.
 */
#include "common/skin/skin_control.h"

#include "common/skin/skin_dialog.h"
#include "common/skin/skin_manager.h"

#include <QPainter>
#include <QWidget>

// The manager is read once here, so a later change of profile does not recolour an existing
// control.
ISkinControl::ISkinControl()
    : m_hFont(CSkinManager::GetInstance()->m_hDefaultFont),
      m_crText(CSkinManager::GetInstance()->DefaultTextColor()),
      m_crBack(255, 255, 255) {}

ISkinControl::~ISkinControl() = default;

void ISkinControl::DrawParentBackground(const QWidget* control, QPainter* pDC) const {
    if (control == nullptr || pDC == nullptr || !m_bTransparent || m_hParentDC == nullptr ||
        m_hParentDC->isNull()) {
        return;
    }
    // The background image holds its owner's background in the owner's coordinates. The owner
    // is the skinned dialog whose image it is, usually the direct parent.
    const QWidget* owner = control->parentWidget();
    // Matching the image pointer finds the owner even through nested plain widgets. Without a
    // match the direct parent stays the owner.
    for (const QWidget* w = owner; w != nullptr; w = w->parentWidget()) {
        const auto* dialog = qobject_cast<const CSkinDialog*>(w);
        if (dialog != nullptr && dialog->GetMemDC() == m_hParentDC) {
            owner = dialog;
            break;
        }
    }
    if (owner == nullptr) {
        return;
    }
    const QPoint at = control->mapTo(owner, QPoint(0, 0));
    // drawImage takes its source in image pixels. At ratio 1.5 a 40 x 20 control at (10, 20) reads
    // 60 x 30 pixels from (15, 30).
    const qreal dpr = m_hParentDC->devicePixelRatio();
    const QRectF source(at.x() * dpr, at.y() * dpr, control->width() * dpr,
                        control->height() * dpr);
    const QRectF target(0, 0, control->width(), control->height());
    const QPainter::CompositionMode mode = pDC->compositionMode();
    // Source mode replaces the pixels, alpha included, instead of blending over what pDC already
    // holds.
    pDC->setCompositionMode(QPainter::CompositionMode_Source);
    pDC->drawImage(target, *m_hParentDC, source);
    pDC->setCompositionMode(mode);
}
