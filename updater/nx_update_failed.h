// The failure dialog: tells the user that the update failed and points to the primary site, whose
// root address it opens in the default browser on request. Under the link it names the cause in a
// sentence, and under that a "详细信息" button shows the failure's technical text.
// A process with root rights starts no browser: there the link puts the address on the clipboard
// and says so, for the user to paste into a browser of their own.
#pragma once

#include "updater/nx_dialog.h"

class QLabel;
class QPlainTextEdit;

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
    // `cause` is the sentence for the user (platform::FailureSentence), `details` the technical
    // text (platform::Failure::Text). Without either the dialog has the template's size; the
    // cause wraps and the dialog grows by the lines it takes, and by the details' button.
    explicit CNXUpdateFailed(QWidget* parent = nullptr, const QString& cause = QString(),
                             const QString& details = QString(),
                             SiteLinkAction linkAction = SiteLinkActionOfThisProcess());

    CSkinButton* GetSiteLink() const { return m_btnSiteLink; }
    // The cause as shown (prefixed, wrapped into lines); empty without a cause.
    QString GetCauseText() const;
    // The details behind the "详细信息" button; empty without them.
    QString GetDetailsText() const;
    CSkinButton* GetDetailsButton() const { return m_btnDetails; }

    // The lines the details show before they scroll.
    static constexpr int kDetailsLines = 4;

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
    // Place the cause and the details' button from `top` down; each returns the bottom it used.
    int LayOutCause(const QString& cause, int top);
    int LayOutDetails(const QString& details, int top);
    // Shows or hides the details; the dialog grows or shrinks by their height.
    void ShowDetails(bool show);

    QLabel* m_staticTitle;
    QLabel* m_staticHint;
    CSkinButton* m_btnSiteLink;
    QLabel* m_staticCause = nullptr;
    CSkinButton* m_btnDetails = nullptr;
    QPlainTextEdit* m_editDetails = nullptr;
    int m_nDetailsHeight = 0;
    SiteLinkAction m_linkAction;
};
