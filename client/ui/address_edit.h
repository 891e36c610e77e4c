// The toolbar's address box: a line edit that, like every browser's, shows an address from its
// start ("http://www.qalmex.com/list…" rather than "…v.qalmex.com/listagentinfo.html") whenever
// the member is not editing it, selects its whole text when a click puts the focus into it (a
// second click then places the cursor), and shows the page's zoom level for a moment at its right
// end when it is not 100 %.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace qlclient {

class AddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit AddressEdit(QWidget* parent = nullptr);

    // How long the zoom level stays on show.
    static constexpr int kZoomShownMs = 2500;

    // Shows "125%" at the right end for kZoomShownMs; 100 % hides it at once.
    void ShowZoom(int percent);
    // The zoom level on show ("125%"), empty when none is shown.
    QString ZoomShown() const;
    // Selects the whole text, keeping its start in view.
    void SelectAllFromStart();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void HideZoom();
    void PlaceZoom();
    // Scrolls the text back to its start.
    void ShowStart();

    bool m_selectOnRelease = false;  // the press that gave the focus has yet to be released
    QLabel m_zoom;
    QTimer m_zoomTimer;
};

}  // namespace qlclient
