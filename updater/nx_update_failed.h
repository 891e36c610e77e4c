// The failure dialog: tells the user that the update failed and points to the primary site, whose
// root address it opens in the default browser on request.
#pragma once

#include "nx_dialog.h"

class QLabel;

class CNXUpdateFailed : public CNXDialog {
    Q_OBJECT
public:
    explicit CNXUpdateFailed(QWidget* parent = nullptr);

    CSkinButton* GetSiteLink() const { return m_btnSiteLink; }

protected:
    bool OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;
    // Escape ends the dialog with IDCANCEL.
    void reject() override;

private:
    // Opens the site's root address in the default browser; the dialog stays open.
    void OnBnClickedSiteLink();
    // Fonts and colours of the static texts.
    void OnCtlColor();

    QLabel* m_staticTitle;
    QLabel* m_staticHint;
    CSkinButton* m_btnSiteLink;
};
