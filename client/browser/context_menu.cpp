/*
 * Chooses a menu by testing the request for an editable field first, then for selected text; the
 * items only forward, either to a QAction the caller supplied or to a web action on the page.
 */
#include "client/browser/context_menu.h"

#include <QCoreApplication>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace qlclient {

namespace {

// An item labelled `label` that triggers `action` and is enabled as the action is when the menu
// opens (disabled when the action is gone).
void AddItemFor(QMenu& menu, const QString& label, QAction* action) {
    QAction* item = menu.addAction(label);
    item->setEnabled(action != nullptr && action->isEnabled());
    // A null action keeps its label in the menu, greyed out; otherwise Qt drops the connection if
    // the action is destroyed while the menu is open.
    if (action != nullptr) {
        QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    }
}

}  // namespace

QMenu* CreateContextMenu(QWebEngineView& view, const QWebEngineContextMenuRequest& request,
                         const ContextMenuActions& actions) {
    // Must precede the selection test: marked text in an input field would otherwise get a menu
    // with nothing but copy.
    if (request.isContentEditable()) {
        return view.createStandardContextMenu();
    }
    QWebEnginePage* page = view.page();
    auto* menu = new QMenu(&view);
    if (!request.selectedText().isEmpty()) {
        // With the page as context object, the connection ends when the page does, so the lambda
        // never runs on a dangling pointer.
        menu->addAction(QCoreApplication::translate("ContextMenu", "复制"), page,
                        [page] { page->triggerAction(QWebEnginePage::Copy); });
        return menu;
    }
    AddItemFor(*menu, QCoreApplication::translate("ContextMenu", "后退"), actions.back);
    AddItemFor(*menu, QCoreApplication::translate("ContextMenu", "前进"), actions.forward);
    menu->addSeparator();
    AddItemFor(*menu, QCoreApplication::translate("ContextMenu", "打印"), actions.print);
    menu->addAction(QCoreApplication::translate("ContextMenu", "查看源"), page,
                    [page] { page->triggerAction(QWebEnginePage::ViewSource); });
    return menu;
}

}  // namespace qlclient
