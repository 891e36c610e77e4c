/*
 * Presents the DownloadSummary last handed to ShowSummary, which sets tooltip, accessible
 * description and visibility and asks for a repaint when needed. Painting, the percentage and the
 * click menu all read that stored copy. The button neither cancels downloads nor opens folders
 * itself: it emits signals and leaves the work to whoever is connected.
 */
#include "client/ui/download_indicator.h"

#include "client/browser/download_target.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace qlclient {

namespace {

// The colours of the toolbar's pictures (tools/skin-images).
const QColor kGlyph(0x4a, 0x4f, 0x57);
const QColor kAccent(0x1a, 0x73, 0xe8);
const QColor kTrack(0xd3, 0xd6, 0xdb);
const QColor kHoverBack(0xdc, 0xe6, 0xf2);
const QColor kDone(0x1e, 0x8e, 0x3e);
const QColor kFailed(0xd9, 0x30, 0x25);

// The round caps matter beyond looks: they make the single point of the failure mark come out as a
// round dot.
QPen Stroke(const QColor& color, qreal width) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// "12.0 MB / 20.0 GB", or what has come while the size is unknown.
QString ProgressText(qint64 received, qint64 total) {
    return total > 0 ? QStringLiteral("%1 / %2").arg(ByteSizeText(received), ByteSizeText(total))
                     : QCoreApplication::translate("DownloadIndicator", "已下载 %1")
                           .arg(ByteSizeText(received));
}

}  // namespace

DownloadIndicator::DownloadIndicator(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("DownloadIndicator"));
    setAccessibleName(QCoreApplication::translate("DownloadIndicator", "下载"));
    // Reached with Tab like the toolbar's other buttons; Space opens its menu or the folder.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &DownloadIndicator::OnClicked);
    // Hidden explicitly, so that showing the toolbar does not show it as well; ShowSummary makes
    // it visible once the state is no longer None.
    hide();
}

void DownloadIndicator::OnClicked() {
    // The list of running downloads decides here, not the state. With nothing to cancel, a click
    // goes straight to the folder.
    if (m_summary.running.empty()) {
        emit openFolderRequested();
        return;
    }
    // popup() below returns at once, so the menu lives on the heap and deletes itself when closed.
    // m_menu is a QPointer and turns null by itself then. The entries keep the names and sizes of
    // the moment of opening.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("DownloadMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    for (const RunningDownload& download : m_summary.running) {
        QAction* cancel = menu->addAction(
            QCoreApplication::translate("DownloadIndicator", "取消下载 %1（%2）")
                .arg(download.fileName, ProgressText(download.receivedBytes, download.totalBytes)));
        cancel->setObjectName(QStringLiteral("CancelDownload"));
        // The id is copied into the lambda because ShowSummary may replace m_summary, and with it
        // `download`, while the menu is still open.
        connect(cancel, &QAction::triggered, this,
                [this, id = download.id] { emit cancelRequested(id); });
    }
    menu->addSeparator();
    connect(menu->addAction(QCoreApplication::translate("DownloadIndicator", "打开下载文件夹")),
            &QAction::triggered, this, &DownloadIndicator::openFolderRequested);
    m_menu = menu;
    menu->popup(mapToGlobal(QPoint(0, height())));
}

// Gives 0 for None and 100 for Done and Failed, whatever the byte counts say; only a download in
// progress is computed.
int DownloadIndicator::ProgressPercent() const {
    if (m_summary.state != DownloadSummary::State::InProgress) {
        return m_summary.state == DownloadSummary::State::None ? 0 : 100;
    }
    if (m_summary.totalBytes <= 0) {
        return -1;
    }
    // Multiplied before dividing, since the integer division drops the fraction: 12 of 20 gives
    // 60, whereas 12 / 20 first would give 0.
    return static_cast<int>(100 * m_summary.receivedBytes / m_summary.totalBytes);
}

