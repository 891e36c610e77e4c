// What screen readers learn of the skinned controls (through QAccessible, over AT-SPI on Linux).
//
// A CSkinButton is a push button (a check box when it is checkable) with its name (the accessible
// name, else its text, else its tooltip), its description, and the states the skin tracks itself:
// pressed while the mouse holds it, disabled also when it shows its disabled look, checked,
// focused. Its one action presses it.
// A CSkinProgressCtrl is a progress bar that reports its range and position as values.
#pragma once

#include <QAccessibleWidget>

class CSkinButton;
class CSkinProgressCtrl;

class CSkinButtonAccessible : public QAccessibleWidget {
public:
    explicit CSkinButtonAccessible(CSkinButton* button);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    CSkinButton* Button() const;
};

class CSkinProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CSkinProgressAccessible(CSkinProgressCtrl* progress);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;  // read-only: does nothing
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    CSkinProgressCtrl* Progress() const;
};

// Makes Qt's accessibility use the two classes above. Both programs call it at start
// (PrepareProgramLook); calling it again changes nothing.
void InstallSkinAccessibility();
