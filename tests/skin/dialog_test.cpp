/*
 * Paints a skinned dialog with width-dependent stripes and checks that transparent child controls
 * copy the matching part of it, then tests initialisation, border hits, dragging and Escape. The
 * dialog draws into the memory image that GetMemDC returns, and controls take their background
 * from that image. Expected colours come from the same function that paints the stripes, so a
 * wrong offset or a stale image shows as a wrong colour. Behaviour that differs between the two
 * programs is reached by switching the profile on the shared skin object.
 */
#include "tests/skin/skin_fixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSignalSpy>

namespace {

// Background that depends on the dialog's width: vertical stripes 10 pixels wide, in one pair
// of colours below 200 pixels of width and another pair from there on.
class StripedDialog : public CSkinDialog {
public:
    using CSkinDialog::CSkinDialog;
    int initCalls = 0;

    // Integer division numbers the stripes: x = 15 gives 1, an odd stripe, and x = 25 gives 2, an
    // even one. Because the width picks the colour pair, pixels left from a narrower size cannot
    // pass once the dialog has grown past 200.
    static QColor StripeAt(int x, int cx) {
        const bool odd = (x / 10) % 2 == 1;
        if (cx < 200) {
            return odd ? QColor(200, 40, 40) : QColor(40, 40, 200);
        }
        return odd ? QColor(20, 160, 160) : QColor(160, 160, 20);
    }

protected:
    bool OnInitDialog() override {
        CSkinDialog::OnInitDialog();
        ++initCalls;
        return true;
    }
    void DrawBackground(QPainter* pDC, int cx, int cy) override {
        for (int x = 0; x < cx; x += 10) {
            CSkinManager::FillRect(pDC, QRect(x, 0, 10, cy), StripeAt(x, cx));
        }
    }
};

using DialogTest = SkinTest;

TEST_F(DialogTest, WithoutOwnBackgroundShowsPlainBackColour) {
    CSkinDialog dialog;
    dialog.resize(50, 40);
    QImage shot = Render(dialog);
    EXPECT_EQ(Px(shot, 0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(Px(shot, 49, 39), qRgb(255, 255, 255));
    dialog.m_crBack = QColor(10, 20, 30);
    shot = Render(dialog);
    EXPECT_EQ(Px(shot, 25, 20), qRgb(10, 20, 30));
}

// An image that is transparent except for a 5 x 5 opaque square in its middle.
QImage Ring() {
    QImage image(31, 31, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(QRect(13, 13, 5, 5), Qt::black);
    return image;
}

// The button rectangle must be in dialog coordinates, since the stripes follow the dialog's x.
// Rows advance by 3, which still meets the opaque square at local row 15; columns are all checked,
// so a shift of one pixel shows at a stripe edge.
void ExpectBackgroundThrough(const QImage& shot, const QRect& button, int cx) {
    for (int y = button.top(); y <= button.bottom(); y += 3) {
        for (int x = button.left(); x <= button.right(); ++x) {
            const QPoint local = QPoint(x, y) - button.topLeft();
            if (QRect(13, 13, 5, 5).contains(local)) {
                ASSERT_EQ(Px(shot, x, y), qRgb(0, 0, 0)) << x << "," << y;
            } else {
                ASSERT_EQ(Px(shot, x, y), Rgb(StripedDialog::StripeAt(x, cx))) << x << "," << y;
            }
        }
    }
}

TEST_F(DialogTest, TransparentButtonShowsTheDialogBackgroundAlsoAfterGrowing) {
    StripedDialog dialog;
    dialog.resize(150, 50);
    auto* button = new CSkinButton(&dialog);
    button->setGeometry(13, 7, 31, 31);  // not aligned with the stripes
    ASSERT_TRUE(button->SetImages(Save("ring", Ring()), "", "", "", "", ""));
    button->SetLook({.m_bTransparent = true, .m_hParentDC = dialog.GetMemDC()});

    ExpectBackgroundThrough(Render(dialog), button->geometry(), 150);

    // Grown: the memory image follows (same object), and a button in the new area copies
    // valid pixels of the new background.
    const QImage* memory = dialog.GetMemDC();
    dialog.resize(320, 60);
    button->move(251, 20);
    const QImage shot = Render(dialog);
    // The button still holds the pointer it was given before the resize, so the image must be
    // resized in place and not replaced by another object.
    EXPECT_EQ(dialog.GetMemDC(), memory);
    EXPECT_EQ(dialog.GetMemDC()->size(), QSize(320, 60));
    ExpectBackgroundThrough(shot, button->geometry(), 320);
}

TEST_F(DialogTest, ButtonInsideAPlainContainerFindsItsDialogsBackground) {
    StripedDialog dialog;
    dialog.resize(150, 60);
    auto* panel = new QWidget(&dialog);
    panel->setGeometry(20, 10, 100, 45);
    auto* button = new CSkinButton(panel);
    button->setGeometry(7, 5, 31, 31);
    ASSERT_TRUE(button->SetImages(Save("ring", Ring()), "", "", "", "", ""));
    button->SetLook({.m_bTransparent = true, .m_hParentDC = dialog.GetMemDC()});
    // The panel starts at (20, 10) and the button at (7, 5) inside it, which makes (27, 15) in the
    // dialog. The button's geometry() is relative to the panel and would give the wrong stripes.
    ExpectBackgroundThrough(Render(dialog), QRect(27, 15, 31, 31), 150);
}

TEST_F(DialogTest, ParentBackgroundIsCopiedOnlyWhenTransparent) {
    StripedDialog dialog;
    dialog.resize(100, 40);
    static_cast<void>(Render(dialog));  // composes the memory image
    // Any skinned control carries the skin attributes; the progress bar shows them openly.
    auto* control = new CSkinProgressCtrl(&dialog);
    control->setGeometry(10, 5, 20, 20);
    control->m_hParentDC = dialog.GetMemDC();

    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        // The inner block ends this painter before the pixels are read and before another painter
        // opens on the same image.
        QPainter p(&target);
        control->DrawParentBackground(control, &p);  // m_bTransparent is false
    }
    EXPECT_EQ(Px(target, 5, 5), qRgb(255, 255, 255));

    control->m_bTransparent = true;
    {
        QPainter p(&target);
        control->DrawParentBackground(control, &p);
        // A null control must leave the pixels from the call before it as they are.
        control->DrawParentBackground(nullptr, &p);
    }
    // The control starts at x = 10, so local x 5 is dialog x 15 in stripe 1, and local x 15 is
    // dialog x 25 in stripe 2.
    EXPECT_EQ(Px(target, 5, 5), Rgb(StripedDialog::StripeAt(15, 100)));
    EXPECT_EQ(Px(target, 5 + 10, 5), Rgb(StripedDialog::StripeAt(25, 100)));
}

TEST_F(DialogTest, InitialisationRunsOnceBeforeTheFirstShow) {
    StripedDialog dialog;
    dialog.resize(100, 40);
    EXPECT_EQ(dialog.initCalls, 0);
    dialog.show();
    EXPECT_EQ(dialog.initCalls, 1);
    dialog.hide();
    dialog.show();
    // Neither a second show nor a direct call may run the initialisation again.
    dialog.InitDialog();
    EXPECT_EQ(dialog.initCalls, 1);
    EXPECT_TRUE(dialog.IsInitialized());
}

// A client dialog gives no hit at (2, 50) but a corner at (2, 2), so corner zones must reach
// further in than the plain edges do.
TEST_F(DialogTest, BorderHitTestingOfAResizableDialog) {
    struct Case {
        SkinProfile profile;
        bool resizable;
        QPoint at;  // relative to the dialog's top-left corner; the dialog is 200 x 100
        int hit;
    };
    const Case cases[] = {
        {SkinProfile::Updater, true, {2, 50}, CSkinDialog::HTLEFT},
        {SkinProfile::Updater, true, {5, 5}, CSkinDialog::HTTOPLEFT},
        {SkinProfile::Updater, true, {198, 50}, CSkinDialog::HTRIGHT},
        {SkinProfile::Updater, true, {100, 1}, CSkinDialog::HTTOP},
        {SkinProfile::Updater, true, {100, 99}, CSkinDialog::HTBOTTOM},
        {SkinProfile::Updater, true, {195, 4}, CSkinDialog::HTTOPRIGHT},
        {SkinProfile::Updater, true, {2, 97}, CSkinDialog::HTBOTTOMLEFT},
        {SkinProfile::Updater, true, {199, 99}, CSkinDialog::HTBOTTOMRIGHT},
        {SkinProfile::Updater, true, {100, 50}, CSkinDialog::HTNOWHERE},
        {SkinProfile::Updater, false, {2, 50}, CSkinDialog::HTNOWHERE},
        {SkinProfile::Client, true, {1, 50}, CSkinDialog::HTLEFT},
        {SkinProfile::Client, true, {2, 50}, CSkinDialog::HTNOWHERE},
        {SkinProfile::Client, true, {2, 2}, CSkinDialog::HTTOPLEFT},
    };
    for (const Case& c : cases) {
        Skin()->SetProfile(c.profile);
        CSkinDialog dialog;
        dialog.resize(200, 100);
        dialog.m_bResizable = c.resizable;
        EXPECT_EQ(dialog.HitTestBorder(dialog.mapToGlobal(c.at)), c.hit)
            << c.at.x() << "," << c.at.y() << " border " << Skin()->BorderWidth();
    }
}

TEST_F(DialogTest, PressOnTheClientAreaDragsTheWindowWhenAsked) {
    for (bool movable : {true, false}) {
        CSkinDialog dialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
        dialog.m_bMoveByClientArea = movable;
        dialog.setGeometry(100, 100, 200, 120);
        dialog.show();
        const QPoint start = dialog.pos();
        // The grip is fixed in screen coordinates before the drag, so it stays valid while the
        // window moves away beneath it.
        const QPoint grip = dialog.mapToGlobal(QPoint(50, 60));
        SendMouse(&dialog, QEvent::MouseButtonPress, grip, Qt::LeftButton);
        SendMouse(&dialog, QEvent::MouseMove, grip + QPoint(30, 20), Qt::LeftButton);
        SendMouse(&dialog, QEvent::MouseButtonRelease, grip + QPoint(30, 20), Qt::NoButton);
        EXPECT_EQ(dialog.pos(), movable ? start + QPoint(30, 20) : start);
    }
}

TEST_F(DialogTest, EscapeIsSwallowedInTheUpdaterOnly) {
    struct Case {
        SkinProfile profile;
        bool overrideToPass;
        bool rejected;
    };
    for (const Case& c :
         {Case{SkinProfile::Updater, false, false}, Case{SkinProfile::Updater, true, true},
          Case{SkinProfile::Client, false, true}}) {
        Skin()->SetProfile(c.profile);
        CSkinDialog dialog;
        // Set only on request, so that the other cases test the value the profile itself leads to.
        if (c.overrideToPass) {
            dialog.m_bSwallowEscape = false;
        }
        dialog.show();
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the signal count and the visibility can
        // be checked at once.
        QCoreApplication::sendEvent(&dialog, &escape);
        EXPECT_EQ(rejected.count(), c.rejected ? 1 : 0);
        EXPECT_EQ(dialog.isVisible(), !c.rejected);
    }
}

}  // namespace
