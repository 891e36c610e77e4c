// The hook of the test-only updater program update-autotest (update_autotest_main.cpp), which runs
// the updater's library like the shipped program does. It is switched on by the environment
// variable QL_UPDATER_AUTOTEST, a comma-separated list of actions:
//
//   install  - clicks the download-and-install button once, when a new version is offered
//   ok       - answers every message box with OK and closes the failure dialog
//   cancel   - answers every message box with Cancel and closes the failure dialog
//
// While it is on, the program writes one line per observed event to standard error, each starting
// with "autotest: ": "shown <class> <window title>" for every window that appears,
// "message <caption>|<text>" for every message box, "failed <cause>" for the failure dialog (the
// cause as shown, its lines joined), "status <text>" and "step <text>" for the
// texts of the update dialog's status and step lines as they are shown.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class CUpdaterAutoTest : public QObject {
    Q_OBJECT
public:
    // The hook when QL_UPDATER_AUTOTEST is set, else nothing.
    static std::unique_ptr<CUpdaterAutoTest> FromEnvironment();

    // Writes one line to standard error when the hook is on; does nothing otherwise.
    static void Note(const QString& line);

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
