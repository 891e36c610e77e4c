/*
 * Checks image loading, plain, partial and nine-grid drawing, off-screen painting and a few small
 * drawing helpers by looking at single pixels. Most tests save a generated picture to a file, load
 * it into a CImageEx, draw it on a sheet of paper colour and compare colours at chosen points. The
 * test colours all differ, so a pixel tells which part of the source reached it or that nothing
 * did. Painters and memory contexts live in inner blocks, because their work must be finished
 * before the target is read.
 */
#include "tests/skin/skin_fixture.h"

#include <QCoreApplication>
#include <QPicture>

namespace {

const QColor kCorner(220, 20, 20);
const QColor kEdge(20, 180, 20);
const QColor kCentre(20, 20, 220);
const QColor kPaper(250, 250, 250);

// 30 x 30 image whose nine-grid parts (insets 10) have their own colours.
QImage NineGridSource() {
    QImage image(30, 30, QImage::Format_ARGB32);
    // The whole image starts in the edge colour; after the corners and the centre are painted
    // over, only the four edge strips still have it.
    image.fill(kEdge);
    QPainter p(&image);
    for (QPoint corner : {QPoint(0, 0), QPoint(20, 0), QPoint(0, 20), QPoint(20, 20)}) {
        p.fillRect(QRect(corner, QSize(10, 10)), kCorner);
    }
    p.fillRect(QRect(10, 10, 10, 10), kCentre);
    return image;
}

QImage Paper(QSize size) {
    QImage target(size, QImage::Format_RGB32);
    target.fill(kPaper);
    return target;
}

using ImageTest = SkinTest;

TEST_F(ImageTest, NineGridWithZeroInsetsEqualsStretchedDraw) {
    CImageEx image;
    ASSERT_TRUE(image.LoadFromFile(Save("grid", NineGridSource())));
    // With no insets the centre piece is the entire image, so both ways must agree. The rectangles
    // cover enlarging, the natural size, and shrinking in one direction while stretching in the
    // other.
    for (const QRect& rect : {QRect(3, 4, 77, 41), QRect(0, 0, 30, 30), QRect(10, 2, 9, 70)}) {
        QImage stretched = Paper(QSize(90, 80));
        QImage nineGrid = Paper(QSize(90, 80));
        {
            QPainter p(&stretched);
            ASSERT_TRUE(image.Draw(&p, rect));
        }
        {
            QPainter p(&nineGrid);
            ASSERT_TRUE(image.DrawNineGrid(&p, rect.x(), rect.y(), rect.width(), rect.height(), 0,
                                           0, 0, 0));
        }
        EXPECT_EQ(stretched, nineGrid)
            << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    }
}

TEST_F(ImageTest, NineGridKeepsCornersAndStretchesEdgesAndCentre) {
    CImageEx image;
    ASSERT_TRUE(image.LoadFromFile(Save("grid", NineGridSource())));
    image.m_rcNineGrid = QMargins(10, 10, 10, 10);
    QImage target = Paper(QSize(120, 70));
    {
        QPainter p(&target);
        // This overload gets no insets and takes them from m_rcNineGrid, set above.
        ASSERT_TRUE(image.DrawNineGrid(&p, QRect(0, 0, 120, 70)));
    }
    struct Probe {
        int x, y;
        QColor color;
    };
    // The centre should cover x 10 to 109 and y 10 to 59. The probe at (20, 20) tells this from a
    // plain stretch, which would bring it source pixel (5, 8), a corner.
    for (const Probe& probe : {Probe{2, 2, kCorner}, Probe{117, 2, kCorner}, Probe{2, 67, kCorner},
                               Probe{117, 67, kCorner}, Probe{60, 3, kEdge}, Probe{3, 35, kEdge},
                               Probe{115, 35, kEdge}, Probe{60, 66, kEdge}, Probe{60, 35, kCentre},
                               Probe{20, 20, kCentre}, Probe{100, 50, kCentre}}) {
        EXPECT_EQ(Px(target, probe.x, probe.y), Rgb(probe.color)) << probe.x << "," << probe.y;
    }
}

TEST_F(ImageTest, NineGridSkipsPiecesWithEmptyRectangles) {
    CImageEx image;
    ASSERT_TRUE(image.LoadFromFile(Save("grid", NineGridSource())));
    // Insets wider than the 16 x 16 destination: edges and centre have no room; only the
    // corners (which overlap) are drawn, never a flipped or negative piece.
    QImage target = Paper(QSize(40, 40));
    {
        QPainter p(&target);
        // The middle would be 16 - 20 = -4 pixels wide and is skipped. The left corners cover 12
        // to 21 and the right ones 18 to 27, so together they fill the whole square.
        ASSERT_TRUE(image.DrawNineGrid(&p, 12, 12, 16, 16, 10, 10, 10, 10));
    }
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool inside = QRect(12, 12, 16, 16).contains(x, y);
            ASSERT_EQ(Px(target, x, y), Rgb(inside ? kCorner : kPaper)) << x << "," << y;
        }
    }
}

