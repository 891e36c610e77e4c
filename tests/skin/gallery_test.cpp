// Writes one picture per control kind and state into <build>/skin-gallery/, plus a sheet of
// all of them enlarged, for looking at the toolkit with the programs' own images.
#include "tests/skin/skin_fixture.h"

#include "common/portal/portal.h"

#include <QDir>
#include <QLineEdit>

namespace {

// Shared by the toolbar and the board, so that their pictures have the same flat background.
const QColor kToolbarBack(239, 239, 239);

// Each test renders its widgets through Shot, which saves a picture and remembers it; the teardown
// then joins the remembered ones into a sheet. GoogleTest builds a new fixture object per test, so
// a sheet holds the pictures of one test only.
class Gallery : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        m_out = QDir(QStringLiteral(QL_BINARY_DIR "/skin-gallery"));
        // A failure here makes GoogleTest skip the test body but still run TearDown, which then
        // finds no pictures and writes no sheet.
        ASSERT_TRUE(m_out.mkpath("."));
    }

    void TearDown() override {
        WriteSheet();
        SkinTest::TearDown();
    }

    // The assertion returns from this method alone: a picture that cannot be saved is left off the
    // sheet, and the test goes on to its next one.
    void Shot(const QString& name, QWidget& widget) {
        const QImage image = Render(widget);
        ASSERT_TRUE(image.save(m_out.filePath(name + ".png"), "PNG"));
        m_shots.emplace_back(name, image);
    }

    // All pictures of the test, enlarged twice, on one sheet.
    void WriteSheet() {
        if (m_shots.empty()) {
            return;
        }
        // The first loop only measures, because the sheet must have its final size before anything
        // is drawn. A 180 x 44 picture needs 20 + 360 + 240 = 620 pixels of width, the 240 being
        // room for its name, and adds 88 + 10 = 98 to the height.
        const int pad = 10;
        int width = 0;
        int height = pad;
        for (const auto& [name, image] : m_shots) {
            width = std::max(width, pad * 2 + image.width() * 2 + 240);
            height += image.height() * 2 + pad;
        }
        QImage sheet(width, height, QImage::Format_RGB32);
        sheet.fill(QColor(250, 250, 250));
        QPainter p(&sheet);
        p.setFont(CSkinManager::MakeFont(12));
        int y = pad;
        for (const auto& [name, image] : m_shots) {
            // The target rectangle is twice the picture's size, and without a smoothing hint the
            // painter repeats pixels instead of blending them, so single pixels stay visible.
            p.drawImage(QRect(pad, y, image.width() * 2, image.height() * 2), image);
            p.setPen(Qt::black);
            // The y passed to drawText is the baseline, so the name needs 14 pixels of offset to
            // sit beside the top of its picture.
            p.drawText(pad * 2 + image.width() * 2, y + 14, name);
            y += image.height() * 2 + pad;
        }
        // The teardown still counts as part of the running test, so the test info is available and
        // gives every test its own sheet name.
        const QString sheetName =
            QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        sheet.save(m_out.filePath("sheet_" + sheetName + ".png"), "PNG");
    }

    QDir m_out;
    std::vector<std::pair<QString, QImage>> m_shots;
};