void DownloadIndicator::ShowSummary(const DownloadSummary& summary) {
    // Both old values must be taken before m_summary is overwritten, because ProgressPercent reads
    // that member. The tooltip below in turn needs the new summary in place already.
    const int before = ProgressPercent();
    const DownloadSummary::State stateBefore = m_summary.state;
    m_summary = summary;
    switch (summary.state) {
        case DownloadSummary::State::None:
            setToolTip(QString());
            break;
        case DownloadSummary::State::InProgress:
            setToolTip(
                (summary.totalBytes > 0
                     ? QCoreApplication::translate("DownloadIndicator", "正在下载 %1（%2%，%3）")
                           .arg(summary.fileName)
                           .arg(ProgressPercent())
                           .arg(ProgressText(summary.receivedBytes, summary.totalBytes))
                     : QCoreApplication::translate("DownloadIndicator", "正在下载 %1（%2）")
                           .arg(summary.fileName,
                                ProgressText(summary.receivedBytes, summary.totalBytes))) +
                QCoreApplication::translate("DownloadIndicator", "\n单击可以取消下载"));
            break;
        case DownloadSummary::State::Done:
            setToolTip(QCoreApplication::translate("DownloadIndicator",
                                                   "下载完成：%1\n单击打开下载文件夹 %2")
                           .arg(summary.fileName, summary.folder));
            break;
        case DownloadSummary::State::Failed:
            setToolTip(QCoreApplication::translate("DownloadIndicator",
                                                   "下载失败：%1（%2）\n单击打开下载文件夹 %3")
                           .arg(summary.fileName, summary.failure, summary.folder));
            break;
    }
    // A screen reader says what the picture shows: the progress, the file, the failure.
    setAccessibleDescription(toolTip());
    // The tooltip has been refreshed by now in any case; only the repaint is spared. Going from
    // 41.2 % to 41.9 % changes the byte count in the text, but both round down to 41 and the ring
    // stays as it is.
    setVisible(summary.state != DownloadSummary::State::None);
    // Repainted only when the picture changes: every repaint recomposes the window.
    if (summary.state != stateBefore || ProgressPercent() != before) {
        update();
    }
}

void DownloadIndicator::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DownloadIndicator::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DownloadIndicator::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Drawn on a 31 x 31 grid, centred.
    p.translate((width() - 31) / 2.0, (height() - 31) / 2.0);
    if (m_hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(kHoverBack);
        p.drawRoundedRect(QRectF(1, 1, 29, 29), 6, 6);
    }
    const QRectF ring(6.5, 6.5, 18, 18);
    const int percent = ProgressPercent();
    QColor glyph = kGlyph;
    switch (m_summary.state) {
        case DownloadSummary::State::InProgress:
            p.setPen(Stroke(kTrack, 2));
            p.drawEllipse(ring);
            // drawArc counts in sixteenths of a degree, starts at twelve o'clock (90 * 16) and
            // runs clockwise for a negative span. At 60 % that is 60 * 360 / 100 = 216 degrees, a
            // span of -3456.
            p.setPen(Stroke(kAccent, 2));
            // Unknown size: a quarter of the ring says "under way".
            p.drawArc(ring, 90 * 16, -(percent < 0 ? 90 : percent * 360 / 100) * 16);
            glyph = kAccent;
            break;
        case DownloadSummary::State::Done:
            p.setPen(Stroke(kDone, 2));
            p.drawEllipse(ring);
            glyph = kDone;
            break;
        case DownloadSummary::State::Failed:
            glyph = kFailed;
            break;
        case DownloadSummary::State::None:
            return;
    }
    // The hover background leaves its brush set; without this reset, drawPath would fill the open
    // arrow head with it.
    p.setBrush(Qt::NoBrush);
    if (m_summary.state == DownloadSummary::State::Failed) {
        // A red disc with an exclamation mark.
        p.setPen(Qt::NoPen);
        p.setBrush(kFailed);
        p.drawEllipse(ring);
        p.setPen(Stroke(Qt::white, 2.2));
        p.drawLine(QPointF(15.5, 10.5), QPointF(15.5, 17));
        p.drawPoint(QPointF(15.5, 20.5));
        return;
    }
    // The downward arrow; when the download is done it has landed on a tray.
    p.setPen(Stroke(glyph, 2));
    const bool done = m_summary.state == DownloadSummary::State::Done;
    // The finished arrow ends two units higher to leave room for the tray at 20.5. While loading,
    // the head runs from (12, 16) through the tip (15.5, 19.5) to (19, 16).
    const qreal tip = done ? 17.5 : 19.5;
    p.drawLine(QPointF(15.5, 11), QPointF(15.5, tip - 0.5));
    QPainterPath head;
    head.moveTo(12, tip - 3.5);
    head.lineTo(15.5, tip);
    head.lineTo(19, tip - 3.5);
    p.drawPath(head);
    if (done) {
        p.drawLine(QPointF(11.5, 20.5), QPointF(19.5, 20.5));
    }
}

}  // namespace qlclient
