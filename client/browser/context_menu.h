// The browser's context menu, in Chinese.
//
// A right click on an editable field gets the browser's own menu; on a selection "复制"; anywhere
// else "后退", "前进", a separator, "打印" and "查看源". "后退", "前进" and "打印" trigger the
// actions they are given (for the window's browser its commands, for a popup its page's own back
// and forward and its printing) and are enabled as those are; the rest act on the view's page.
#pragma once

#include <QAction>
#include <QPointer>

class QMenu;
class QWebEngineContextMenuRequest;
class QWebEngineView;

namespace qlclient {

// What the menu's "后退", "前进" and "打印" trigger.
struct ContextMenuActions {
    QPointer<QAction> back;
    QPointer<QAction> forward;
    QPointer<QAction> print;
};

// A new menu for `request` on `view`, a child of the view (the caller shows it).
QMenu* CreateContextMenu(QWebEngineView& view, const QWebEngineContextMenuRequest& request,
                         const ContextMenuActions& actions);

}  // namespace qlclient