// The client's toolbar strip: a skinned dialog with eight image buttons and the address box.
class ToolbarMock : public CSkinDialog {
public:
    explicit ToolbarMock(int width) : CSkinDialog(nullptr, Qt::Widget) {
        resize(width, 50);
        const int y = 10;
        // The slot is the address of a member pointer, which lets one loop create a button and
        // store it in the member that the tests use later.
        struct Spec {
            CSkinButton** slot;
            QString normal, hover, disabled;
            int x, w;
        };
        // Stop and refresh share x = 90, so only one of them may be visible at a time. The last
        // two follow the right edge: at a width of 1000, enter starts at 840 and bind covers 890
        // to 975.
        const Spec specs[] = {
            {&back, "IDPNG_TOOLBAR_BACK_NORMAL", "IDPNG_TOOLBAR_BACK_HOVER",
             "IDPNG_TOOLBAR_BACK_DISABLE", 10, 31},
            {&forward, "IDPNG_TOOLBAR_FORWARD_NORMAL", "IDPNG_TOOLBAR_FORWARD_HOVER",
             "IDPNG_TOOLBAR_FORWARD_DISABLE", 50, 31},
            {&refresh, "IDPNG_TOOLBAR_SX_NORMAL", "IDPNG_TOOLBAR_SX_HOVER", "", 90, 31},
            {&stop, "IDPNG_TOOLBAR_STOP_NORMAL", "IDPNG_TOOLBAR_STOP_HOVER", "", 90, 31},
            {&homeQl, "IDPNG_TOOLBAR_HOME_QL", "IDPNG_TOOLBAR_HOME_QL", "", 130, 96},
            {&homeRv, "IDPNG_TOOLBAR_HOME_RV", "IDPNG_TOOLBAR_HOME_RV", "", 235, 96},
            {&enter, "IDPNG_TOOLBAR_ENTER_NORMAL", "IDPNG_TOOLBAR_ENTER_HOVER",
             "IDPNG_TOOLBAR_ENTER_DISABLE", width - 160, 31},
            {&bind, "IDPNG_TOOLBAR_BIND_NOBIND", "", "IDPNG_TOOLBAR_BIND_BINDED", width - 110, 86},
        };
        for (const Spec& s : specs) {
            auto* button = new CSkinButton(this);
            // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load is
            // recorded here and the building goes on.
            EXPECT_TRUE(button->SetImages(s.normal, s.hover, "", "", s.disabled, "PNG"));
            button->SetLook({.m_bTransparent = true, .m_hParentDC = GetMemDC()});
            button->setGeometry(s.x, y, s.w, 31);
            *s.slot = button;
        }
        refresh->hide();
        address = new QLineEdit(this);
        // The box ends 170 pixels before the right edge, which keeps a gap of 10 to the enter
        // button: at a width of 1000 it runs from 340 up to 830, and enter starts at 840.
        address->setGeometry(340, y, width - 510, 31);
        CSkinManager* skin = CSkinManager::GetInstance();
        // The skin manager is shared, so a font is added only when it has none. This makes index 0
        // valid and keeps a second toolbar from adding another font.
        if (skin->m_fonts.empty()) {
            skin->AddFont(20);
        }
        address->setFont(skin->GetFont(0));
        address->setText(QString::fromStdString(
            portal::PageUrl(portal::PrimaryWwwHost(), "/listagentinfo.html")));
        // Setting the text leaves the cursor at its end, and a long address would then be
        // scrolled. Moving the cursor back shows the start.
        address->setCursorPosition(0);
    }

    // Each of these is filled by the loop in the constructor. The buttons are children of the
    // dialog, which deletes them.
    CSkinButton *back, *forward, *refresh, *stop, *homeQl, *homeRv, *enter, *bind;
    QLineEdit* address;

protected:
    void DrawBackground(QPainter* pDC, int cx, int cy) override {
        CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), kToolbarBack);
    }
};

TEST_F(Gallery, ClientToolbar) {
    ToolbarMock bar(1000);
    Shot("toolbar_start", bar);

    SetButtonState(*bar.back, {.hover = true});
    Shot("toolbar_back_hover", bar);
    // States stay on the button until they are changed, so each hover is taken back before the
    // next picture.
    SetButtonState(*bar.back, {});

    bar.back->m_bDisabledLook = true;
    bar.forward->m_bDisabledLook = true;
    // Stop must go when refresh appears, as both occupy the same place.
    bar.stop->hide();
    bar.refresh->show();
    // The bound picture was loaded as the disabled image of this button, so the disabled look is
    // what brings it up.
    bar.bind->m_bDisabledLook = true;
    bar.bind->setEnabled(false);
    Shot("toolbar_idle_bound", bar);

    SetButtonState(*bar.refresh, {.hover = true});
    SetButtonState(*bar.homeRv, {.hover = true});
    Shot("toolbar_refresh_hover", bar);
    SetButtonState(*bar.refresh, {});
    SetButtonState(*bar.homeRv, {});

    SetButtonState(*bar.enter, {.hover = true});
    Shot("toolbar_enter_hover", bar);

    // At 800 the address box shrinks to 290 pixels, while the buttons on the right keep their
    // distance from the edge.
    ToolbarMock narrow(800);
    Shot("toolbar_800", narrow);
}

