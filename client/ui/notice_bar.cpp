#include "client/ui/notice_bar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace qlclient {

namespace {

// A pale yellow strip with a line under it, and a shield in the page's warning colour.
const QColor kBackground(0xff, 0xf8, 0xe5);
const QColor kLine(0xf0, 0xd0, 0x8a);
const QColor kText(0x5c, 0x40, 0x00);
const QColor kShield(0xc2, 0x7c, 0x0e);

constexpr int kIconRoom = 34;

}  // namespace

NoticeBar::NoticeBar(QWidget* parent) : QWidget(parent), m_text(this), m_close(this) {
    setObjectName(QStringLiteral("NoticeBar"));
    setFixedHeight(kHeight);
    m_text.setObjectName(QStringLiteral("NoticeText"));
    m_text.setTextFormat(Qt::PlainText);
    // A notice longer than the window is wide (both kinds at once, a long site name, a longer
    // language) wraps: the bar grows by its lines.
    m_text.setWordWrap(true);
    m_text.setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(kText.name()));
    m_close.setObjectName(QStringLiteral("NoticeClose"));
    m_close.setText(QStringLiteral("✕"));
    m_close.setToolTip(QCoreApplication::translate("NoticeBar", "关闭"));
    m_close.setAccessibleName(QCoreApplication::translate("NoticeBar", "关闭提示"));
    m_close.setAutoRaise(true);
    m_close.setFocusPolicy(Qt::TabFocus);
    m_close.setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kIconRoom, 3, 8, 4);
    layout->addWidget(&m_text, 1);
    layout->addWidget(&m_close);
    connect(&m_close, &QToolButton::clicked, this, &NoticeBar::Close);
    hide();
}

void NoticeBar::ShowNotice(const QString& text) {
    m_text.setText(text);
    FitHeight();
    show();
}

void NoticeBar::FitHeight() {
    setFixedHeight(std::max(kHeight, layout()->heightForWidth(width())));
}

void NoticeBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        FitHeight();
    }
}

void NoticeBar::Close() {
    if (isVisibleTo(parentWidget())) {
        hide();
        emit closed();
    }
}

void NoticeBar::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    p.fillRect(QRect(0, height() - 1, width(), 1), kLine);
    // A shield with a bar across it: something was stopped.
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal top = (height() - 18) / 2.0;
    QPainterPath shield;
    shield.moveTo(17, top);
    shield.lineTo(25, top + 3);
    shield.cubicTo(25, top + 11, 21, top + 16, 17, top + 18);
    shield.cubicTo(13, top + 16, 9, top + 11, 9, top + 3);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kShield);
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13.5, top + 8.5), QPointF(20.5, top + 8.5));
}

}  // namespace qlclient
