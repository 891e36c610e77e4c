/*
 * Checks which image or colour a CSkinButton paints for its state, where its text and icon land,
 * and which events and signals it passes on. Most tests set a state, render the button or its
 * dialog into a QImage and compare single pixels with solid colours. States come from the
 * fixture's SetButtonState or from events sent by hand, so no real mouse is needed. The images and
 * the profile live in the shared Skin() object, which is why the profile is set before a button
 * gets its images and why reference counts are checked there.
 */
#include "tests/skin/skin_fixture.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QSignalSpy>

namespace {

// The colours all differ, so one pixel is enough to tell which state image was drawn or whether
// the dialog shows through.
const QColor kNormal(200, 200, 200);
const QColor kHover(40, 120, 220);
const QColor kPressed(20, 60, 140);
const QColor kFocus(240, 180, 0);
const QColor kDisabled(120, 120, 120);
const QColor kDialogBack(30, 190, 90);

// Taking an rvalue lets callers pass a temporary event. sendEvent() delivers it before returning,
// so the temporary lives long enough; postEvent() would need an event on the heap.
void Send(QWidget* widget, QEvent&& event) {
    QCoreApplication::sendEvent(widget, &event);
}

// buttons is the set still held after the event, as Qt defines it: LeftButton for a press or a
// drag, NoButton for the release.
void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    Send(widget, QMouseEvent(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton,
                             buttons, Qt::NoModifier));
}

class ButtonTest : public SkinTest {
protected:
    // A kind-0 image button with one solid image per state.
    void GiveStateImages(CSkinButton& button, bool pressed = true, bool hover = true,
                         bool focus = true, bool disabled = true) {
        // An image that is switched off is passed as an empty name, which SetImages accepts as
        // "none" and still returns true. A failed ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_TRUE(button.SetImages(Solid("normal", kNormal),
                                     hover ? Solid("hover", kHover) : QString(),
                                     pressed ? Solid("pressed", kPressed) : QString(),
                                     focus ? Solid("focus", kFocus) : QString(),
                                     disabled ? Solid("disabled", kDisabled) : QString(), ""));
        // At 31 x 31 the pixel (15, 15) read by the tests is the exact centre.
        button.resize(31, 31);
    }

    // A dialog with a plain coloured background and one transparent button on it.
    struct OnDialog {
        CSkinDialog dialog;
        // Owned by the dialog as its Qt parent, so it must not be deleted or used after the dialog
        // is gone.
        CSkinButton* button;
    };
    std::unique_ptr<OnDialog> ButtonOnDialog(QRect geometry) {
        // Widgets can be neither copied nor moved, so the pair is made on the heap and handed out
        // by pointer. The button's look also refers to the dialog's memory DC, so the two must
        // stay together.
        auto d = std::make_unique<OnDialog>();
        d->dialog.resize(120, 60);
        d->dialog.m_crBack = kDialogBack;
        d->button = new CSkinButton(&d->dialog);
        d->button->setGeometry(geometry);
        d->button->SetLook({.m_bTransparent = true, .m_hParentDC = d->dialog.GetMemDC()});
        return d;
    }
};

TEST_F(ButtonTest, PushImagePrecedenceIsPressedHoverFocusDisabledNormal) {
    struct Case {
        bool pressed, hover, focus, disabledLook;
        QColor shown;
    };
    // The rows with several flags set prove the order. With all four on, pressed wins; without
    // pressed it is hover, and without hover it is focus. The disabled image shows only when the
    // three others are off.
    const Case cases[] = {
        {false, false, false, false, kNormal}, {false, true, false, false, kHover},
        {true, true, true, true, kPressed},    {false, true, true, true, kHover},
        {false, false, true, true, kFocus},    {false, false, false, true, kDisabled},
        {true, false, false, false, kPressed}, {false, false, true, false, kFocus},
    };
    CSkinButton button;
    GiveStateImages(button);
    for (const Case& c : cases) {
        SetButtonState(button, {.pressed = c.pressed, .hover = c.hover, .focus = c.focus});
        button.m_bDisabledLook = c.disabledLook;
        EXPECT_EQ(Px(Render(button), 15, 15), Rgb(c.shown))
            << c.pressed << c.hover << c.focus << c.disabledLook;
    }
}

