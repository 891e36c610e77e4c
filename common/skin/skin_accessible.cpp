/*
 * Builds the accessibility objects Qt asks for when a screen reader looks at a skinned button or
 * progress bar. InstallSkinAccessibility registers a factory; Qt then hands it a class name and an
 * object and gets back an adapter or nullptr. The adapters keep no copy of the widget's state:
 * each query reads the live control, so answers follow its current check state, look and position.
 * Requests they don't handle go on to QAccessibleWidget.
 */
#include "common/skin/skin_accessible.h"

#include "common/skin/skin_button.h"
#include "common/skin/skin_progress.h"

#include <QAccessible>
#include <QRegularExpression>

namespace {

// Qt tries the object's own class name first and then those of its base classes, so a subclass of
// either control gets the same adapter. The casts hold because the name comes from the object's
// own meta-object chain.
QAccessibleInterface* SkinAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("CSkinButton")) {
        return new CSkinButtonAccessible(static_cast<CSkinButton*>(object));
    }
    if (className == QLatin1String("CSkinProgressCtrl")) {
        return new CSkinProgressAccessible(static_cast<CSkinProgressCtrl*>(object));
    }
    // nullptr tells Qt to go on with its other factories and the next base class.
    return nullptr;
}

// A text without the mnemonic marks ("&") of a button's label.
QString WithoutMnemonic(QString text) {
    // Drops each "&" that no other "&" follows: "&Save" becomes "Save", and "A&&B" is already
    // "A&B" here. The replacement below matters for longer runs: "&&&File" becomes "&&File" and
    // then "&File".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

}  // namespace

// --- CSkinButtonAccessible ----------------------------------------------------------------------

CSkinButtonAccessible::CSkinButtonAccessible(CSkinButton* button)
    : QAccessibleWidget(button, QAccessible::PushButton) {}

QAccessible::Role CSkinButtonAccessible::role() const {
    // A button that stays pressed (the failure dialog's "详细信息") reads as a check box.
    return Button()->isCheckable() ? QAccessible::CheckBox : QAccessible::PushButton;
}

// The cast holds because the constructor takes nothing but a CSkinButton.
CSkinButton* CSkinButtonAccessible::Button() const {
    return static_cast<CSkinButton*>(widget());
}

QString CSkinButtonAccessible::text(QAccessible::Text kind) const {
    const CSkinButton* button = Button();
    switch (kind) {
        case QAccessible::Name:
            if (!button->accessibleName().isEmpty()) {
                return button->accessibleName();
            }
            if (!button->text().isEmpty()) {
                // Only the label is stripped; an accessible name or tooltip is passed on as
                // written.
                return WithoutMnemonic(button->text());
            }
            return button->toolTip();
        case QAccessible::Description:
            return button->accessibleDescription();
        default:
            return QAccessibleWidget::text(kind);
    }
}

QAccessible::State CSkinButtonAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    const CSkinButton* button = Button();
    // IsPressed follows the mouse; isDown also covers a press Qt handles itself, such as the space
    // bar.
    state.pressed = button->IsPressed() || button->isDown();
    // The disabled look (the bind button of a bound computer, a history button without history)
    // says the button does nothing now.
    if (button->m_bDisabledLook) {
        state.disabled = true;
    }
    if (button->isCheckable()) {
        state.checkable = true;
        state.checked = button->isChecked();
    }
    return state;
}

QStringList CSkinButtonAccessible::actionNames() const {
    QStringList names;
    if (Button()->isEnabled()) {
        names << (Button()->isCheckable() ? toggleAction() : pressAction());
    }
    // The base adds its own action, setting the focus, for widgets that accept it.
    return names + QAccessibleWidget::actionNames();
}

void CSkinButtonAccessible::doAction(const QString& actionName) {
    if (!Button()->isEnabled()) {
        return;
    }
    if (actionName == pressAction() || actionName == toggleAction()) {
        // click() takes Qt's usual route, so a checkable button toggles and the clicked signal
        // goes out as for a user's click.
        Button()->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList CSkinButtonAccessible::keyBindingsForAction(const QString& actionName) const {
    if (actionName == pressAction() && !Button()->shortcut().isEmpty()) {
        return {Button()->shortcut().toString(QKeySequence::NativeText)};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

// --- CSkinProgressAccessible --------------------------------------------------------------------

CSkinProgressAccessible::CSkinProgressAccessible(CSkinProgressCtrl* progress)
    : QAccessibleWidget(progress, QAccessible::ProgressBar) {}

CSkinProgressCtrl* CSkinProgressAccessible::Progress() const {
    return static_cast<CSkinProgressCtrl*>(widget());
}

void* CSkinProgressAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ValueInterface) {
        // The value interface is the second base class, so its address differs from this. Without
        // the cast the void* would point at the wrong part of the object.
        return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString CSkinProgressAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Value) {
        const int lower = Progress()->GetLower();
        const int span = Progress()->GetUpper() - lower;
        // Multiplying before dividing keeps the integer result useful: range 50 to 250 at position
        // 100 gives 50 * 100 / 200 = 25. An empty or reversed range reads as 0 instead of dividing
        // by zero.
        const int percent = span > 0 ? (Progress()->GetPos() - lower) * 100 / span : 0;
        return QStringLiteral("%1%").arg(percent);
    }
    return QAccessibleWidget::text(kind);
}

// Values are in the control's own units, between GetLower and GetUpper; only the text form is a
// percentage.
QVariant CSkinProgressAccessible::currentValue() const {
    return Progress()->GetPos();
}

void CSkinProgressAccessible::setCurrentValue(const QVariant& /*value*/) {}

QVariant CSkinProgressAccessible::maximumValue() const {
    return Progress()->GetUpper();
}

QVariant CSkinProgressAccessible::minimumValue() const {
    return Progress()->GetLower();
}

QVariant CSkinProgressAccessible::minimumStepSize() const {
    return 1;
}

void InstallSkinAccessibility() {
    // Qt keeps a list of factories; ours goes in once.
    static const bool installed = [] {
        // Runs while the static is being initialised, which C++ does once even if several threads
        // arrive together.
        QAccessible::installFactory(SkinAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
