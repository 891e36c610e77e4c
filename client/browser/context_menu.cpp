#include "client/ui/context_menu.h"

#include "client/browser/browser_view.h"

#include <QMenu>
#include <QWebEngineContextMenuRequest>

QMenu* CreateContextMenu(CBrowserView& browser, const QWebEngineContextMenuRequest& request) {
    if (request.isContentEditable()) {
        return browser.createStandardContextMenu();
    }
    CBrowserPage* page = browser.Page();
    auto* menu = new QMenu(&browser);
    if (!request.selectedText().isEmpty()) {
        menu->addAction(QStringLiteral("复制"), page,
                        [page] { page->triggerAction(QWebEnginePage::Copy); });
        return menu;
    }
    QAction* back = menu->addAction(QStringLiteral("后退"), page,
                                    [page] { page->triggerAction(QWebEnginePage::Back); });
    back->setEnabled(browser.CanGoBack());
    QAction* forward = menu->addAction(QStringLiteral("前进"), page,
                                       [page] { page->triggerAction(QWebEnginePage::Forward); });
    forward->setEnabled(browser.CanGoForward());
    menu->addSeparator();
    menu->addAction(QStringLiteral("打印"), &browser, &CBrowserView::Print);
    menu->addAction(QStringLiteral("查看源"), page,
                    [page] { page->triggerAction(QWebEnginePage::ViewSource); });
    return menu;
}
