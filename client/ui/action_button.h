// A skinned button that stands for an action: the toolbar's buttons of the browser's commands.
#pragma once

class CSkinButton;
class QAction;

namespace qlclient {

// Binds `button` to `action` for as long as both exist: a click triggers the action, and the
// button is enabled exactly when the action is, showing its disabled-look image
// (m_bDisabledLook) while it is not. The look is repainted with the next frame, and only when it
// changes: in a window that holds the browser every repaint recomposes the whole window.
void BindButtonToAction(CSkinButton& button, QAction& action);

}  // namespace qlclient
