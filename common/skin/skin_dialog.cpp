/*
 * Composes a dialog's background in an image, copies it to the screen, and turns mouse input near
 * the borders into resizing or moving. The first show runs the one-time initialisation, which
 * composes the image before derived classes set up children that sample it. Each paint composes it
 * again, so changed colours and sizes appear. Presses and hovering share one border hit test,
 * whose code is then mapped to window edges or to a cursor shape.
 */
#include "common/skin/skin_dialog.h"

#include "common/skin/skin_manager.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

// The Escape default is taken from the profile at construction, so the profile has to be set
// earlier.
CSkinDialog::CSkinDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      m_crAccent(19, 140, 221),
      m_bSwallowEscape(!CSkinManager::GetInstance()->IsClient()) {
    // The dialog paints every pixel itself from its memory image.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Follows the cursor over the sizing borders.
    setMouseTracking(true);
}

CSkinDialog::~CSkinDialog() {
    m_bTransparent = false;
}

void CSkinDialog::InitDialog() {
    if (m_bInitDone) {
        return;
    }
    // Set before the virtual call, so that a nested InitDialog() or a show from within
    // OnInitDialog does not run the set-up again.
    m_bInitDone = true;
    OnInitDialog();
}

bool CSkinDialog::OnInitDialog() {
    // Composing first gives derived classes, which call this base version before their own work, a
    // filled image.
    ComposeBackground();
    return true;
}

void CSkinDialog::DrawBackground(QPainter* /*pDC*/, int /*cx*/, int /*cy*/) {}

void CSkinDialog::ComposeBackground() {
    const qreal dpr = devicePixelRatioF();
    // The image is sized in device pixels: a 300 x 200 dialog at ratio 1.5 gets 450 x 300. It is
    // reallocated only when the size or the ratio changes.
    const QSize pixels = size() * dpr;
    if (m_hMemDC.size() != pixels || m_hMemDC.devicePixelRatio() != dpr) {
        // Assigned in place: children keep pointing at the same image object.
        m_hMemDC = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter below works in the dialog's logical coordinates, so
        // rect(), width() and height() fit unscaled.
        m_hMemDC.setDevicePixelRatio(dpr);
    }
    // A dialog of zero size gives a null image, on which a painter cannot begin.
    if (m_hMemDC.isNull()) {
        return;
    }
    QPainter dc(&m_hMemDC);
    CSkinManager::FillRect(&dc, rect(), m_crBack);
    // Text drawn by the background is white on a transparent background unless it says else.
    dc.setPen(QColor(255, 255, 255));
    dc.setFont(m_hFont);
    DrawBackground(&dc, width(), height());
}

void CSkinDialog::showEvent(QShowEvent* event) {
    // Runs before the base handler. Later shows pass through here too, and m_bInitDone makes them
    // skip the set-up.
    InitDialog();
    QDialog::showEvent(event);
}

void CSkinDialog::paintEvent(QPaintEvent* /*event*/) {
    // Qt paints a parent before its children, so children painted in the same pass copy from the
    // fresh image.
    ComposeBackground();
    // The one copy to the screen.
    QPainter paint(this);
    paint.drawImage(QPoint(0, 0), m_hMemDC);
}

// The order of the tests decides where zones overlap. With B = 3 and a 200 x 100 dialog at (0, 0),
// point (2, 5) is HTLEFT although it lies in the 6-pixel corner square, (5, 5) is HTTOPLEFT, and
// (2, 95) is HTBOTTOMLEFT because the left edge ends before y = 94.
int CSkinDialog::HitTestBorder(const QPoint& globalPos) const {
    if (!m_bResizable) {
        return HTNOWHERE;
    }
    const int B = CSkinManager::GetInstance()->BorderWidth();
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const int left = origin.x();
    const int top = origin.y();
    const int right = left + width();
    const int bottom = top + height();
    const int x = globalPos.x();
    const int y = globalPos.y();

    // Edges first (each ends 2B before its far corner and starts past its near corner's
    // border), then the 2B corner squares.
    if (x <= left + B && y > top + B && y < bottom - 2 * B) {
        return HTLEFT;
    }
    if (x >= right - B && y > top + B && y < bottom - 2 * B) {
        return HTRIGHT;
    }
    if (y <= top + B && x > left + B && x < right - 2 * B) {
        return HTTOP;
    }
    if (y >= bottom - B && x > left + B && x < right - 2 * B) {
        return HTBOTTOM;
    }
    if (x <= left + 2 * B && y <= top + 2 * B) {
        return HTTOPLEFT;
    }
    if (x >= right - 2 * B && y <= top + 2 * B) {
        return HTTOPRIGHT;
    }
    if (x <= left + 2 * B && y >= bottom - 2 * B) {
        return HTBOTTOMLEFT;
    }
    if (x >= right - 2 * B && y >= bottom - 2 * B) {
        return HTBOTTOMRIGHT;
    }
    return HTNOWHERE;
}

