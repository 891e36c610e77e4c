#pragma once

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>

#include <memory>

class QPainter;

// One decoded image (PNG from the program's resources or from a file) with whole, stretched,
// partial and nine-grid drawing. Images are blended over what the target already holds, so the
// transparent parts of an image show the background underneath.
class CImageEx {
public:
    CImageEx();
    virtual ~CImageEx();

    CImageEx(const CImageEx&) = delete;
    CImageEx& operator=(const CImageEx&) = delete;

    // Decodes the program resource ":/<type>/<name>"; on a screen scaled above 100 % its
    // picture drawn at twice the size, ":/<type>/<name>@2x", where there is one (the image then
    // has a device pixel ratio of 2 and keeps its size in units). False when an image is already
    // loaded, the resource is missing or it cannot be decoded.
    bool LoadFromResource(const QString& name, const QString& type);
    // Decodes an image file. False when an image is already loaded or decoding fails.
    bool LoadFromFile(const QString& path);
    // Drops the decoded image. Always true.
    bool Destroy();

    bool IsValid() const;
    // The size in units (pixels on an unscaled screen); 0 when not valid. Every coordinate of
    // the drawing calls below is in these units.
    int GetWidth() const;
    int GetHeight() const;
    const QImage* GetBitmap() const { return m_pBitmap.get(); }

    // All drawing returns false only when nothing is loaded.
    // Whole image at natural size at the origin.
    bool Draw(QPainter* pDC) const;
    // Whole image stretched onto `rect`.
    bool Draw(QPainter* pDC, const QRect& rect) const;
    // Source rectangle (sx, sy, sw, sh) stretched onto destination (dx, dy, dw, dh).
    bool Draw(QPainter* pDC, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) const;
    // Nine-grid onto (x, y, w, h) with border insets l, t, r, b in image pixels: corners keep
    // their size, edges stretch along one axis, the centre along both. Pieces whose source or
    // destination is empty are skipped.
    bool DrawNineGrid(QPainter* pDC, int x, int y, int w, int h, int l, int t, int r, int b) const;
    // The same with the insets of m_rcNineGrid.
    bool DrawNineGrid(QPainter* pDC, const QRect& rect) const;

    std::unique_ptr<QImage> m_pBitmap;  // null when nothing is loaded
    QMargins m_rcNineGrid;              // nine-grid insets (left, top, right, bottom)
};
