// The navigation toolbar: the 50-pixel strip across the top of the main window.
//
// Its buttons never touch the browser. Back, forward, refresh, stop and the two home buttons are
// bound to the browser's actions (client/ui/browser_actions.h): a click triggers the action, the
// button is enabled as the action is, refresh shows while stop's action is disabled (no load
// under way) and stop while it is enabled. The enter button and the Enter key in the address box
// ask for the address typed (navigateRequested), the bind button asks to bind (bindRequested).
//
// It remembers which of the two sites the user went to last (urlType) and writes it to the
// settings file after the commands that change it, whichever way they were given (buttons, keys,
// the mouse's buttons, the context menu). The main window drives the rest of its look
// (ShowAddress, ShowBound, ShowZoom, ShowDownloads).
//
// The address box shows the address the browser reports, except while the user edits it: text
// typed and not yet submitted is kept. Escape in the box brings back the address shown.
//
// The controls are the toolbar's own; tests find them by their object names: "IDC_BACK",
// "IDC_FORWARD", "IDC_REFRESH", "IDC_STOP", "IDC_HOME_PRIMARY", "IDC_HOME_SECONDARY",
// "IDC_ADDRESS", "IDC_ENTER", "IDC_BIND" and "DownloadIndicator".
#pragma once

#include "client/client_messages.h"
#include "client/services/site_profile.h"
#include "client/ui/address_edit.h"
#include "client/ui/download_indicator.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_dialog.h"

namespace qlclient {
class BrowserActions;
}  // namespace qlclient

class CToolBarDialog : public CSkinDialog {
    Q_OBJECT
public:
    // A strip inside `parent` (a window of its own without one) whose buttons stand for
    // `actions`, which must outlive it.
    explicit CToolBarDialog(qlclient::BrowserActions& actions, QWidget* parent = nullptr);
    ~CToolBarDialog() override;

    // A non-empty address the browser shows becomes the address box's text, unless the user is
    // editing the box.
    void ShowAddress(const QString& address);
    // The bind button's bound look (disabled-look image, button disabled) or not-bound look.
    void ShowBound(bool bound);
    // The page's zoom level, shown for a moment in the address box when it is not 100 %.
    void ShowZoom(int percent);
    // The downloads of this run: the download indicator left of the enter button appears with
    // the first one (the address box gives it room).
    void ShowDownloads(const qlclient::DownloadSummary& summary);

    // Puts the focus into the address box with all of its text selected (Ctrl+L, F6).
    void FocusAddress();
    // Brings back the address the browser shows, all of it selected (Escape in the box).
    void RestoreAddress();

    // Whether the user is editing the address box: it has the focus and holds text typed that was
    // not submitted.
    bool IsEditingAddress() const;
    // The address box's text as the user submitted it last (empty before the first time).
    const QString& SubmittedAddress() const { return m_submittedAddress; }

    // The site chosen last: set by the main window at start from the settings file, changed by
    // the commands that save it.
    qlclient::UrlType GetUrlType() const { return urlType; }
    void SetUrlType(qlclient::UrlType value) { urlType = value; }

    // urlType from the address submitted last: None, Primary or Secondary by the sites' markers.
    void UrlTypeFromAddress();
    // Writes urlType to section "Setting", key "urlType" of "./NXconfig.ini".
    void SaveUrlType();

signals:
    // An address as typed, never empty.
    void navigateRequested(const QString& address);
    void bindRequested();
    // The download indicator asked for the download folder.
    void openDownloadsRequested(const QString& folder);
    // The download indicator cancelled the running download `id`.
    void cancelDownloadRequested(quint32 id);

protected:
    bool OnInitDialog() override;
    void DrawBackground(QPainter* painter, int cx, int cy) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The toolbar is never closed by Enter or Escape.
    void accept() override {}
    void reject() override {}

private:
    void OnSize(int cx, int cy);
    // The controls' names and descriptions for screen readers, and the tab order.
    void NameControls();
    // The bind button's description: whether this computer is bound.
    void DescribeBound();
    void OnOK();
    void OnCancel();
    void OnEnter();
    // Refresh while no load is under way, stop while one is.
    void ShowLoading(bool loading);
    // Takes the address box's text into the stored address text.
    void DoDataExchange();

    qlclient::BrowserActions& m_actions;
    CSkinButton m_back;
    CSkinButton m_forward;
    CSkinButton m_refresh;
    CSkinButton m_homePrimary;
    CSkinButton m_homeSecondary;
    QString m_submittedAddress;  // the address box's text as last submitted
    qlclient::AddressEdit m_address;
    CSkinButton m_enter;
    CSkinButton m_bind;
    CSkinButton m_stop;
    bool m_layoutReady = false;
    qlclient::UrlType urlType = qlclient::UrlType::None;
    qlclient::DownloadIndicator m_download;
    QString m_shownAddress;  // the address the browser reported last
};
