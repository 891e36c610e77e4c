// The browser's commands as actions: one QAction per command, each with its keys, its enabled
// state and what it does, in this one place.
//
// The window's keys are these actions' shortcuts (window-wide); the toolbar's buttons are bound
// to them (a click triggers the action, the button is enabled as the action is); the context menu
// of the window's browser triggers them; the mouse's back and forward buttons trigger back and
// forward. A command that cannot act now is a disabled action, so every way to it does nothing
// alike. The toolbar follows the actions too: back and forward save the site of the address
// submitted last, the home pages save their site, and a stop while the address box has the focus
// brings the address back.
//
// Enabled states come from the browser's own reports (ShowNavState, the navigation state of
// SimpleHandler): back and forward as the history allows, stop while a load is under way (so
// Escape belongs to the page otherwise). Before the first report back, forward and stop are
// enabled (the browser is about to load its start page). Every command does nothing while there
// is no browser.
//
// The keys the client promises (README.md, "The client has the keys of every browser") are the
// table KeyTableMarkdown() writes from these actions; a test compares the two.
#pragma once

#include "client/client_messages.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace qlclient {

class BrowserView;

class BrowserActions : public QObject {
    Q_OBJECT
public:
    // What the window does for the commands that do not act on the page.
    struct WindowCommands {
        std::function<void()> find;          // opens the find bar
        std::function<void()> fullScreen;    // full screen on, or back to the state before
        std::function<void()> focusAddress;  // the focus into the address box, all selected
    };

    // The actions, children of `window` and added to it, so that their keys work anywhere in it.
    BrowserActions(QWidget* window, WindowCommands windowCommands);
    ~BrowserActions() override;

    // The browser the commands act on from now on (null: none, every command does nothing).
    void SetBrowser(BrowserView* browser);
    // The browser's navigation state: enables back, forward and stop.
    void ShowNavState(const NavState& state);

    QAction* Back() const { return m_back; }
    QAction* Forward() const { return m_forward; }
    QAction* Reload() const { return m_reload; }
    QAction* ReloadBypassingCache() const { return m_reloadBypassingCache; }
    QAction* Stop() const { return m_stop; }
    QAction* HomePrimary() const { return m_homePrimary; }
    QAction* HomeSecondary() const { return m_homeSecondary; }
    QAction* ZoomIn() const { return m_zoomIn; }
    QAction* ZoomOut() const { return m_zoomOut; }
    QAction* ZoomReset() const { return m_zoomReset; }
    QAction* Print() const { return m_print; }
    QAction* Find() const { return m_find; }
    QAction* FullScreen() const { return m_fullScreen; }
    QAction* FocusAddress() const { return m_focusAddress; }

    // The table of the keys, in Markdown ("| keys | what they do |"): one row per action with
    // keys, reload first and full screen last, naming its keys (and what else gives the same
    // command: the mouse's buttons, Ctrl+wheel) and what it does.
    QString KeyTableMarkdown() const;

    // How README.md writes a key combination: "Ctrl+Shift+R", "Alt+Left", "Ctrl+plus", "Esc".
    static QString KeyText(const QKeySequence& keys);

private:
    // One command: its action and, for the key table, what the keys of the action do and what
    // else besides them does it.
    struct Command {
        QAction* action;
        QString otherInput;
        QString what;
    };

    QAction* Add(const QString& objectName, const QString& text, const QList<QKeySequence>& keys,
                 std::function<void()> handler, const QString& otherInput = {},
                 const QString& what = {});

    QPointer<BrowserView> m_browser;
    std::vector<Command> m_commands;  // in the order of the key table
    QAction* m_back = nullptr;
    QAction* m_forward = nullptr;
    QAction* m_reload = nullptr;
    QAction* m_reloadBypassingCache = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_homePrimary = nullptr;
    QAction* m_homeSecondary = nullptr;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_zoomReset = nullptr;
    QAction* m_print = nullptr;
    QAction* m_find = nullptr;
    QAction* m_fullScreen = nullptr;
    QAction* m_focusAddress = nullptr;
};

}  // namespace qlclient
