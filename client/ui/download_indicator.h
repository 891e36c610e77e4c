// The toolbar's download indicator: a 31 x 31 button that appears with the first download of a
// run. While files download it shows a ring that fills with their progress around a downward
// arrow; when the last one has finished, a green ring with the arrow landed on a tray; when it
// failed, a red mark, and the tooltip says why. A click opens the download folder. Drawn with
// vector strokes, so it stays sharp at any screen scale.
#pragma once

#include "client/client_messages.h"

#include <QAbstractButton>

namespace qlclient {

class DownloadIndicator : public QAbstractButton {
    Q_OBJECT
public:
    explicit DownloadIndicator(QWidget* parent = nullptr);

    // Shows the downloads as summed up (hidden while there are none).
    void ShowSummary(const DownloadSummary& summary);
    const DownloadSummary& Summary() const { return m_summary; }
    // The filled part of the ring in percent; -1 while the size is unknown.
    int ProgressPercent() const;

    QSize sizeHint() const override { return QSize(31, 31); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DownloadSummary m_summary;
    bool m_hover = false;
};

}  // namespace qlclient
