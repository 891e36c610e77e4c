/*
 * Holds one decoded picture and paints it whole, stretched, in part or as a nine-grid. Loading
 * sets m_pBitmap only after decoding and conversion have succeeded, and refuses while a picture is
 * held, so Destroy must come before another load. Callers give coordinates in units; the
 * stretching calls pass through DrawPiece, which converts the source rectangle to pixels. Without
 * a picture or a painter, drawing does nothing and returns false.
 */
#include "common/skin/image_ex.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>

namespace {

// Draws one piece of an image; empty source or destination rectangles are skipped. `src` is in
// the image's own units (its pixels divided by its device pixel ratio).
void DrawPiece(QPainter* pDC, const QImage& image, const QRect& dst, const QRect& src) {
    // Lets DrawNineGrid pass its pieces unchecked. An inset of 0 gives a width of 0, and a target
    // 10 wide with insets of 8 and 8 gives a middle of -6; both count as empty.
    if (dst.isEmpty() || src.isEmpty()) {
        return;
    }
    // Qt takes the source rectangle in image pixels. At ratio 2 the units (4, 0, 8, 8) become the
    // pixels (8, 0, 16, 16).
    const qreal ratio = image.devicePixelRatio();
    pDC->drawImage(
        QRectF(dst), image,
        QRectF(src.x() * ratio, src.y() * ratio, src.width() * ratio, src.height() * ratio));
}

// Rectangle from left, top, right, bottom (right and bottom exclusive).
QRect Ltrb(int left, int top, int right, int bottom) {
    // QRect takes a width and height here, so the right and bottom edges stay exclusive: Ltrb(2,
    // 0, 10, 5) is 8 wide and 5 high.
    return QRect(left, top, right - left, bottom - top);
}

// Keeps a painter's smoothing choice for the length of one draw call.
class SmoothScope {
public:
    // The old hint is read in the initialiser list, before the body switches smoothing on. The
    // painter is not owned and must outlive this object.
    explicit SmoothScope(QPainter* pDC)
        : m_pDC(pDC), m_bWasSmooth(pDC->testRenderHint(QPainter::SmoothPixmapTransform)) {
        m_pDC->setRenderHint(QPainter::SmoothPixmapTransform, true);
    }
    ~SmoothScope() { m_pDC->setRenderHint(QPainter::SmoothPixmapTransform, m_bWasSmooth); }
    SmoothScope(const SmoothScope&) = delete;
    SmoothScope& operator=(const SmoothScope&) = delete;

private:
    QPainter* m_pDC;
    bool m_bWasSmooth;
};

}  // namespace

CImageEx::CImageEx() = default;

CImageEx::~CImageEx() {
    Destroy();
}

bool CImageEx::LoadFromResource(const QString& name, const QString& type) {
    if (m_pBitmap != nullptr || name.isEmpty() || type.isEmpty()) {
        return false;
    }
    const QString path = QStringLiteral(":/%1/%2").arg(type, name);
    // On a screen scaled above 100 % the picture drawn at twice the size, where there is one.
    const QString doubled = path + QStringLiteral("@2x");
    // If the doubled picture exists but cannot be decoded, m_pBitmap is still null, so the plain
    // picture can be tried below.
    if (qGuiApp != nullptr && qGuiApp->devicePixelRatio() > 1.0 && QFile::exists(doubled) &&
        LoadFromFile(doubled)) {
        // Keeps the size in units: a doubled picture of 64 pixels reports a width of 32.
        m_pBitmap->setDevicePixelRatio(2.0);
        return true;
    }
    return LoadFromFile(path);
}

