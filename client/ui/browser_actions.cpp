/*
 * Builds the browser's commands as QActions and keeps them in m_commands, from which the key table
 * is written. Small factories in the constructor wrap each kind of target (page, browser, home
 * page, window callback) into a handler, and Add turns handler, keys and table text into a
 * registered action. Handlers look at m_browser when they are triggered, so SetBrowser can swap or
 * clear the target without touching the actions. ShowNavState alone switches actions on and off
 * here.
 */
#include "client/ui/browser_actions.h"

#include "client/browser/browser_view.h"
#include "client/services/site_profile.h"

#include <QAction>
#include <QCoreApplication>
#include <QWidget>

namespace qlclient {

// The order of the Add calls below is the row order of the key table, so moving a block changes
// the output of KeyTableMarkdown.
BrowserActions::BrowserActions(QWidget* window, WindowCommands windowCommands) : QObject(window) {
    // Acts on the page of the browser, when there is one.
    const auto onPage = [this](QWebEnginePage::WebAction action) {
        // The returned closure holds `this` and a copy of the action, not the factory's locals,
        // which are gone once the constructor ends. m_browser is a QPointer, so the test also
        // covers a browser that has been destroyed meanwhile.
        return [this, action] {
            if (m_browser) {
                m_browser->Page()->triggerAction(action);
            }
        };
    };
    // Acts on the browser, when there is one.
    const auto onBrowser = [this](void (BrowserView::*member)()) {
        return [this, member] {
            if (m_browser) {
                (m_browser->*member)();
            }
        };
    };
    // The profile is captured by reference and its homePage is read at each trigger, so the object
    // passed in must outlive these actions.
    const auto load = [this](const SiteProfile& site) {
        return [this, &site] {
            if (m_browser) {
                m_browser->LoadURL(site.homePage);
            }
        };
    };
    // The callback is moved into the closure. Calling an empty std::function throws, so a window
    // command that was left unset does nothing instead.
    const auto run = [](std::function<void()> command) {
        return [command = std::move(command)] {
            if (command) {
                command();
            }
        };
    };
    using Keys = QList<QKeySequence>;

    // In the order of the key table.

    m_reload =
        Add(QStringLiteral("ReloadAction"), QCoreApplication::translate("BrowserActions", "刷新"),
            Keys{Qt::Key_F5, Qt::CTRL | Qt::Key_R}, onPage(QWebEnginePage::Reload), {},
            QStringLiteral("reload"));
    m_reloadBypassingCache =
        Add(QStringLiteral("ReloadBypassingCacheAction"),
            QCoreApplication::translate("BrowserActions", "强制刷新"),
            Keys{Qt::CTRL | Qt::Key_F5, Qt::SHIFT | Qt::Key_F5, Qt::CTRL | Qt::SHIFT | Qt::Key_R},
            onPage(QWebEnginePage::ReloadAndBypassCache), {},
            QStringLiteral("reload bypassing the cache"));
    m_stop =
        Add(QStringLiteral("StopAction"), QCoreApplication::translate("BrowserActions", "停止"),
            Keys{Qt::Key_Escape}, onPage(QWebEnginePage::Stop), {},
            QStringLiteral("stop a load while one is under way (in the address box the "
                           "address shown comes back too); otherwise the page's"));
    // "The mouse's back button" is only text for the key table. Nothing here binds that button;
    // whoever handles the mouse has to trigger this action.
    m_back =
        Add(QStringLiteral("BackAction"), QCoreApplication::translate("BrowserActions", "后退"),
            Keys{Qt::ALT | Qt::Key_Left}, onPage(QWebEnginePage::Back),
            QStringLiteral("the mouse's back button"),
            QStringLiteral("back, as the toolbar's button does it (the site of the address "
                           "submitted last is saved)"));
    m_forward =
        Add(QStringLiteral("ForwardAction"), QCoreApplication::translate("BrowserActions", "前进"),
            Keys{Qt::ALT | Qt::Key_Right}, onPage(QWebEnginePage::Forward),
            QStringLiteral("the mouse's forward button"),
            QStringLiteral("forward, as the toolbar's button does it"));
    // windowCommands is the constructor's own copy, and each of its callbacks is moved out once,
    // so none may be used again further down.
    m_focusAddress =
        Add(QStringLiteral("FocusAddressAction"),
            QCoreApplication::translate("BrowserActions", "地址栏"),
            Keys{Qt::CTRL | Qt::Key_L, Qt::Key_F6}, run(std::move(windowCommands.focusAddress)), {},
            QStringLiteral("into the address box, all of it selected (a click "
                           "selects all too)"));
    m_find =
        Add(QStringLiteral("FindAction"), QCoreApplication::translate("BrowserActions", "查找"),
            Keys{Qt::CTRL | Qt::Key_F}, run(std::move(windowCommands.find)), {},
            QStringLiteral("find in the page (Enter, Shift+Enter: next, previous; Esc "
                           "closes)"));
    // On a US keyboard plus is Shift and the equals key, so three combinations cover the plus key
    // itself and the equals key with or without Shift. The table row then starts "Ctrl+plus,
    // Ctrl+=, Ctrl+Shift+=, Ctrl+wheel up".
    m_zoomIn =
        Add(QStringLiteral("ZoomInAction"), QCoreApplication::translate("BrowserActions", "放大"),
            Keys{Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Equal,
                 Qt::CTRL | Qt::SHIFT | Qt::Key_Equal},
            onBrowser(&BrowserView::ZoomIn), QStringLiteral("Ctrl+wheel up"),
            QStringLiteral("zoom in; the level is remembered per site"));
    m_zoomOut =
        Add(QStringLiteral("ZoomOutAction"), QCoreApplication::translate("BrowserActions", "缩小"),
            Keys{Qt::CTRL | Qt::Key_Minus}, onBrowser(&BrowserView::ZoomOut),
            QStringLiteral("Ctrl+wheel down"), QStringLiteral("zoom out"));
    m_zoomReset =
        Add(QStringLiteral("ZoomResetAction"),
            QCoreApplication::translate("BrowserActions", "实际大小"), Keys{Qt::CTRL | Qt::Key_0},
            onBrowser(&BrowserView::ResetZoom), {}, QStringLiteral("zoom back to 100 %"));
    m_print = Add(QStringLiteral("PrintAction"),
                  QCoreApplication::translate("BrowserActions", "打印"), Keys{Qt::CTRL | Qt::Key_P},
                  onBrowser(&BrowserView::Print), {}, QStringLiteral("print"));
    m_fullScreen = Add(QStringLiteral("FullScreenAction"),
                       QCoreApplication::translate("BrowserActions", "全屏"), Keys{Qt::Key_F11},
                       run(std::move(windowCommands.fullScreen)), {},
                       QStringLiteral("full screen on and off"));
    // With no keys, the two home page actions get no table row, so they need no description
    // either.
    m_homePrimary =
        Add(QStringLiteral("HomePrimaryAction"),
            QCoreApplication::translate("BrowserActions", "主站首页"), Keys{}, load(PrimarySite()));
    m_homeSecondary = Add(QStringLiteral("HomeSecondaryAction"),
                          QCoreApplication::translate("BrowserActions", "姊妹站首页"), Keys{},
                          load(SecondarySite()));
}

BrowserActions::~BrowserActions() = default;

// Creates the action as a child of this object, which therefore owns it, and records it for the
// key table. `otherInput` and `what` end up only in that table and do not affect behaviour.
QAction* BrowserActions::Add(const QString& objectName, const QString& text,
                             const QList<QKeySequence>& keys, std::function<void()> handler,
                             const QString& otherInput, const QString& what) {
    auto* action = new QAction(text, this);
    action->setObjectName(objectName);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(handler));
    // A shortcut works only when its action belongs to a widget; being a child of this QObject is
    // not enough. With the window as that widget, the keys work wherever the focus is inside it.
    if (auto* window = qobject_cast<QWidget*>(parent())) {
        window->addAction(action);
    }
    m_commands.push_back({action, otherInput, what});
    return action;
}