// The updater's window look: accent frame, caption, close button and colour buttons.
class UpdaterMock : public CSkinDialog {
public:
    UpdaterMock(QSize size, const QString& caption)
        : CSkinDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_caption(caption) {
        resize(size);
        close = new CSkinButton(this);
        EXPECT_TRUE(
            close->SetImages("MAIN_CLOSE", "MAIN_CLOSE_DOWN", "MAIN_CLOSE_DOWN", "", "", "IMAGE"));
        close->setGeometry(width() - 30, 0, 30, 30);
    }
    // This member hides QWidget::close, so the name on an UpdaterMock means the button and cannot
    // be called to close the window.
    CSkinButton* close;

protected:
    void DrawBackground(QPainter* pDC, int cx, int cy) override {
        // The accent colour goes over the whole window first, and the body then covers all but the
        // frame. At 500 x 461 the body is 496 x 429 from (2, 30), leaving a caption strip of 30
        // pixels on top and 2 pixels on the other sides. The caption must come last to stay
        // visible.
        CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), m_crAccent);
        CSkinManager::FillRect(pDC, QRect(2, 30, cx - 4, cy - 32), m_crBack);
        pDC->drawText(QRect(8, 0, cx - 8, 30), Qt::AlignVCenter | Qt::TextSingleLine, m_caption);
    }

private:
    QString m_caption;
};

// A colour-mode button on `background` whose look `look` completes.
CSkinButton* ColourButton(QWidget* parent, const QImage* background, const QString& text,
                          QRect geometry, SkinButtonLook look) {
    auto* button = new CSkinButton(text, parent);
    // The look is a copy, so these three fields override whatever the caller passed, and callers
    // need to name only the font and the colours that differ.
    look.m_bUseImages = false;
    look.m_bTransparent = true;
    look.m_hParentDC = background;
    button->SetLook(look);
    button->setGeometry(geometry);
    return button;
}

TEST_F(Gallery, UpdaterWindows) {
    Skin()->SetProfile(SkinProfile::Updater);
    // Remembers where the new fonts will start: the bold one gets this index and the next one
    // index + 1, whatever was added earlier.
    const std::size_t fonts = Skin()->m_fonts.size();
    Skin()->AddFont(16, true);
    Skin()->AddFont(12, false, true);

    UpdaterMock update(QSize(500, 461), QStringLiteral("Qalmex 在线更新"));
    const QColor blue(0, 128, 255);
    ColourButton(&update, update.GetMemDC(), QStringLiteral("立即更新"), QRect(150, 390, 120, 38),
                 {.m_hFont = Skin()->GetFont(fonts),
                  .m_crText = QColor(255, 255, 255),
                  .m_crBack = blue,
                  .m_crHover = blue,
                  .m_crPressed = blue,
                  .m_crFocus = blue});
    CSkinButton* later = ColourButton(&update, update.GetMemDC(), QStringLiteral("以后再说"),
                                      QRect(290, 390, 90, 38),
                                      {.m_crText = QColor(166, 166, 166),
                                       .m_crBack = update.m_crBack,
                                       .m_crHover = QColor(228, 228, 228),
                                       .m_crPressed = update.m_crBack,
                                       .m_crFocus = update.m_crBack});
    Shot("updater_update", update);
    // Both hovers go into one picture, since the two buttons are independent of each other.
    SetButtonState(*update.close, {.hover = true});
    SetButtonState(*later, {.hover = true});
    Shot("updater_update_close_and_later_hover", update);

    UpdaterMock failed(QSize(374, 170), QStringLiteral("Qalmex 更新程序"));
    CSkinButton* link =
        ColourButton(&failed, failed.GetMemDC(), QString::fromStdString(portal::PrimarySiteRoot()),
                     QRect(85, 123, 204, 26),
                     {.m_hFont = Skin()->GetFont(fonts + 1),
                      .m_crText = QColor(0, 0, 255),
                      .m_crBack = failed.m_crBack,
                      .m_crHover = QColor(229, 243, 255),
                      .m_crPressed = failed.m_crBack,
                      .m_crFocus = failed.m_crBack});
    Shot("updater_failed", failed);
    SetButtonState(*link, {.hover = true});
    // Only the rounding changes; the hover set just before stays, so the picture shows the two
    // together.
    Restyle(*link, [](SkinButtonLook& look) { look.m_bRounded = true; });
    Shot("updater_failed_link_hover_rounded", failed);
    // Drops the two fonts again, because the manager outlives this test. The toolbar adds its own
    // font only when the list is empty and would otherwise take the bold one at index 0.
    Skin()->m_fonts.resize(fonts);
}

