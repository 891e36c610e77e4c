#pragma once

#include "common/skin/skin_control.h"

#include <QDialog>
#include <QImage>

#include <optional>

class QPainter;

// Base of every skinned dialog. The dialog composes its background in a memory image that
// lives as long as the dialog (it follows the dialog's size) and reaches the screen in one copy;
// skinned children copy their part of it under themselves (m_hParentDC = GetMemDC()).
//
// Derived dialogs override DrawBackground to paint their background, and OnInitDialog (calling
// the base first) to set up their children; OnInitDialog runs once, before the dialog is first
// shown, or earlier when InitDialog() is called.
class CSkinDialog : public QDialog, public ISkinControl {
    Q_OBJECT
public:
    explicit CSkinDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CSkinDialog() override;

    // Runs OnInitDialog once.
    void InitDialog();
    bool IsInitialized() const { return m_bInitDone; }

    // The background memory image, handed to skinned children as their m_hParentDC.
    const QImage* GetMemDC() const { return &m_hMemDC; }

    // Hit-test codes of the sizing borders.
    enum HitTest : int {
        HTNOWHERE = 0,
        HTCAPTION = 2,
        HTLEFT = 10,
        HTRIGHT = 11,
        HTTOP = 12,
        HTTOPLEFT = 13,
        HTTOPRIGHT = 14,
        HTBOTTOM = 15,
        HTBOTTOMLEFT = 16,
        HTBOTTOMRIGHT = 17,
    };
    // Sizing zone under a point in global coordinates, HTNOWHERE outside the borders or when
    // the dialog is not resizable.
    int HitTestBorder(const QPoint& globalPos) const;

    bool m_bResizable = false;         // the borders are sizing zones
    bool m_bMoveByClientArea = false;  // a left press on the dialog itself drags the window
    QColor m_crAccent;                 // accent colour for derived dialogs' own drawing
    bool m_bSwallowEscape = false;     // Escape does nothing (the updater's default)

protected:
    // First initialisation; derived classes call the base first. Returns true.
    virtual bool OnInitDialog();
    // Draws the dialog's background into the memory image; cx, cy are the client size.
    // The base version draws nothing (the background stays m_crBack).
    virtual void DrawBackground(QPainter* pDC, int cx, int cy);

    // Recomposes the memory image (fill with m_crBack, then DrawBackground) at the current size.
    void ComposeBackground();

    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QImage m_hMemDC;  // the background memory image

private:
    bool m_bInitDone = false;
    // Window-relative press point of a drag the window system did not take over.
    std::optional<QPoint> m_dragFrom;
};
