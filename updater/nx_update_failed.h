// The failure dialog: tells the user that the update failed and points to the primary site, whose
// root address it opens in the default browser on request. Under the link it names the cause.
// A process with root rights starts no browser: there the link puts the address on the clipboard
// and says so, for the user to paste into a browser of their own.
#pragma once

#include "updater/nx_dialog.h"

class QLabel;

// What a click on the site link does.
enum class SiteLinkAction {
    OpenInBrowser,  // the default browser shows the site
    OfferToCopy,    // the address goes to the clipboard; nothing is started
};

// The site link's action in this process: root never starts a browser or any other helper.
SiteLinkAction SiteLinkActionOfThisProcess();

class CNXUpdateFailed : public CNXDialog {
    Q_OBJECT
public:
    // `cause` is one readable line (platform::Failure::Text); without it the dialog has the
    // template's size, with it the dialog grows by the few lines the cause takes.
    explicit CNXUpdateFailed(QWidget* parent = nullptr, const QString& cause = QString(),
                             SiteLinkAction linkAction = SiteLinkActionOfThisProcess());

    CSkinButton* GetSiteLink() const { return m_btnSiteLink; }
    // The cause as shown (prefixed, wrapped, at most kCauseLines lines); empty without a cause.
    QString GetCauseText() const;

    static constexpr int kCauseLines = 4;

protected:
    bool OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;
    // Escape ends the dialog with IDCANCEL.
    void reject() override;

private:
    // Opens the site's root address in the default browser, or offers it to copy; the dialog
    // stays open.
    void OnBnClickedSiteLink();
    // Fonts and colours of the static texts.
    void OnCtlColor();
    // Places the cause under the site link and makes the dialog tall enough for it.
    void LayOutCause(const QString& cause);

    QLabel* m_staticTitle;
    QLabel* m_staticHint;
    CSkinButton* m_btnSiteLink;
    QLabel* m_staticCause = nullptr;
    SiteLinkAction m_linkAction;
};