// Small images made here for the kinds the programs do not use.
QImage Box(bool checked, bool hot) {
    QImage image(15, 15, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(hot ? QColor(0, 120, 215) : QColor(120, 120, 120), 1));
    p.setBrush(checked ? QColor(0, 120, 215) : QColor(255, 255, 255));
    // The half-pixel offset centres the thin pen on whole pixels: the outline fills columns 0 and
    // 14 of the 15 and is not smeared over two.
    p.drawRoundedRect(QRectF(0.5, 0.5, 14, 14), 2, 2);
    if (checked) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3.5, 7.5), QPointF(6.5, 10.5), QPointF(11.5, 4.5)}));
    }
    return image;
}

// A rounded frame; small ones are meant for nine-grid drawing, button-sized ones for stretching.
QImage Frame(const QColor& fill, QSize size = QSize(12, 12)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0, 120, 215));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
    return image;
}

// The same size as the default button of a Board, so a frame made this large fits without being
// scaled.
const QSize kBoardButton(160, 32);

QImage Arrow() {
    QImage image(8, 5, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Without a pen no outline is added, so the triangle stays inside the 8 x 5 image.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(8, 0), QPointF(4, 5)}));
    return image;
}

// A small dialog with a plain background that carries one button per picture. The default 160 x 32
// button at (10, 6) leaves equal margins on opposite sides of the 180 x 44 board.
class Board : public CSkinDialog {
public:
    Board() : CSkinDialog(nullptr, Qt::Widget) { resize(180, 44); }

    CSkinButton* Add(int kind, const QString& text, QRect geometry = QRect(10, 6, 160, 32)) {
        auto* button = new CSkinButton(text, this);
        button->SetLook({.m_nKind = kind,
                         .m_bTransparent = true,
                         .m_hParentDC = GetMemDC(),
                         .m_crText = QColor(40, 40, 40)});
        button->setGeometry(geometry);
        return button;
    }

protected:
    void DrawBackground(QPainter* pDC, int cx, int cy) override {
        CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), kToolbarBack);
    }
};

