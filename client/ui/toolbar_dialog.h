// The navigation toolbar: the 50-pixel strip across the top of the main window.
//
// Its buttons never touch the browser: each emits a request signal (backRequested(), ...) that the
// main window connects to its command table. It remembers which of the two sites the user went
// to last (urlType) and writes it to the settings file after the buttons that change it. The main
// window drives its look (ShowNavState, ShowAddress, ShowBound, ShowZoom, ShowDownloads).
//
// The address box shows the address the browser reports, except while the user edits it: text
// typed and not yet submitted is kept. Escape in the box brings back the address shown.
#pragma once

#include "client/client_messages.h"
#include "client/ui/address_edit.h"
#include "client/ui/download_indicator.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_dialog.h"

class CToolBarDialog : public CSkinDialog {
    Q_OBJECT
public:
    // A strip inside `parent` (a window of its own without one).
    explicit CToolBarDialog(QWidget* parent = nullptr);
    ~CToolBarDialog() override;

    // Back and forward availability and loading (refresh or stop) as the browser reports them.
    void ShowNavState(const NavState& state);
    // A non-empty address the browser shows becomes the address box's text, unless the user is
    // editing the box (it has the focus and text typed that was not submitted).
    void ShowAddress(const QString& address);
    // The bind button's bound look (disabled-look image, button disabled) or not-bound look.
    void ShowBound(bool bound);
    // The page's zoom level, shown for a moment in the address box when it is not 100 %.
    void ShowZoom(int percent);
    // The downloads of this run: the download indicator left of the enter button appears with
    // the first one (the address box gives it room).
    void ShowDownloads(const DownloadSummary& summary);

    // Puts the focus into the address box with all of its text selected (Ctrl+L, F6).
    void FocusAddress();
    // Brings back the address the browser shows, all of it selected (Escape in the box).
    void RestoreAddress();
    // What the back and forward buttons do (the keys and the mouse's buttons do the same): the
    // request, then urlType from the address last submitted, saved.
    void OnBack();
    void OnForward();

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
    CAddressEdit m_editAddress;
    CSkinButton m_btnEnter;
    CSkinButton m_btnBind;
    CSkinButton m_btnStop;
    bool m_bLayoutReady = false;
    int urlType = 0;  // set by the main window at start from the settings file
    CDownloadIndicator m_download;
    QString m_strShownAddress;  // the address the browser reported last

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
    // The download indicator was clicked: open the download folder.
    void openDownloadsRequested(const QString& folder);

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
    void OnCancel();
    void OnRefresh();
    void OnStop();
    void OnHomePrimary();
    void OnHomeSecondary();
    void OnEnter();
    void OnBind();

    // Takes the address box's text into the stored address text.
    void DoDataExchange();
};