TEST_F(ImageTest, PartialDrawStretchesSourceRectangleOntoDestination) {
    CImageEx image;
    ASSERT_TRUE(image.LoadFromFile(Save("grid", NineGridSource())));
    QImage target = Paper(QSize(60, 60));
    {
        QPainter p(&target);
        // The first four numbers are the destination, the last four the source. The probes lie
        // close to the border, where the edge colour would appear if the source rectangle were
        // off.
        ASSERT_TRUE(image.Draw(&p, 0, 0, 60, 60, 10, 10, 10, 10));  // the centre only
    }
    EXPECT_EQ(Px(target, 1, 1), Rgb(kCentre));
    EXPECT_EQ(Px(target, 58, 58), Rgb(kCentre));
}

TEST_F(ImageTest, AlphaBlendsOverWhatTheTargetHolds) {
    QImage half(10, 10, QImage::Format_ARGB32);
    half.fill(QColor(0, 0, 0, 0));
    QPainter(&half).fillRect(QRect(0, 0, 5, 10), QColor(255, 0, 0, 255));
    CImageEx image;
    ASSERT_TRUE(image.LoadFromFile(Save("half", half)));
    QImage target = Paper(QSize(10, 10));
    {
        QPainter p(&target);
        ASSERT_TRUE(image.Draw(&p));
    }
    // Column 2 lies in the opaque half, column 7 in the transparent one, where the paper must
    // remain.
    EXPECT_EQ(Px(target, 2, 5), qRgb(255, 0, 0));
    EXPECT_EQ(Px(target, 7, 5), Rgb(kPaper));
}

