// Looking at widgets and poking them in tests: pixels without their alpha, a widget painted as the
// screen shows it, and mouse events at screen positions.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace qltest {

// Colour of one pixel, alpha ignored (compare with qRgb or Rgb).
inline QRgb Px(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

inline QRgb Rgb(const QColor& color) {
    return color.rgb() | 0xFF000000u;
}

// A widget (and its children) painted the way the screen would show it.
inline QImage Render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Sends `widget` a mouse event of the left button at the screen position `global`, with `buttons`
// held afterwards.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global), Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

}  // namespace qltest
