// The browser's context menu, in Chinese.
//
// A right click on an editable field gets the browser's own menu; on a selection "复制"; anywhere
// else "后退", "前进" (each enabled as the history allows), a separator, "打印" and "查看源".
// The items act on the browser the menu was made for.
#pragma once

class CBrowserView;
class QMenu;
class QWebEngineContextMenuRequest;

// A new menu for `request` on `browser`, a child of the browser (the caller shows it).
QMenu* CreateContextMenu(CBrowserView& browser, const QWebEngineContextMenuRequest& request);