TEST_F(ImageTest, LoadingFailuresLeaveNothingLoaded) {
    QFile garbage(m_dir.filePath("garbage.png"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture at all");
    garbage.close();

    CImageEx image;
    // Three different failures hit the same object: undecodable content, a missing file and an
    // unknown resource. None may leave a state behind that blocks the valid load further down.
    EXPECT_FALSE(image.LoadFromFile(garbage.fileName()));
    EXPECT_FALSE(image.LoadFromFile(m_dir.filePath("missing.png")));
    EXPECT_FALSE(image.LoadFromResource("IDPNG_NO_SUCH_IMAGE", "PNG"));
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 0);
    QImage target = Paper(QSize(4, 4));
    QPainter p(&target);
    EXPECT_FALSE(image.Draw(&p));
    EXPECT_FALSE(image.DrawNineGrid(&p, QRect(0, 0, 4, 4)));

    // A loaded image refuses a second load until destroyed.
    ASSERT_TRUE(image.LoadFromFile(Solid("red", Qt::red, QSize(3, 2))));
    EXPECT_FALSE(image.LoadFromFile(Solid("blue", Qt::blue)));
    // Still the width of the red image, so the refused load did not replace what was there.
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_TRUE(image.Destroy());
    EXPECT_FALSE(image.IsValid());
}

// Every image the two programs name, at its size.
TEST_F(ImageTest, ProgramImagesLoadFromResourcesByTypeAndName) {
    struct Entry {
        const char* type;
        const char* name;
        int w, h;
    };
    const Entry entries[] = {
        {"PNG", "IDPNG_TOOLBAR_BACK_NORMAL", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_BACK_HOVER", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_BACK_DISABLE", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_FORWARD_NORMAL", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_FORWARD_HOVER", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_FORWARD_DISABLE", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_SX_NORMAL", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_SX_HOVER", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_STOP_NORMAL", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_STOP_HOVER", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_ENTER_NORMAL", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_ENTER_HOVER", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_ENTER_DISABLE", 31, 31},
        {"PNG", "IDPNG_TOOLBAR_HOME_QL", 96, 31},
        {"PNG", "IDPNG_TOOLBAR_HOME_RV", 96, 31},
        {"PNG", "IDPNG_TOOLBAR_BIND_NOBIND", 86, 31},
        {"PNG", "IDPNG_TOOLBAR_BIND_BINDED", 86, 31},
        {"IMAGE", "MAIN_CLOSE", 37, 31},
        {"IMAGE", "MAIN_CLOSE_DOWN", 37, 32},
        {"ICON", "IDR_MAINFRAME", 256, 256},
        {"ICON", "IDR_MAINFRAME_16", 16, 16},
    };
    for (const Entry& e : entries) {
        // A new object for each entry, since a loaded one refuses another load.
        CImageEx image;
        ASSERT_TRUE(image.LoadFromResource(e.name, e.type)) << e.type << "/" << e.name;
        EXPECT_EQ(image.GetWidth(), e.w) << e.name;
        EXPECT_EQ(image.GetHeight(), e.h) << e.name;
    }
    EXPECT_FALSE(LoadProgramIcon().isNull());
}

TEST_F(ImageTest, MemoryDcComposesOffScreenInTargetCoordinates) {
    QImage target = Paper(QSize(40, 40));
    {
        QPainter paint(&target);
        // Declared after the painter and so destroyed before it: the copy to the target happens at
        // the end of the block, while the painter is still active.
        CMemoryDC dc(&paint, QRect(10, 10, 20, 20));
        EXPECT_TRUE(dc.IsBuffered());
        dc->fillRect(QRect(0, 0, 40, 40), Qt::red);  // only the covered rectangle reaches it
        // Drawn at the target's own coordinates and expected at (26, 26) below, which fails if the
        // buffer's offset of 10 is applied wrongly.
        dc->fillRect(QRect(25, 25, 2, 2), Qt::blue);
        EXPECT_EQ(Px(target, 15, 15), Rgb(kPaper));  // nothing on the target before the copy
    }
    EXPECT_EQ(Px(target, 9, 9), Rgb(kPaper));
    EXPECT_EQ(Px(target, 10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(Px(target, 29, 29), qRgb(255, 0, 0));
    EXPECT_EQ(Px(target, 30, 30), Rgb(kPaper));
    EXPECT_EQ(Px(target, 26, 26), qRgb(0, 0, 255));
}

TEST_F(ImageTest, MemoryDcWithEmptyRectangleCoversTheClipBox) {
    QImage target = Paper(QSize(40, 40));
    {
        QPainter paint(&target);
        paint.setClipRect(QRect(5, 5, 10, 10));
        CMemoryDC dc(&paint);
        // Without a rectangle the clip decides, so the buffer covers 5 to 14 in both directions
        // and the larger red fill is cut to that.
        EXPECT_EQ(dc.GetRect(), QRect(5, 5, 10, 10));
        dc->fillRect(QRect(0, 0, 40, 40), Qt::red);
    }
    EXPECT_EQ(Px(target, 5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(Px(target, 20, 20), Rgb(kPaper));
}

TEST_F(ImageTest, MemoryDcOverARecordingDrawsStraightOntoIt) {
    QPicture picture;
    {
        QPainter paint(&picture);
        {
            CMemoryDC dc(&paint, QRect(0, 0, 8, 8));
            EXPECT_FALSE(dc.IsBuffered());
            // The caller's own painter is handed back, so destroying the context must not end it;
            // the check after the block confirms this.
            EXPECT_EQ(dc.GetPainter(), &paint);
            dc->fillRect(QRect(0, 0, 8, 8), Qt::green);
        }
        EXPECT_TRUE(paint.isActive());  // the target's painter is still usable
    }
    QImage replay = Paper(QSize(8, 8));
    // A recording has no pixels to read, so it is replayed onto an image after its painter has
    // finished.
    QPainter(&replay).drawPicture(0, 0, picture);
    EXPECT_EQ(Px(replay, 4, 4), qRgb(0, 255, 0));
}

TEST_F(ImageTest, RoundRectWithoutFillDrawsOnlyTheOutline) {
    QImage target = Paper(QSize(40, 30));
    {
        QPainter p(&target);
        // A default QColor is invalid and stands for no fill, which is why the middle must keep
        // the paper colour.
        CSkinManager::DrawRoundRect(&p, QRect(0, 0, 40, 30), Qt::blue, QColor());
    }
    EXPECT_EQ(Px(target, 20, 0), qRgb(0, 0, 255));
    EXPECT_EQ(Px(target, 0, 15), qRgb(0, 0, 255));
    EXPECT_EQ(Px(target, 39, 15), qRgb(0, 0, 255));
    EXPECT_EQ(Px(target, 20, 15), Rgb(kPaper));
    EXPECT_NE(Px(target, 0, 0), qRgb(0, 0, 255));  // rounded corner
}

TEST(CenterRectTest, CentresWithTheOddPixelOnTheLeadingSide) {
    struct Case {
        QRect outer;
        int cx, cy;
        QRect expected;
    };
    // The expected offsets equal (outer - inner + 1) / 2 in integer division. For 31 and 16 that
    // is 16 / 2 = 8, leaving 7 on the far side; for 30 and 40 it is -9 / 2 = -4, so 10 becomes 6.
    const Case cases[] = {
        {QRect(0, 0, 100, 50), 20, 10, QRect(40, 20, 20, 10)},
        {QRect(0, 0, 31, 31), 16, 16, QRect(8, 8, 16, 16)},
        {QRect(10, 5, 30, 30), 40, 40, QRect(6, 1, 40, 40)},  // truncates toward zero
        {QRect(3, 4, 11, 10), 4, 3, QRect(7, 8, 4, 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CenterRect(c.outer, c.cx, c.cy), c.expected);
    }
}

TEST(ModuleFolderTest, IsTheFolderOfTheRunningProgram) {
    // Qt can give this path only while an application object exists, so the test program must have
    // created one.
    EXPECT_EQ(GetModuleFolder(), QCoreApplication::applicationDirPath());
}

}  // namespace