bool CImageEx::LoadFromFile(const QString& path) {
    if (m_pBitmap != nullptr || path.isEmpty()) {
        return false;
    }
    // Decodes into a local image, so a failure leaves the object empty and ready for another load.
    auto image = std::make_unique<QImage>();
    if (!image->load(path) || image->isNull()) {
        return false;
    }
    // One pixel format for every image, suited to blending.
    if (image->format() != QImage::Format_ARGB32_Premultiplied) {
        *image = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    m_pBitmap = std::move(image);
    return true;
}

bool CImageEx::Destroy() {
    m_pBitmap.reset();
    return true;
}

bool CImageEx::IsValid() const {
    return m_pBitmap != nullptr && !m_pBitmap->isNull();
}

int CImageEx::GetWidth() const {
    // An odd pixel count at ratio 2 gives a half unit, which is rounded up: 65 pixels are 32.5
    // units and report 33.
    return IsValid() ? qRound(m_pBitmap->deviceIndependentSize().width()) : 0;
}

int CImageEx::GetHeight() const {
    return IsValid() ? qRound(m_pBitmap->deviceIndependentSize().height()) : 0;
}

bool CImageEx::Draw(QPainter* pDC) const {
    if (!IsValid() || pDC == nullptr) {
        return false;
    }
    pDC->drawImage(QPoint(0, 0), *m_pBitmap);
    return true;
}

bool CImageEx::Draw(QPainter* pDC, const QRect& rect) const {
    if (!IsValid() || pDC == nullptr) {
        return false;
    }
    return Draw(pDC, rect.x(), rect.y(), rect.width(), rect.height(), 0, 0, GetWidth(),
                GetHeight());
}

bool CImageEx::Draw(QPainter* pDC, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                    int sh) const {
    if (!IsValid() || pDC == nullptr) {
        return false;
    }
    SmoothScope smooth(pDC);
    DrawPiece(pDC, *m_pBitmap, QRect(dx, dy, dw, dh), QRect(sx, sy, sw, sh));
    return true;
}

bool CImageEx::DrawNineGrid(QPainter* pDC, int x, int y, int w, int h, int l, int t, int r,
                            int b) const {
    if (!IsValid() || pDC == nullptr) {
        return false;
    }
    // The insets cut source and target alike. With W = 30, l = r = 10 and w = 100, the corners
    // stay 10 wide while the middle column stretches from 10 to 80.
    const int W = GetWidth();
    const int H = GetHeight();
    const QImage& img = *m_pBitmap;
    SmoothScope smooth(pDC);
    // top-left, left, top, top-right, right, bottom, bottom-right, bottom-left, centre
    DrawPiece(pDC, img, Ltrb(x, y, x + l, y + t), Ltrb(0, 0, l, t));
    DrawPiece(pDC, img, Ltrb(x, y + t, x + l, y + h - b), Ltrb(0, t, l, H - b));
    DrawPiece(pDC, img, Ltrb(x + l, y, x + w - r, y + t), Ltrb(l, 0, W - r, t));
    DrawPiece(pDC, img, Ltrb(x + w - r, y, x + w, y + t), Ltrb(W - r, 0, W, t));
    DrawPiece(pDC, img, Ltrb(x + w - r, y + t, x + w, y + h - b), Ltrb(W - r, t, W, H - b));
    DrawPiece(pDC, img, Ltrb(x + l, y + h - b, x + w - r, y + h), Ltrb(l, H - b, W - r, H));
    DrawPiece(pDC, img, Ltrb(x + w - r, y + h - b, x + w, y + h), Ltrb(W - r, H - b, W, H));
    DrawPiece(pDC, img, Ltrb(x, y + h - b, x + l, y + h), Ltrb(0, H - b, l, H));
    DrawPiece(pDC, img, Ltrb(x + l, y + t, x + w - r, y + h - b), Ltrb(l, t, W - r, H - b));
    return true;
}

bool CImageEx::DrawNineGrid(QPainter* pDC, const QRect& rect) const {
    // The margins are distances inward from each edge, not the coordinates of an inner rectangle.
    return DrawNineGrid(pDC, rect.x(), rect.y(), rect.width(), rect.height(), m_rcNineGrid.left(),
                        m_rcNineGrid.top(), m_rcNineGrid.right(), m_rcNineGrid.bottom());
}
