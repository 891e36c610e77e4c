/*
 * Ties a button to an action both ways: clicks trigger the action, and its changed signal brings
 * the enabled state back.
 */
#include "client/ui/action_button.h"

#include "common/skin/skin_button.h"

#include <QAction>

namespace qlclient {

void BindButtonToAction(CSkinButton& button, QAction& action) {
    QObject::connect(&button, &QPushButton::clicked, &action, &QAction::trigger);
    const auto follow = [&button, &action] {
        const bool enabled = action.isEnabled();
        if (button.m_bDisabledLook != !enabled) {
            button.m_bDisabledLook = !enabled;
            button.update();
        }
        button.setEnabled(enabled);
    };
    // Called once directly, since changed reports only later changes.
    follow();
    QObject::connect(&action, &QAction::changed, &button, follow);
}

}  // namespace qlclient
