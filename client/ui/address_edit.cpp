#include "client/ui/address_edit.h"

#include <QFocusEvent>
#include <QMouseEvent>

#include <algorithm>

namespace qlclient {

namespace {

// Room between the zoom level and the box's right edge.
constexpr int kZoomMargin = 4;

}  // namespace

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent), m_zoom(this) {
    m_zoom.setObjectName(QStringLiteral("ZoomLevel"));
    m_zoom.setAlignment(Qt::AlignCenter);
    m_zoom.setStyleSheet(QStringLiteral(
        "QLabel { background: #dce6f2; color: #15233b; border-radius: 3px; padding: 0 5px; "
        "font-size: 12px; }"));
    m_zoom.hide();
    m_zoomTimer.setSingleShot(true);
    m_zoomTimer.setInterval(kZoomShownMs);
    connect(&m_zoomTimer, &QTimer::timeout, this, &AddressEdit::HideZoom);
    // An address put in while the member is elsewhere shows from its start.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!hasFocus()) {
            ShowStart();
        }
    });
}

void AddressEdit::ShowStart() {
    deselect();
    setCursorPosition(0);
}

void AddressEdit::SelectAllFromStart() {
    // The cursor at the start: the selection keeps the text's start in view.
    setSelection(text().size(), -text().size());
}

void AddressEdit::ShowZoom(int percent) {
    if (percent == 100) {
        HideZoom();
        return;
    }
    m_zoom.setText(QStringLiteral("%1%").arg(percent));
    m_zoom.adjustSize();
    PlaceZoom();
    m_zoom.show();
    setTextMargins(0, 0, m_zoom.width() + 2 * kZoomMargin, 0);
    m_zoomTimer.start();
}

QString AddressEdit::ZoomShown() const {
    return m_zoom.isVisibleTo(this) ? m_zoom.text() : QString();
}

void AddressEdit::HideZoom() {
    m_zoomTimer.stop();
    m_zoom.hide();
    setTextMargins(0, 0, 0, 0);
}

void AddressEdit::PlaceZoom() {
    const int height = std::min(m_zoom.sizeHint().height(), std::max(0, this->height() - 6));
    m_zoom.setGeometry(width() - m_zoom.width() - kZoomMargin, (this->height() - height) / 2,
                       m_zoom.width(), height);
}

void AddressEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    m_selectOnRelease = event->reason() == Qt::MouseFocusReason;
}

void AddressEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A context menu takes the focus for a moment only.
    if (event->reason() != Qt::PopupFocusReason) {
        ShowStart();
    }
}

void AddressEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    // A click that put the focus here selects everything, unless it dragged out a selection.
    if (m_selectOnRelease && !hasSelectedText()) {
        SelectAllFromStart();
    }
    m_selectOnRelease = false;
}

void AddressEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceZoom();
}

}  // namespace qlclient
