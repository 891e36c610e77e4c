#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <optional>

// Double buffer over a painter: drawing through this object is composed in an off-screen image
// and reaches the target in one copy when the object goes out of scope. Its coordinates are the
// target's. Over a printer or PDF painter it draws straight onto the target instead.
//
//     QPainter paint(this);
//     CMemoryDC dc(&paint, rect());
//     dc->fillRect(...);
class CMemoryDC {
public:
    // `rect` is the covered rectangle in the target's coordinates; an empty (all-zero)
    // rectangle means the target's clip box (or the whole device when nothing is clipped).
    CMemoryDC(QPainter* pDC, QRect rect = QRect());
    ~CMemoryDC();

    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;

    QPainter* operator->() { return m_pPainter; }
    QPainter& operator*() { return *m_pPainter; }
    QPainter* GetPainter() { return m_pPainter; }
    operator QPainter*() { return m_pPainter; }

    const QRect& GetRect() const { return m_rect; }
    bool IsBuffered() const { return m_bMemDC; }

private:
    QImage m_bitmap;  // the off-screen picture
    std::optional<QPainter> m_memPainter;
    QPainter* m_pDC;       // the target
    QPainter* m_pPainter;  // where drawing goes: the buffer, or the target when printing
    QRect m_rect;          // covered rectangle in the target's coordinates
    bool m_bMemDC;         // buffering in force
};