namespace {

Qt::Edges EdgesOf(int hit) {
    switch (hit) {
        case CSkinDialog::HTLEFT:
            return Qt::LeftEdge;
        case CSkinDialog::HTRIGHT:
            return Qt::RightEdge;
        case CSkinDialog::HTTOP:
            return Qt::TopEdge;
        case CSkinDialog::HTBOTTOM:
            return Qt::BottomEdge;
        case CSkinDialog::HTTOPLEFT:
            return Qt::TopEdge | Qt::LeftEdge;
        case CSkinDialog::HTTOPRIGHT:
            return Qt::TopEdge | Qt::RightEdge;
        case CSkinDialog::HTBOTTOMLEFT:
            return Qt::BottomEdge | Qt::LeftEdge;
        case CSkinDialog::HTBOTTOMRIGHT:
            return Qt::BottomEdge | Qt::RightEdge;
        default:
            // No edges converts to false, which makes mousePressEvent skip the resize.
            return Qt::Edges();
    }
}

Qt::CursorShape CursorOf(int hit) {
    switch (hit) {
        case CSkinDialog::HTLEFT:
        case CSkinDialog::HTRIGHT:
            return Qt::SizeHorCursor;
        case CSkinDialog::HTTOP:
        case CSkinDialog::HTBOTTOM:
            return Qt::SizeVerCursor;
        // The F diagonal runs from top left to bottom right, the B diagonal from top right to
        // bottom left.
        case CSkinDialog::HTTOPLEFT:
        case CSkinDialog::HTBOTTOMRIGHT:
            return Qt::SizeFDiagCursor;
        case CSkinDialog::HTTOPRIGHT:
        case CSkinDialog::HTBOTTOMLEFT:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
    // Only a top-level dialog can be resized or moved this way; an embedded one passes the press
    // to QDialog.
    if (event->button() == Qt::LeftButton && isWindow()) {
        QWindow* window = windowHandle();
        const Qt::Edges edges = EdgesOf(HitTestBorder(event->globalPosition().toPoint()));
        // Resizing is tried before moving, so a border press does not start a drag. If the window
        // system refuses, the press can still move the dialog.
        if (edges && window != nullptr && window->startSystemResize(edges)) {
            event->accept();
            return;
        }
        if (m_bMoveByClientArea) {
            // The window system moves the window; where it cannot, follow the mouse here.
            if (window == nullptr || !window->startSystemMove()) {
                // Pressing at (510, 320) with the frame at (500, 300) stores (10, 20). Moving the
                // mouse to (530, 330) then puts the frame at (520, 310).
                m_dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
            }
            event->accept();
            return;
        }
    }
    QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragFrom && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragFrom);
        event->accept();
        return;
    }
    // The cursor follows the borders only while no button is held, so it does not change in the
    // middle of a drag.
    if (m_bResizable && event->buttons() == Qt::NoButton) {
        const int hit = HitTestBorder(event->globalPosition().toPoint());
        if (hit != HTNOWHERE) {
            setCursor(CursorOf(hit));
        } else {
            unsetCursor();
        }
    }
    QDialog::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Ends the fallback drag; otherwise the next move with the left button held would continue
        // from the old offset.
        m_dragFrom.reset();
    }
    QDialog::mouseReleaseEvent(event);
}

void CSkinDialog::keyPressEvent(QKeyEvent* event) {
    // Only Escape without modifiers is swallowed. Accepting it here keeps it from QDialog, which
    // would reject the dialog.
    if (m_bSwallowEscape && event->key() == Qt::Key_Escape &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