TEST_F(ButtonTest, MissingStateImagesFallThroughToTheNextOne) {
    struct Case {
        bool hasPressed, hasHover, hasFocus;
        bool pressed, hover, focus, disabledLook;
        QColor shown;
    };
    // The first three columns say which images exist, the next four which states are on. In the
    // third row all states are on but only the disabled and normal images are loaded, so disabled
    // shows; the fourth row turns that look off and ends at normal.
    const Case cases[] = {
        {false, true, true, true, true, false, false, kHover},
        {false, false, true, true, true, true, false, kFocus},
        {false, false, false, true, true, true, true, kDisabled},
        {false, false, false, true, true, true, false, kNormal},
    };
    for (const Case& c : cases) {
        CSkinButton button;
        GiveStateImages(button, c.hasPressed, c.hasHover, c.hasFocus);
        SetButtonState(button, {.pressed = c.pressed, .hover = c.hover, .focus = c.focus});
        button.m_bDisabledLook = c.disabledLook;
        EXPECT_EQ(Px(Render(button), 15, 15), Rgb(c.shown));
    }
}

TEST_F(ButtonTest, UpdaterHasNoDisabledLook) {
    Skin()->SetProfile(SkinProfile::Updater);
    CSkinButton button;
    GiveStateImages(button);
    // GiveStateImages does pass a disabled image. Under this profile the button must not keep it,
    // and setting the flag afterwards must still paint the normal image.
    EXPECT_EQ(button.m_pImgDisabled, nullptr);
    button.m_bDisabledLook = true;
    EXPECT_EQ(Px(Render(button), 15, 15), Rgb(kNormal));
}

