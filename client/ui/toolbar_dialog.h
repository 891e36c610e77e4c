// The navigation toolbar: the 50-pixel strip across the top of the main window.
//
// Its buttons never touch the browser: each emits a request signal (backRequested(), ...) that the
// main window connects to its command table. It remembers which of the two sites the user went
// to last (urlType) and writes it to the settings file after the buttons that change it. The main
// window drives its look (ShowNavState, ShowAddress, ShowBound).
#pragma once

#include "client/client_messages.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_dialog.h"

#include <QLineEdit>

class CToolBarDialog : public CSkinDialog {
    Q_OBJECT
public:
    // A strip inside `parent` (a window of its own without one).
    explicit CToolBarDialog(QWidget* parent = nullptr);
    ~CToolBarDialog() override;

    // Back and forward availability and loading (refresh or stop) as the browser reports them.
    void ShowNavState(const NavState& state);
    // A non-empty address the browser shows becomes the address box's text.
    void ShowAddress(const QString& address);
    // The bind button's bound look (disabled-look image, button disabled) or not-bound look.
    void ShowBound(bool bound);

    // urlType from the stored address text: 0, 1 or 2 by the sites' markers.
    void UrlTypeFromAddress();
    // Writes urlType to section "Setting", key "urlType" of "./NXconfig.ini".
    void SaveUrlType();

    CSkinButton m_btnBack;
    CSkinButton m_btnForward;
    CSkinButton m_btnRefresh;
    CSkinButton m_btnHomePrimary;
    CSkinButton m_btnHomeSecondary;
    QString m_strAddress;  // the address box's text as last submitted
    QLineEdit m_editAddress;
    CSkinButton m_btnEnter;
    CSkinButton m_btnBind;
    CSkinButton m_btnStop;
    bool m_bLayoutReady = false;
    int urlType = 0;  // set by the main window at start from the settings file

signals:
    void backRequested();
    void forwardRequested();
    void reloadRequested();
    void stopRequested();
    // The home page of the site with this urlType (1 primary, 2 secondary).
    void homeRequested(int urlType);
    // An address as typed, never empty.
    void navigateRequested(const QString& address);
    void bindRequested();

protected:
    bool OnInitDialog() override;
    void DrawBackground(QPainter* pDC, int cx, int cy) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The toolbar is never closed by Enter or Escape.
    void accept() override {}
    void reject() override {}

private:
    void OnSize(int cx, int cy);
    void OnOK();
    void OnCancel() {}
    void OnBack();
    void OnForward();
    void OnRefresh();
    void OnStop();
    void OnHomePrimary();
    void OnHomeSecondary();
    void OnEnter();
    void OnBind();

    // Takes the address box's text into the stored address text.
    void DoDataExchange();
};
