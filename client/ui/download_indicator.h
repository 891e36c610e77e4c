// The toolbar's download indicator: a 31 x 31 button that appears with the first download of a
// run. While files download it shows a ring that fills with their progress around a downward
// arrow; when the last one has finished, a green ring with the arrow landed on a tray; when it
// failed, a red mark, and the tooltip says why. A click opens the download folder; while files
// download it opens a menu instead, with each running download and its size to cancel it, and the
// folder. Drawn with vector strokes, so it stays sharp at any screen scale.
#pragma once

#include "client/client_messages.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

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

    // The menu of the running downloads while it is open.
    QMenu* OpenMenu() const { return m_menu.data(); }

signals:
    // The member asked for the download folder.
    void openFolderRequested();
    // The member cancelled the running download `id` (RunningDownload::id).
    void cancelRequested(quint32 id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void OnClicked();

    DownloadSummary m_summary;
    QPointer<QMenu> m_menu;
    bool m_hover = false;
};

}  // namespace qlclient
