// The navigation toolbar: the 50-pixel strip across the top of the main window.
//
// Its buttons never touch the browser: each posts WM_TOOLBAR_COMMAND to the main window. It
// remembers which of the two sites the user went to last (urlType) and writes it to the settings
// file after the buttons that change it. The main window drives its look (ShowNavState,
// ShowAddress, ShowBound).
#pragma once

#include "client/client_messages.h"
#include "common/skin/skin_button.h"
#include "common/skin/skin_dialog.h"

#include <QLineEdit>
#include <QPointer>

#include <memory>

class CToolBarDialog : public CSkinDialog {
    Q_OBJECT
public:
    // A strip inside `parent` whose commands go to `mainWnd`, the application's main window.
    CToolBarDialog(QWidget* parent, QObject* mainWnd);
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
    void PostCommand(int code, std::unique_ptr<QString> text = nullptr);

    QPointer<QObject> m_pMainWnd;
};