void BrowserActions::SetBrowser(BrowserView* browser) {
    m_browser = browser;
}

void BrowserActions::ShowNavState(const NavState& state) {
    m_back->setEnabled(state.canGoBack != 0);
    m_forward->setEnabled(state.canGoForward != 0);
    m_stop->setEnabled(state.isLoading != 0);
}

// PortableText keeps the names the same in every language and on every platform. A trailing plus
// or minus key would be hard to read after the separator, so "Ctrl++" loses its last character and
// becomes "Ctrl+plus", and "Ctrl+-" becomes "Ctrl+minus".
QString BrowserActions::KeyText(const QKeySequence& keys) {
    QString text = keys.toString(QKeySequence::PortableText);
    if (text.endsWith(QStringLiteral("++"))) {
        text.chop(1);
        text += QStringLiteral("plus");
    } else if (text.endsWith(QStringLiteral("+-"))) {
        text.chop(1);
        text += QStringLiteral("minus");
    }
    return text;
}

QString BrowserActions::KeyTableMarkdown() const {
    QString table = QStringLiteral("| keys | what they do |\n|---|---|\n");
    for (const Command& command : m_commands) {
        QStringList inputs;
        for (const QKeySequence& keys : command.action->shortcuts()) {
            inputs << KeyText(keys);
        }
        if (inputs.isEmpty()) {
            continue;  // reached by the toolbar only
        }
        if (!command.otherInput.isEmpty()) {
            inputs << command.otherInput;
        }
        // Both texts go into one arg() call, so a percent sign in the first is not taken for a
        // placeholder. Back gives a row starting "| Alt+Left, the mouse's back button |".
        table +=
            QStringLiteral("| %1 | %2 |\n").arg(inputs.join(QStringLiteral(", ")), command.what);
    }
    return table;
}

}  // namespace qlclient
