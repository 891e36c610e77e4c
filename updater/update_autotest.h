// A hook for end-to-end tests that run the updater program itself. It is switched on only by the
// environment variable QL_UPDATER_AUTOTEST, a comma-separated list of actions:
//
//   install  - clicks the download-and-install button once, when a new version is offered
//   ok       - answers every message box with OK and closes the failure dialog
//   cancel   - answers every message box with Cancel and closes the failure dialog
//
// While it is on, the program writes one line per observed event to standard error, each starting
// with "autotest: ": "shown <class> <window title>" for every window that appears,
// "message <caption>|<text>" for every message box, "status <text>" and "step <text>" for the
// texts of the update dialog's status and step lines as they are shown, and "alerted" when a
// second copy of the updater made this one come to the front. The install button then ends only
// clients that were started from the program folder, never a client running elsewhere.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class CupdateDlg;

class CUpdaterAutoTest : public QObject {
    Q_OBJECT
public:
    // The hook when QL_UPDATER_AUTOTEST is set, else nothing.
    static std::unique_ptr<CUpdaterAutoTest> FromEnvironment();

    // Writes one line to standard error when the hook is on; does nothing otherwise.
    static void Note(const QString& line);

    // Prepares the update dialog before it runs (the scope of the client shutdown).
    void Configure(CupdateDlg& dialog) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CUpdaterAutoTest(const QString& actions);

    void OnWindowShown(QWidget* window);
    void OnLabelPainted(QWidget* label);

    bool m_bInstall = false;
    bool m_bInstallClicked = false;
    bool m_bAnswerOk = true;
    QString m_strLastStatus;
    QString m_strLastStep;
};
