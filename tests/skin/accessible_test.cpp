// What screen readers learn of the skinned controls through QAccessible (AT-SPI reads the same
// interfaces): the button's role, name, description, states and press action, the progress bar's
// value; and the focus frame a button that takes the keyboard focus draws.
#include "tests/skin/skin_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QSignalSpy>

#include <functional>

#include "common/skin/skin_accessible.h"
#include "common/skin/skin_progress.h"

namespace {

class AccessibleTest : public SkinTest {
protected:
    // The base fixture is set up first, then the skin's accessibility is installed. This runs
    // before each test, so within one process the install call has to stand being repeated.
    void SetUp() override {
        SkinTest::SetUp();
        InstallSkinAccessibility();
    }
};

TEST_F(AccessibleTest, TheButtonReportsItsNameRoleStatesAndPressAction) {
    struct Case {
        const char* what;
        // Each row changes a new button through this function; the fields after it are what the
        // accessible interface must then report.
        std::function<void(CSkinButton&)> set;
        QAccessible::Role role;
        QString name;
        bool pressed, disabled, checked;
    };
    const Case cases[] = {
        {"text", [](CSkinButton& b) { b.setText(QStringLiteral("下载并安装")); },
         QAccessible::PushButton, QStringLiteral("下载并安装"), false, false, false},
        {"picture with a name",
         [](CSkinButton& b) {
             // Both texts are set to show the order: the accessible name wins over the tooltip.
             // The next row has no name and no text, and there the tooltip becomes the name.
             b.setToolTip(QStringLiteral("提示"));
             b.setAccessibleName(QStringLiteral("后退"));
         },
         QAccessible::PushButton, QStringLiteral("后退"), false, false, false},
        {"picture with a tooltip only",
         [](CSkinButton& b) { b.setToolTip(QStringLiteral("上一项 (Shift+Enter)")); },
         QAccessible::PushButton, QStringLiteral("上一项 (Shift+Enter)"), false, false, false},
        {"pressed",
         [](CSkinButton& b) {
             b.setText(QStringLiteral("a"));
             SetButtonState(b, {.pressed = true});
         },
         QAccessible::PushButton, QStringLiteral("a"), true, false, false},
        {"disabled look",
         [](CSkinButton& b) {
             b.setText(QStringLiteral("绑定"));
             // This flag changes the skin's look without calling setEnabled(false). The button
             // must be reported as disabled all the same, so that a screen reader agrees with the
             // picture.
             b.m_bDisabledLook = true;
         },
         QAccessible::PushButton, QStringLiteral("绑定"), false, true, false},
        {"disabled",
         [](CSkinButton& b) {
             b.setText(QStringLiteral("b"));
             b.setEnabled(false);
         },
         QAccessible::PushButton, QStringLiteral("b"), false, true, false},
        {"checked",
         [](CSkinButton& b) {
             b.setText(QStringLiteral("详细信息"));
             // The order matters: QAbstractButton ignores setChecked() while the button is not
             // checkable. Being checkable is also what turns the expected role from PushButton
             // into CheckBox.
             b.setCheckable(true);
             b.setChecked(true);
         },
         QAccessible::CheckBox, QStringLiteral("详细信息"), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSkinButton button;
        button.resize(40, 20);
        c.set(button);
        // Qt owns the returned interface and drops it with the widget, so the test must not delete
        // it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), c.role);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
        const QAccessible::State state = accessible->state();
        EXPECT_EQ(bool(state.pressed), c.pressed);
        EXPECT_EQ(bool(state.disabled), c.disabled);
        EXPECT_EQ(bool(state.checked), c.checked);
        // The table has no column for checkable, because it goes with the role: true for the
        // CheckBox row and false for the PushButton rows.
        EXPECT_EQ(bool(state.checkable), c.role == QAccessible::CheckBox);
        // Holds for the two disabled rows as well.
        EXPECT_TRUE(state.focusable);
    }

    // A screen reader's press clicks the button; a disabled one does nothing.
    CSkinButton button(QStringLiteral("下载并安装"));
    button.setAccessibleDescription(QStringLiteral("说明"));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("说明"));
    QAccessibleActionInterface* action = accessible->actionInterface();
    ASSERT_NE(action, nullptr);
    // doAction() is given a name, so the test first makes sure that the press action is among
    // those offered.
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
    // The same action interface is used again, so it has to look at the button's present state.
    // The count stays at 1 if the press is ignored.
    button.setEnabled(false);
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(AccessibleTest, TheProgressBarReportsItsValue) {
    CSkinProgressCtrl progress;
    progress.setAccessibleName(QStringLiteral("更新进度"));
    // The range and position give two different readings: the value text is a percentage, 50 of
    // 200 being 25%, while the value interface returns the plain position 50.
    progress.SetRange(0, 200);
    progress.SetPos(50);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&progress);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("更新进度"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("25%"));
    QAccessibleValueInterface* value = accessible->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 200);
    EXPECT_EQ(value->currentValue().toInt(), 50);
    // The interface fetched earlier must follow the control, not keep the number it had when it
    // was queried.
    progress.SetPos(200);
    EXPECT_EQ(value->currentValue().toInt(), 200);
}

TEST_F(AccessibleTest, AButtonWithTheKeyboardFocusShowsIt) {
    CSkinDialog dialog;
    dialog.resize(120, 60);
    // Dialog, button and focus colour are all white and the button has no text. Whatever dark
    // pixels appear on the measured row must then come from the focus frame.
    dialog.m_crBack = QColor(255, 255, 255);
    // The dialog is the button's parent and deletes it, so there is no delete here.
    auto* button = new CSkinButton(QString(), &dialog);
    button->setGeometry(10, 10, 60, 30);
    button->SetLook({.m_bUseImages = false,
                     .m_crText = QColor(0, 0, 0),
                     .m_crBack = QColor(255, 255, 255),
                     .m_crFocus = QColor(255, 255, 255)});
    button->setFocusPolicy(Qt::TabFocus);
    dialog.show();
    // A widget has the keyboard focus only in the active window, so the dialog is shown and
    // activated before setFocus(). Otherwise the hasFocus() check below would fail.
    QApplication::setActiveWindow(&dialog);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    // A dark dotted frame just inside the edge; nothing dark without the focus.
    const auto darkOnFrame = [&] {
        const QImage picture = Render(*button);
        int dark = 0;
        // Scans row 1 from x = 1 to 58 on the 60 pixel wide button, leaving out the outermost
        // pixels. The frame is dotted, so the test asks for more than five dark pixels, not a full
        // line.
        for (int x = 1; x < button->width() - 1; ++x) {
            dark += qGray(picture.pixel(x, 1)) < 100 ? 1 : 0;
        }
        return dark;
    };
    EXPECT_GT(darkOnFrame(), 5);
    // Rendering again with only the focus changed shows that the dark pixels belong to it.
    button->clearFocus();
    EXPECT_EQ(darkOnFrame(), 0);
}

}  // namespace
