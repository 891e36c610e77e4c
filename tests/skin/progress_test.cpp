/*
 * Checks the progress bar by rendering it to an image and reading pixels, and its stepping by
 * reading the position back. Each drawing test sizes a bar, gives it a range and mostly a
 * position, and then compares exact colours at chosen points. The image tests also follow the
 * manager's holder count for the track image.
 */
#include "tests/skin/skin_fixture.h"

namespace {

// Tests set this colour on the bar themselves, whereas kBar is what the control is expected to use
// without being told.
const QColor kTrack(230, 230, 230);
const QColor kBar(6, 150, 246);

class ProgressTest : public SkinTest {
protected:
    // Number of bar-coloured pixels along the middle row (horizontal) or column (vertical).
    static int Filled(const QImage& shot, bool vertical) {
        int filled = 0;
        const int n = vertical ? shot.height() : shot.width();
        for (int i = 0; i < n; ++i) {
            const QRgb px =
                vertical ? Px(shot, shot.width() / 2, i) : Px(shot, i, shot.height() / 2);
            // Only an exact match counts, so a blended pixel at the edge of the fill would be
            // missed and change the total.
            filled += px == Rgb(kBar) ? 1 : 0;
        }
        return filled;
    }
};

TEST_F(ProgressTest, FillFollowsThePositionWithinTheRange) {
    struct Case {
        QSize size;
        bool vertical;
        int lower, upper, pos;
        int filled;
    };
    // The filled length is size * (pos - lower) / (upper - lower), cut to a whole pixel. For
    // example, 249 * 1 / 100 = 2.49 gives 2, and 200 * (150 - 100) / (200 - 100) gives 100.
    const Case cases[] = {
        {{249, 12}, false, 0, 100, 50, 124},  // 249 * 50 / 100, truncated
        {{249, 12}, false, 0, 100, 0, 0},
        {{249, 12}, false, 0, 100, 100, 249},
        {{249, 12}, false, 0, 100, 1, 2},
        {{249, 12}, false, 0, 100, 150, 249},  // kept inside the range
        {{20, 100}, true, 0, 100, 30, 30},
        {{20, 100}, true, 0, 3, 3, 100},
        {{200, 10}, false, 100, 200, 150, 100},  // lower bound other than 0
        {{249, 12}, false, 0, 0, 0, 0},          // empty range: track only
        {{20, 100}, true, 5, 5, 5, 0},
    };
    for (const Case& c : cases) {
        CSkinProgressCtrl bar;
        bar.resize(c.size);
        bar.m_crBack = kTrack;
        bar.SetVertical(c.vertical);
        // The range goes in before the position, so that the position is judged against this
        // case's bounds.
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.pos);
        const QImage shot = Render(bar);
        EXPECT_EQ(Filled(shot, c.vertical), c.filled)
            << c.lower << ".." << c.upper << " at " << c.pos;
        // Horizontal bars fill from the left, vertical ones from the bottom.
        if (c.filled > 0) {
            const QRgb start = c.vertical ? Px(shot, c.size.width() / 2, c.size.height() - 1)
                                          : Px(shot, 0, c.size.height() / 2);
            EXPECT_EQ(start, Rgb(kBar));
        }
        // A completely filled bar has no track pixel left at its far end, so that case is left
        // out.
        if (c.filled < (c.vertical ? c.size.height() : c.size.width())) {
            const QRgb end = c.vertical ? Px(shot, c.size.width() / 2, 0)
                                        : Px(shot, c.size.width() - 1, c.size.height() / 2);
            EXPECT_EQ(end, Rgb(kTrack));
        }
    }
}

// StepIt returns the position from before the step. Landing exactly on the upper bound is allowed
// (99 to 100); going past it restarts at the lower bound.
TEST_F(ProgressTest, StepItStartsOverPastTheUpperBound) {
    CSkinProgressCtrl bar;
    bar.SetRange(0, 100);
    bar.SetStep(1);
    bar.SetPos(99);
    EXPECT_EQ(bar.StepIt(), 99);
    EXPECT_EQ(bar.GetPos(), 100);
    EXPECT_EQ(bar.StepIt(), 100);
    EXPECT_EQ(bar.GetPos(), 0);
    bar.SetStep(30);
    bar.StepIt();
    bar.StepIt();
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 90);
    // 90 + 30 = 120 is past 100, and the excess of 20 is dropped, not carried over.
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 0);
    // An empty range stays put.
    bar.SetRange(7, 7);
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 7);
}

// A 100 x 10 bar image whose left half is red and right half green.
TEST_F(ProgressTest, BarImageShowsItsLeftPartAndIsNotSqueezed) {
    QImage image(100, 10, QImage::Format_ARGB32);
    image.fill(Qt::green);
    // The temporary painter ends with this statement, so painting is finished before the image is
    // saved.
    QPainter(&image).fillRect(QRect(0, 0, 50, 10), Qt::red);
    CSkinProgressCtrl bar;
    bar.resize(100, 10);
    ASSERT_TRUE(bar.SetImages("", Save("bar", image), ""));
    bar.m_crBack = kTrack;
    bar.SetRange(0, 100);
    bar.SetPos(40);
    QImage shot = Render(bar);
    EXPECT_EQ(Px(shot, 20, 5), qRgb(255, 0, 0));
    // This point tells clipping from scaling: with the whole image squeezed into 40 pixels, x = 38
    // would show column 95, which is green.
    EXPECT_EQ(Px(shot, 38, 5), qRgb(255, 0, 0));
    EXPECT_EQ(Px(shot, 60, 5), Rgb(kTrack));
    bar.SetPos(80);
    shot = Render(bar);
    EXPECT_EQ(Px(shot, 30, 5), qRgb(255, 0, 0));
    EXPECT_EQ(Px(shot, 70, 5), qRgb(0, 255, 0));
    EXPECT_EQ(Px(shot, 90, 5), Rgb(kTrack));
}

TEST_F(ProgressTest, TrackImageAndImageRelease) {
    // Narrower than the 60-pixel bar, so the last 10 columns stay uncovered by the image.
    const QString track = Solid("track", Qt::yellow, {50, 10});
    {
        // The inner block destroys the bar before the last check, so the count falling from 1 to 0
        // shows that the bar gives its image back.
        CSkinProgressCtrl bar;
        bar.resize(60, 10);
        ASSERT_TRUE(bar.SetImages(track, "", ""));
        EXPECT_EQ(Skin()->GetRefCount(track), 1);
        bar.SetRange(0, 10);
        const QImage shot = Render(bar);
        EXPECT_EQ(Px(shot, 10, 5), qRgb(255, 255, 0));  // track image at natural size
        EXPECT_EQ(Px(shot, 55, 5), Rgb(bar.m_crBack));  // the rest keeps the colour painted under
    }
    EXPECT_EQ(Skin()->GetRefCount(track), 0);
}

}  // namespace