TEST_F(ButtonTest, TracksHoverPressAndFocusFromEvents) {
    CSkinButton button;
    GiveStateImages(button, true, true, true, false);
    const QPoint inside(10, 10);

    // Enter and Leave have to be sent by hand, because sending mouse events straight to a widget
    // does not create them.
    Send(&button, QEnterEvent(QPointF(inside), QPointF(inside), QPointF(inside)));
    EXPECT_TRUE(button.IsHover());
    EXPECT_EQ(Px(Render(button), 15, 15), Rgb(kHover));

    // Pressed and dragged off the button: the pressed look stays until the release.
    Mouse(&button, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    EXPECT_TRUE(button.IsPressed());
    // A plain QAbstractButton turns isDown() off while the drag is outside it. The skin's pressed
    // look has to last until the release, so the two must not be mixed up.
    Mouse(&button, QEvent::MouseMove, QPoint(60, 60), Qt::LeftButton);
    Send(&button, QEvent(QEvent::Leave));
    EXPECT_FALSE(button.IsHover());
    EXPECT_EQ(Px(Render(button), 15, 15), Rgb(kPressed));
    Mouse(&button, QEvent::MouseButtonRelease, QPoint(60, 60), Qt::NoButton);
    EXPECT_FALSE(button.IsPressed());

    // Hover and pressed are both off by now. Focus ranks below them, so its image could not be
    // seen earlier in this test.
    Send(&button, QFocusEvent(QEvent::FocusIn, Qt::TabFocusReason));
    EXPECT_TRUE(button.IsFocus());
    EXPECT_EQ(Px(Render(button), 15, 15), Rgb(kFocus));
    Send(&button, QFocusEvent(QEvent::FocusOut, Qt::TabFocusReason));
    EXPECT_FALSE(button.IsFocus());
    EXPECT_EQ(Px(Render(button), 15, 15), Rgb(kNormal));
}

TEST_F(ButtonTest, ClickStillReachesTheOwner) {
    CSkinButton button;
    GiveStateImages(button);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // Qt emits clicked() for a release inside the button that follows a press. The skin's own
    // mouse tracking must therefore leave both events to the base class's click logic.
    Mouse(&button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    Mouse(&button, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ButtonTest, ColourModeDrawsStateColours) {
    struct Case {
        bool rounded, hover, pressed;
        QColor centre, corner;
    };
    // The three rounded rows take the hover and pressed colours in turn, with pressed winning over
    // hover. The last row draws a square button, whose corner pixel has the fill colour.
    const Case cases[] = {
        {true, false, false, Qt::blue, kDialogBack},
        {true, true, false, Qt::red, kDialogBack},
        {true, true, true, Qt::yellow, kDialogBack},
        {false, false, false, Qt::blue, Qt::blue},
    };
    for (const Case& c : cases) {
        auto d = ButtonOnDialog(QRect(10, 10, 60, 30));
        CSkinButton* b = d->button;
        b->SetLook({.m_bUseImages = false,
                    .m_bTransparent = true,
                    .m_hParentDC = d->dialog.GetMemDC(),
                    .m_crBack = Qt::blue,
                    .m_crHover = Qt::red,
                    .m_crPressed = Qt::yellow,
                    .m_bRounded = c.rounded});
        SetButtonState(*b, {.pressed = c.pressed, .hover = c.hover});
        const QImage shot = Render(d->dialog);
        // The shot is of the dialog, so positions include the button's offset: its centre is (10 +
        // 60 / 2, 10 + 30 / 2) = (40, 25) and its top left pixel is (10, 10).
        EXPECT_EQ(Px(shot, 40, 25), Rgb(c.centre));
        EXPECT_EQ(Px(shot, 40, 10), Rgb(c.centre));  // top edge of the outline
        EXPECT_EQ(Px(shot, 5, 5), Rgb(kDialogBack));
        if (c.rounded) {
            // The 5 x 5 rounded corner lets the dialog's background through.
            const QColor corner = QColor::fromRgb(Px(shot, 10, 10));
            // The limits leave room for some blending at the curve. The dialog's colour has green
            // 190 and blue 90 and passes; the blue fill of the first row, with green 0 and blue
            // 255, would fail both.
            EXPECT_GT(corner.green(), 150) << corner.name().toStdString();
            EXPECT_LT(corner.blue(), 110) << corner.name().toStdString();
        } else {
            EXPECT_EQ(Px(shot, 10, 10), Rgb(c.corner));
        }
    }
}

// Leftmost column holding a text pixel (dark on the light dialog), or -1.
int LeftmostInk(const QImage& shot, const QRect& area) {
    // Columns are the outer loop, so the first dark pixel found is the leftmost one, whatever its
    // row. QRect's right() and bottom() are the last pixels inside, hence the <= in both loops.
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (qGray(shot.pixel(x, y)) < 128) {
                return x;
            }
        }
    }
    return -1;
}

TEST_F(ButtonTest, CheckBoxWithoutImagesPutsTextAt19Pixels) {
    // The button starts at the dialog's left edge, so a column in the shot is also a column of the
    // button. White behind black text gives LeftmostInk its contrast.
    auto plain = ButtonOnDialog(QRect(0, 0, 100, 20));
    plain->dialog.m_crBack = Qt::white;
    Restyle(*plain->button, [](SkinButtonLook& look) {
        look.m_nKind = SKIN_CHECK;
        look.m_crText = Qt::black;
    });
    plain->button->setText("HH");
    const int noBox = LeftmostInk(Render(plain->dialog), QRect(0, 0, 100, 20));

    auto boxed = ButtonOnDialog(QRect(0, 0, 100, 20));
    boxed->dialog.m_crBack = Qt::white;
    Restyle(*boxed->button, [](SkinButtonLook& look) {
        // The second button uses the other check kind, so the comparison at the end also requires
        // both kinds to place their text by the same rule.
        look.m_nKind = SKIN_CHECK2;
        look.m_crText = Qt::black;
    });
    boxed->button->setText("HH");
    QImage box(20, 20, QImage::Format_ARGB32);
    // A transparent box takes up its 20 pixels of width but leaves no ink. A visible one would be
    // found by LeftmostInk before the text.
    box.fill(Qt::transparent);
    boxed->button->SetCheckImages(Save("box", box), "", "", "", "");
    const int withBox = LeftmostInk(Render(boxed->dialog), QRect(0, 0, 100, 20));

    EXPECT_GE(noBox, 19);
    EXPECT_LE(noBox, 21);                 // 15 + 4 plus the glyph's own side bearing
    // Both buttons show the same text, so the gap of 4 and the glyph's bearing cancel out: (20 +
    // 4) - (15 + 4) = 5.
    EXPECT_EQ(withBox - noBox, 20 - 15);  // the box image's width decides
}

TEST_F(ButtonTest, CheckBoxShowsTheImageOfItsCheckAndHoverState) {
    CSkinButton button;
    button.SetLook({.m_nKind = SKIN_CHECK});
    button.setCheckable(true);
    button.resize(60, 20);
    // The order is unchecked, unchecked with hover, checked, checked with hover. Mixing up two of
    // them shows as a wrong colour in the table below.
    ASSERT_TRUE(button.SetCheckImages(
        Solid("u", Qt::red, {15, 15}), Solid("uh", Qt::green, {15, 15}),
        Solid("c", Qt::blue, {15, 15}), Solid("ch", Qt::yellow, {15, 15}), ""));
    struct Case {
        bool checked, hover;
        QColor box;
    };
    for (const Case& c : {Case{false, false, Qt::red}, Case{false, true, Qt::green},
                          Case{true, false, Qt::blue}, Case{true, true, Qt::yellow}}) {
        button.setChecked(c.checked);
        SetButtonState(button, {.hover = c.hover});
        // x = 7 is the middle of the 15 pixel wide box at the left edge, and y = 10 is half the
        // button's height of 20.
        EXPECT_EQ(Px(Render(button), 7, 10), Rgb(c.box));
    }
}

TEST_F(ButtonTest, UnknownKindPaintsOnlyTheParentsBackground) {
    auto d = ButtonOnDialog(QRect(10, 10, 31, 31));
    // The button gets every image, and a text further down, so a kind that drew any of it would
    // change the pixels checked here.
    GiveStateImages(*d->button);
    d->button->move(10, 10);
    Restyle(*d->button, [](SkinButtonLook& look) { look.m_nKind = 6; });
    d->button->setText("text");
    const QImage shot = Render(d->dialog);
    // The button covers 10 to 40 in both directions (10 + 31 - 1 = 40), so the points lie near its
    // top left corner, at its centre and on its last pixel.
    for (QPoint p : {QPoint(12, 12), QPoint(25, 25), QPoint(40, 40)}) {
        EXPECT_EQ(Px(shot, p.x(), p.y()), Rgb(kDialogBack));
    }
}

// Records the close-corner events its children post.
class CloseListener : public QWidget {
public:
    // Control IDs in order of arrival. A list instead of a flag also reveals an event that was
    // posted twice.
    std::vector<int> ids;

protected:
    bool event(QEvent* event) override {
        // The type has to be checked before the cast, as only events of this type are
        // CSkinCloseClickEvent objects. Returning true marks the event as handled; the rest goes
        // on to QWidget.
        if (event->type() == static_cast<QEvent::Type>(WM_SKIN_CLOSE_CLICK)) {
            ids.push_back(static_cast<CSkinCloseClickEvent*>(event)->wParam);
            return true;
        }
        return QWidget::event(event);
    }
};

TEST_F(ButtonTest, CloseCornerPostsToTheParentInTheClientOnly) {
    struct Case {
        SkinProfile profile;
        QPoint at;
        bool posted;
    };
    // The button is 60 wide, and x = 50 counts while 49 does not, so the corner is the last 10
    // columns. In height, y = 4 is inside and y = 10 is already outside. The Updater row repeats a
    // point that hits in the Client.
    const Case cases[] = {
        {SkinProfile::Client, QPoint(55, 4), true},   {SkinProfile::Client, QPoint(50, 4), true},
        {SkinProfile::Client, QPoint(49, 4), false},  {SkinProfile::Client, QPoint(55, 10), false},
        {SkinProfile::Updater, QPoint(55, 4), false},
    };
    for (const Case& c : cases) {
        Skin()->SetProfile(c.profile);
        CloseListener parent;
        auto* button = new CSkinButton(&parent);
        button->setGeometry(0, 0, 60, 30);
        button->SetLook({.m_nKind = SKIN_CLOSABLE});
        // The parent is told which button was hit by this ID, which must come back as the event's
        // wParam.
        button->SetDlgCtrlID(1234);
        QSignalSpy spy(button, &CSkinButton::closeClicked);
        Mouse(button, QEvent::MouseButtonPress, c.at, Qt::LeftButton);
        // The signal arrives during the press, but the event to the parent is only queued. No
        // event loop runs here, so the queue is emptied by hand before ids is read.
        QCoreApplication::sendPostedEvents(&parent);
        EXPECT_EQ(spy.count(), c.posted ? 1 : 0) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(parent.ids, c.posted ? std::vector<int>{1234} : std::vector<int>{});
        // Ends the press before the button is destroyed at the end of the pass.
        Mouse(button, QEvent::MouseButtonRelease, c.at, Qt::NoButton);
    }
}

TEST_F(ButtonTest, SetImagesReportsMissingNamesAndKeepsTheRest) {
    CSkinButton button;
    // One name that cannot be loaded makes the result false, yet the normal image is kept. Callers
    // must not take false to mean that nothing was loaded. An empty name also leaves a null
    // pointer, but is no error.
    EXPECT_FALSE(
        button.SetImages(Solid("n", kNormal), m_dir.filePath("missing.png"), "", "", "", ""));
    EXPECT_NE(button.m_pImgNormal, nullptr);
    EXPECT_EQ(button.m_pImgHover, nullptr);
    EXPECT_EQ(button.m_pImgPressed, nullptr);
}

TEST_F(ButtonTest, DestructionReleasesEveryImage) {
    const QString normal = Solid("n", kNormal);
    const QString icon = Solid("i", kHover, {8, 8});
    // This reference of the test's own keeps the image loaded after both buttons are gone, so the
    // final count must come down to 1, not 0.
    CImageEx* keep = Skin()->GetImage(normal, "");
    {
        CSkinButton a;
        CSkinButton b;
        ASSERT_TRUE(a.SetImages(normal, normal, "", "", "", ""));
        ASSERT_TRUE(b.SetImages(normal, "", "", "", "", ""));
        ASSERT_TRUE(b.SetIconImage(icon, ""));
        // One reference is held by the test, two by a, which uses the same file for normal and
        // hover, and one by b: 1 + 2 + 1 = 4. The count goes by use, not by button.
        EXPECT_EQ(Skin()->GetRefCount(normal), 4);
        EXPECT_EQ(Skin()->GetRefCount(icon), 1);
        // Replacing images gives the old ones back.
        ASSERT_TRUE(a.SetImages(normal, "", "", "", "", ""));
        // Now a uses the file once, so 1 + 1 + 1 = 3. Without releasing the old images the count
        // would have grown to 5.
        EXPECT_EQ(Skin()->GetRefCount(normal), 3);
    }
    EXPECT_EQ(Skin()->GetRefCount(normal), 1);
    EXPECT_EQ(Skin()->GetRefCount(icon), 0);
    // Pairs with the GetImage call at the top.
    Skin()->ReleaseImage(keep);
}

TEST_F(ButtonTest, IconWithoutTextIsCentredInBothLayouts) {
    // With no text there is nothing to stand beside or below, so both layouts must give the same
    // position.
    for (bool beside : {true, false}) {
        CSkinButton button;
        button.resize(41, 31);
        button.SetLook({.m_bUseImages = false, .m_crBack = Qt::white, .m_bIconBesideText = beside});
        ASSERT_TRUE(button.SetIconImage(Solid("icon", Qt::red, {10, 10}), ""));
        const QImage shot = Render(button);
        // left = (41 - 10 + 1) / 2 = 16, top = (31 - 10 + 1) / 2 = 11
        EXPECT_EQ(Px(shot, 16, 11), qRgb(255, 0, 0));
        // The icon is 10 wide and high, so its last pixel is (16 + 9, 11 + 9) = (25, 20). The two
        // white pixels checked next lie just outside, so an icon shifted by one pixel fails.
        EXPECT_EQ(Px(shot, 25, 20), qRgb(255, 0, 0));
        EXPECT_EQ(Px(shot, 15, 11), qRgb(255, 255, 255));
        EXPECT_EQ(Px(shot, 26, 21), qRgb(255, 255, 255));
    }
}

}  // namespace