TEST_F(Gallery, ButtonKinds) {
    const QString icon = "IDR_MAINFRAME_16";
    {
        Board board;
        CSkinButton* b = board.Add(SKIN_PUSH, QStringLiteral("返回首页"));
        b->SetIconImage(icon, "ICON");
        Shot("push_icon_beside_text", board);
        // An icon above the text needs more height, so the board and the button grow before the
        // look is changed.
        board.resize(180, 70);
        b->setGeometry(10, 4, 160, 62);
        Restyle(*b, [](SkinButtonLook& look) { look.m_bIconBesideText = false; });
        Shot("push_icon_above_text", board);
    }
    for (bool checked : {false, true}) {
        for (bool hot : {false, true}) {
            Board board;
            CSkinButton* b = board.Add(SKIN_CHECK, QStringLiteral("下次不再提示"));
            b->setCheckable(true);
            // The order is unchecked, unchecked hot, checked, checked hot, matching the two flags
            // passed to Box.
            b->SetCheckImages(Save("u", Box(false, false)), Save("uh", Box(false, true)),
                              Save("c", Box(true, false)), Save("ch", Box(true, true)), "");
            b->setChecked(checked);
            SetButtonState(*b, {.hover = hot});
            Shot(QStringLiteral("check_%1%2")
                     .arg(checked ? "checked" : "unchecked", hot ? "_hot" : ""),
                 board);
        }
    }
    {
        Board board;
        // No images are set on purpose: the picture shows what this kind draws without them.
        board.Add(SKIN_CHECK2, QStringLiteral("没有图片的复选框"));
        Shot("check_without_images", board);
    }
    for (const char* state : {"normal", "hover", "pressed"}) {
        Board board;
        CSkinButton* b = board.Add(SKIN_FLAT, QStringLiteral("平面按钮"));
        b->SetImages("", Save("fh", Frame(QColor(229, 243, 255))),
                     Save("fp", Frame(QColor(204, 228, 247))), "", "", "");
        // The insets can be set only once SetImages has created the images. The frame's corner
        // arcs end 3.5 pixels in, so insets of 4 keep them whole and stretch only straight parts.
        b->m_pImgHover->m_rcNineGrid = QMargins(4, 4, 4, 4);
        b->m_pImgPressed->m_rcNineGrid = QMargins(4, 4, 4, 4);
        b->SetIconImage(icon, "ICON");
        // QByteArray compares the characters, where == on two char pointers would compare
        // addresses. A pressed button also counts as hovered, as it would under a real mouse.
        SetButtonState(*b, {.pressed = QByteArray(state) == "pressed",
                            .hover = QByteArray(state) != "normal"});
        Shot(QStringLiteral("flat_%1").arg(state), board);
    }
    for (const char* state : {"normal", "hover"}) {
        Board board;
        CSkinButton* b = board.Add(SKIN_DROPDOWN, QStringLiteral("菜单"));
        b->SetImages("", Save("dh", Frame(QColor(229, 243, 255), kBoardButton)), "", "", "", "");
        b->SetArrowImage(Save("arrow", Arrow()), "");
        SetButtonState(*b, {.hover = QByteArray(state) == "hover"});
        Shot(QStringLiteral("dropdown_text_%1").arg(state), board);
        // The same button is used again, so this picture differs from the last only by the icon.
        b->SetIconImage(icon, "ICON");
        Shot(QStringLiteral("dropdown_icon_%1").arg(state), board);
    }
    for (bool closeHot : {false, true}) {
        Board board;
        CSkinButton* b = board.Add(SKIN_CLOSABLE, QStringLiteral("标签"));
        b->SetImages(Save("tab", Frame(QColor(255, 255, 255), kBoardButton)), "", "", "", "", "");
        b->SetCloseHotImage(Save("tabx", Frame(QColor(255, 225, 225), kBoardButton)), "");
        SetButtonState(*b, {.closeHot = closeHot});
        Shot(QStringLiteral("closable_%1").arg(closeHot ? "close_hot" : "normal"), board);
    }
    for (const char* state : {"normal", "hover", "pressed", "focus"}) {
        Board board;
        CSkinButton* b = board.Add(SKIN_PUSH, QStringLiteral("确定"));
        Restyle(*b, [](SkinButtonLook& look) {
            look.m_bUseImages = false;
            look.m_crText = QColor(255, 255, 255);
            look.m_bRounded = true;
        });
        SetButtonState(*b, {.pressed = QByteArray(state) == "pressed",
                            .hover = QByteArray(state) == "hover",
                            .focus = QByteArray(state) == "focus"});
        Shot(QStringLiteral("push_colour_rounded_%1").arg(state), board);
    }
}

// The empty range is the special case: with 0 to 0 there is no span to divide the position by, and
// the bar must still draw.
TEST_F(Gallery, ProgressBars) {
    struct Case {
        const char* name;
        bool vertical;
        int pos;
        int upper;
    };
    for (const Case& c :
         {Case{"progress_0", false, 0, 100}, Case{"progress_50", false, 50, 100},
          Case{"progress_100", false, 100, 100}, Case{"progress_empty_range", false, 0, 0},
          Case{"progress_vertical_30", true, 30, 100}}) {
        Board board;
        // The board leaves 10 pixels around the bar in both directions: 249 + 20 = 269 wide when
        // horizontal, 100 + 20 = 120 high when vertical.
        board.resize(c.vertical ? 40 : 269, c.vertical ? 120 : 30);
        auto* bar = new CSkinProgressCtrl(&board);
        bar->setGeometry(c.vertical ? QRect(10, 10, 20, 100) : QRect(10, 10, 249, 10));
        bar->m_crBack = QColor(222, 222, 222);
        bar->SetVertical(c.vertical);
        // The range comes before the position, so that the position is set against this case's
        // limits and not the ones the bar started with.
        bar->SetRange(0, c.upper);
        bar->SetPos(c.pos);
        Shot(c.name, board);
    }
}

}  // namespace
