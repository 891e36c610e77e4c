/*
 * Collects drawing in a transparent off-screen image and paints it onto the target on destruction.
 * The constructor chooses between that buffer and direct drawing, and m_bMemDC tells the
 * destructor which one to finish. The target painter must still be active at that point, or
 * nothing is copied.
 */
#include "common/skin/memory_dc.h"

#include <QPaintDevice>
#include <QPaintEngine>

namespace {

// Printers, PDF writers and recorded pictures take the drawing directly.
bool IsPrinting(const QPainter* pDC) {
    const QPaintDevice* device = pDC->device();
    const QPaintEngine* engine = pDC->paintEngine();
    return (device != nullptr &&
            (device->devType() == QInternal::Printer || device->devType() == QInternal::Picture)) ||
           (engine != nullptr && engine->type() == QPaintEngine::Pdf);
}

QRect TargetClipBox(const QPainter* pDC) {
    if (pDC->hasClipping()) {
        // Rounds outward to whole coordinates, so partly covered edges stay inside the buffer.
        return pDC->clipBoundingRect().toAlignedRect();
    }
    const QPaintDevice* device = pDC->device();
    return device != nullptr ? QRect(0, 0, device->width(), device->height()) : QRect();
}

}  // namespace

CMemoryDC::CMemoryDC(QPainter* pDC, QRect rect)
    : m_pDC(pDC), m_pPainter(pDC), m_rect(rect), m_bMemDC(false) {
    if (m_pDC == nullptr || !m_pDC->isActive()) {
        return;
    }
    if (IsPrinting(m_pDC)) {
        // Printing draws straight onto the target; its state is restored on destruction.
        m_pDC->save();
        return;
    }
    // isNull needs both width and height to be 0; a rectangle of 0 by 5 is kept and takes the
    // empty branch below.
    if (m_rect.isNull()) {
        m_rect = TargetClipBox(m_pDC);
    }
    if (m_rect.isEmpty()) {
        m_pDC->save();
        return;
    }
    const qreal dpr = m_pDC->device()->devicePixelRatioF();
    // Sized in device pixels: 100 by 50 at ratio 2 allocates 200 by 100.
    m_bitmap = QImage(m_rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    m_bitmap.setDevicePixelRatio(dpr);
    m_bitmap.fill(Qt::transparent);
    m_memPainter.emplace(&m_bitmap);
    // Drawing uses the target's coordinates.
    m_memPainter->translate(-m_rect.topLeft());
    m_memPainter->setFont(m_pDC->font());
    m_memPainter->setPen(m_pDC->pen());
    m_pPainter = &*m_memPainter;
    m_bMemDC = true;
}

CMemoryDC::~CMemoryDC() {
    if (m_pDC == nullptr || !m_pDC->isActive()) {
        return;
    }
    if (!m_bMemDC) {
        // Matches the save made on both direct-drawing paths of the constructor.
        m_pDC->restore();
        return;
    }
    // Painting on the image must end before the image is drawn.
    m_memPainter->end();
    // The one copy to the target.
    m_pDC->drawImage(m_rect.topLeft(), m_bitmap);
}
