// Draws the programs' skin images: the client's toolbar buttons, the site home buttons and the
// bind button, the find bar's buttons, the updater's close button, and both application icons;
// and the client's icon in the sizes of the desktop's icon theme.
//
//   skin-images <resources folder> [contact sheet.png]
//   skin-images --hicolor <theme folder> <icon name> [icon sheet.png]
//
// The second form writes <theme folder>/<n>x<n>/apps/<icon name>.png for every size of
// kThemeIconSizes (the build does this for the package's icons), and optionally a picture of
// the set.
//
// Every picture is vector-drawn with antialiasing on a pixel grid chosen so that straight
// strokes fall on whole pixels. Text uses the CJK face "WenQuanYi Micro Hei". The client's
// toolbar and find bar pictures are drawn twice: at their size ("NAME.png") and at twice their
// size for scaled screens ("NAME@2x.png", the same drawing on a grid of half pixels), which the
// skin loads on screens scaled above 100 %.

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <QtMath>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const QString kFace = QStringLiteral("WenQuanYi Micro Hei");

// Palette.
const QColor kGlyph(0x4a, 0x4f, 0x57);          // toolbar glyphs
const QColor kGlyphHover(0x15, 0x65, 0xc0);     // glyphs under the cursor
const QColor kGlyphDisabled(0xbc, 0xbf, 0xc4);  // unavailable glyphs
const QColor kHoverBack(0xdc, 0xe6, 0xf2);      // rounded plate under the cursor
const QColor kAccent(0x1a, 0x73, 0xe8);         // go and bind buttons
const QColor kAccentHover(0x15, 0x5f, 0xc7);
const QColor kQalmex(0xe4, 0x57, 0x2e);      // primary site's brand colour
const QColor kRuivin(0x22, 0x9a, 0x5f);      // secondary site's brand colour
const QColor kUpdaterCaption(19, 140, 221);  // caption bar of the updater's dialogs
const QColor kCloseDown(0xe8, 0x11, 0x23);

struct Picture {
    QString folder;  // under resources/
    QString name;    // resource name (file name without .png)
    QImage image;
};

QImage NewImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void Prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
}

QPen GlyphPen(const QColor& color, qreal width = 2.0) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Rounded plate that marks the button under the cursor.
void HoverPlate(QPainter& p, const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(kHoverBack);
    p.drawRoundedRect(r, 6, 6);
}

enum class Look { Normal, Hover, Disabled };

QColor GlyphColor(Look look) {
    switch (look) {
        case Look::Hover:
            return kGlyphHover;
        case Look::Disabled:
            return kGlyphDisabled;
        default:
            return kGlyph;
    }
}

// An image of w x h picture units at `scale` pixels per unit.
QImage NewImage(int w, int h, qreal scale) {
    return NewImage(qRound(w * scale), qRound(h * scale));
}

// A painter that draws in picture units on an image made at `scale`.
void Prepare(QPainter& p, qreal scale) {
    Prepare(p);
    p.scale(scale, scale);
}

// 31 x 31 toolbar button: optional hover plate, then the glyph.
QImage ToolButton(Look look, const std::function<void(QPainter&, const QColor&)>& glyph,
                  qreal scale = 1) {
    QImage image = NewImage(31, 31, scale);
    QPainter p(&image);
    Prepare(p, scale);
    if (look == Look::Hover) {
        HoverPlate(p, QRectF(1, 1, 29, 29));
    }
    glyph(p, GlyphColor(look));
    return image;
}

// Arrow along y = 16 (rows 15 and 16), pointing left when `left`.
void Arrow(QPainter& p, const QColor& color, bool left) {
    p.setPen(GlyphPen(color));
    p.setBrush(Qt::NoBrush);
    const qreal tip = left ? 9 : 22;
    const qreal tail = left ? 22 : 9;
    const qreal back = left ? 15 : 16;
    p.drawLine(QPointF(tail, 16), QPointF(tip, 16));
    QPainterPath head;
    head.moveTo(back, 10);
    head.lineTo(tip, 16);
    head.lineTo(back, 22);
    p.drawPath(head);
}

// Point on a circle at `degrees` (counter-clockwise from three o'clock, y pointing down).
QPointF OnCircle(QPointF centre, qreal radius, qreal degrees) {
    const qreal a = qDegreesToRadians(degrees);
    return centre + QPointF(radius * std::cos(a), -radius * std::sin(a));
}

// Circular arrow, open at the upper right, its head pointing clockwise into the gap.
void Refresh(QPainter& p, const QColor& color) {
    const QPointF centre(16, 16);
    const qreal radius = 7;
    const qreal start = 70;  // head end of the arc
    const qreal span = 285;  // counter-clockwise from the head end
    p.setPen(GlyphPen(color));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
              qRound(start * 16), qRound(span * 16));
    // Head: a filled triangle whose base straddles the arc end, pointing along the clockwise
    // tangent.
    const QPointF end = OnCircle(centre, radius, start);
    const qreal a = qDegreesToRadians(start);
    const QPointF along(std::sin(a), std::cos(a));  // clockwise tangent (screen coordinates)
    const QPointF across(-along.y(), along.x());
    QPainterPath head;
    head.moveTo(end + along * 4.0);
    head.lineTo(end - along * 1.0 + across * 4.0);
    head.lineTo(end - along * 1.0 - across * 4.0);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

void Stop(QPainter& p, const QColor& color) {
    p.setPen(GlyphPen(color));
    p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
    p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
}

// Chevron pointing up (previous match) or down (next match), centred on (15.5, 16).
void Chevron(QPainter& p, const QColor& color, bool up) {
    p.setPen(GlyphPen(color));
    p.setBrush(Qt::NoBrush);
    const qreal tipY = up ? 12.5 : 19.5;
    const qreal wingY = up ? 19.5 : 12.5;
    QPainterPath path;
    path.moveTo(9.5, wingY);
    path.lineTo(15.5, tipY);
    path.lineTo(21.5, wingY);
    p.drawPath(path);
}

// The find bar's close cross, smaller than the stop cross.
void SmallCross(QPainter& p, const QColor& color) {
    p.setPen(GlyphPen(color, 1.8));
    p.drawLine(QPointF(11.5, 11.5), QPointF(19.5, 19.5));
    p.drawLine(QPointF(19.5, 11.5), QPointF(11.5, 19.5));
}

// "Go": a filled disc with a white arrow.
QImage EnterButton(Look look, qreal scale = 1) {
    QImage image = NewImage(31, 31, scale);
    QPainter p(&image);
    Prepare(p, scale);
    const QColor disc = look == Look::Hover      ? kAccentHover
                        : look == Look::Disabled ? kGlyphDisabled
                                                 : kAccent;
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(4, 4, 24, 24));  // centre (16, 16)
    p.setPen(GlyphPen(Qt::white));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(10.5, 16), QPointF(21, 16));
    QPainterPath head;
    head.moveTo(16.5, 11.5);
    head.lineTo(21, 16);
    head.lineTo(16.5, 20.5);
    p.drawPath(head);
    return image;
}

QFont Face(qreal pixels, bool bold) {
    QFont font(kFace);
    font.setPixelSize(qRound(pixels));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Logo tile: rounded square in the brand colour with the site's initial.
void LogoTile(QPainter& p, const QRectF& r, const QColor& brand, const QString& letter) {
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0, brand.lighter(112));
    shade.setColorAt(1, brand);
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(r, r.width() * 0.24, r.height() * 0.24);
    p.setPen(Qt::white);
    p.setFont(Face(r.height() * 0.68, true));
    p.drawText(r, Qt::AlignCenter, letter);
}

// 96 x 31 home button of a site: a light pill with the logo and the site's name.
QImage HomeButton(const QColor& brand, const QString& letter, const QString& name,
                  qreal scale = 1) {
    QImage image = NewImage(96, 31, scale);
    QPainter p(&image);
    Prepare(p, scale);
    p.setPen(QPen(QColor(0xd3, 0xd6, 0xdb), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0.5, 0.5, 95, 30), 6, 6);
    LogoTile(p, QRectF(6, 6, 19, 19), brand, letter);
    const QFont font = Face(15, true);
    p.setFont(font);
    p.setPen(QColor(0x2b, 0x2f, 0x36));
    const QRectF text(31, 0, 96 - 31 - 4, 31);
    if (QFontMetricsF(font).horizontalAdvance(name) > text.width()) {
        std::fprintf(stderr, "warning: %s does not fit\n", qPrintable(name));
    }
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, name);
    return image;
}

// 86 x 31 bind button, with its label in Chinese or (for an English locale) in English.
QImage BindButton(bool bound, qreal scale = 1, bool english = false) {
    QImage image = NewImage(86, 31, scale);
    QPainter p(&image);
    Prepare(p, scale);
    const QRectF plate(0.5, 0.5, 85, 30);
    QString label;
    if (bound) {
        p.setPen(QPen(QColor(0x8f, 0xce, 0xa6), 1));
        p.setBrush(QColor(0xe8, 0xf5, 0xec));
        p.drawRoundedRect(plate, 6, 6);
        p.setPen(QColor(0x1e, 0x7b, 0x45));
        label = english ? QStringLiteral("Bound") : QStringLiteral("已绑定客户端");
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(plate.adjusted(-0.5, -0.5, 0.5, 0.5), 6, 6);
        p.setPen(Qt::white);
        label = english ? QStringLiteral("Bind client") : QStringLiteral("绑定客户端");
    }
    const QFont font = Face(12, false);
    p.setFont(font);
    if (QFontMetricsF(font).horizontalAdvance(label) > 80) {
        std::fprintf(stderr, "warning: %s does not fit\n", qPrintable(label));
    }
    p.drawText(QRectF(0, 0, 86, 31), Qt::AlignCenter, label);
    return image;
}

// Updater close button. The picture is drawn for the 30 x 30 button it is shown on and laid
// out so that the cross comes out square after the stretch from w x h.
QImage CloseButton(int w, int h, bool down) {
    QImage image = NewImage(w, h);
    QPainter p(&image);
    Prepare(p);
    p.fillRect(image.rect(), down ? kCloseDown : kUpdaterCaption);
    p.scale(w / 30.0, h / 30.0);
    p.setPen(GlyphPen(Qt::white, 1.6));
    p.drawLine(QPointF(10.5, 10.5), QPointF(19.5, 19.5));
    p.drawLine(QPointF(19.5, 10.5), QPointF(10.5, 19.5));
    return image;
}

// Client icon: the primary site's tile with a browser window's top bar.
QImage ClientIcon(int size) {
    QImage image = NewImage(size, size);
    QPainter p(&image);
    Prepare(p);
    const qreal s = size;
    const QRectF tile(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    QLinearGradient shade(tile.topLeft(), tile.bottomLeft());
    shade.setColorAt(0, kQalmex.lighter(118));
    shade.setColorAt(1, kQalmex.darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    p.setPen(Qt::white);
    // A heavy Latin face for the single letter; the CJK face has no bold of its own.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(s * 0.6));
    font.setBold(true);
    p.setFont(font);
    p.drawText(tile.adjusted(0, s * 0.02, 0, 0), Qt::AlignCenter, QStringLiteral("Q"));
    return image;
}

// Updater icon: a blue disc with a downward arrow onto a tray.
QImage UpdaterIcon(int size) {
    QImage image = NewImage(size, size);
    QPainter p(&image);
    Prepare(p);
    const qreal s = size;
    const QRectF disc(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    QLinearGradient shade(disc.topLeft(), disc.bottomLeft());
    shade.setColorAt(0, kUpdaterCaption.lighter(118));
    shade.setColorAt(1, kUpdaterCaption.darker(110));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawEllipse(disc);
    const qreal stroke = std::max(1.5, s * 0.09);
    p.setPen(GlyphPen(Qt::white, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s * 0.5, s * 0.24), QPointF(s * 0.5, s * 0.60));
    QPainterPath head;
    head.moveTo(s * 0.34, s * 0.46);
    head.lineTo(s * 0.5, s * 0.62);
    head.lineTo(s * 0.66, s * 0.46);
    p.drawPath(head);
    p.drawLine(QPointF(s * 0.30, s * 0.76), QPointF(s * 0.70, s * 0.76));
    return image;
}

using AddPicture = std::function<void(const QString&, const QString&, QImage)>;

// The client's toolbar and find bar pictures at `scale`, their names ending in `suffix`.
void AddClientBarPictures(const AddPicture& add, qreal scale, const QString& suffix) {
    const QString client = QStringLiteral("client");
    const auto tool = [&](const QString& name, QImage image) {
        add(client, name + suffix, std::move(image));
    };
    using Glyph = std::function<void(QPainter&, const QColor&)>;
    const Glyph back = [](QPainter& p, const QColor& c) { Arrow(p, c, true); };
    const Glyph forward = [](QPainter& p, const QColor& c) { Arrow(p, c, false); };
    const Glyph up = [](QPainter& p, const QColor& c) { Chevron(p, c, true); };
    const Glyph down = [](QPainter& p, const QColor& c) { Chevron(p, c, false); };

    // Glyph buttons: "<name>_NORMAL", "<name>_HOVER" and, where the button has one,
    // "<name>_DISABLE".
    const struct {
        const char* name;
        Glyph glyph;
        bool disabledLook;
    } glyphButtons[] = {
        {"IDPNG_TOOLBAR_BACK", back, true},      {"IDPNG_TOOLBAR_FORWARD", forward, true},
        {"IDPNG_TOOLBAR_SX", Refresh, false},    {"IDPNG_TOOLBAR_STOP", Stop, false},
        {"IDPNG_FIND_PREV", up, true},           {"IDPNG_FIND_NEXT", down, true},
        {"IDPNG_FIND_CLOSE", SmallCross, false},
    };
    for (const auto& button : glyphButtons) {
        const QString name = QLatin1String(button.name);
        tool(name + "_NORMAL", ToolButton(Look::Normal, button.glyph, scale));
        tool(name + "_HOVER", ToolButton(Look::Hover, button.glyph, scale));
        if (button.disabledLook) {
            tool(name + "_DISABLE", ToolButton(Look::Disabled, button.glyph, scale));
        }
    }
    tool("IDPNG_TOOLBAR_ENTER_NORMAL", EnterButton(Look::Normal, scale));
    tool("IDPNG_TOOLBAR_ENTER_HOVER", EnterButton(Look::Hover, scale));
    tool("IDPNG_TOOLBAR_ENTER_DISABLE", EnterButton(Look::Disabled, scale));
    tool("IDPNG_TOOLBAR_HOME_QL", HomeButton(kQalmex, "Q", "Qalmex", scale));
    tool("IDPNG_TOOLBAR_HOME_RV", HomeButton(kRuivin, "R", "Ruivin", scale));
    tool("IDPNG_TOOLBAR_BIND_NOBIND", BindButton(false, scale));
    tool("IDPNG_TOOLBAR_BIND_BINDED", BindButton(true, scale));
    tool("IDPNG_TOOLBAR_BIND_NOBIND_EN", BindButton(false, scale, true));
    tool("IDPNG_TOOLBAR_BIND_BINDED_EN", BindButton(true, scale, true));
}

std::vector<Picture> AllPictures() {
    std::vector<Picture> all;
    auto add = [&all](const QString& folder, const QString& name, QImage image) {
        all.push_back({folder, name, std::move(image)});
    };
    const QString client = QStringLiteral("client");
    const QString updater = QStringLiteral("updater");

    AddClientBarPictures(add, 1, QString());
    AddClientBarPictures(add, 2, QStringLiteral("@2x"));
    add(updater, "MAIN_CLOSE", CloseButton(37, 31, false));
    add(updater, "MAIN_CLOSE_DOWN", CloseButton(37, 32, true));
    for (int size : {16, 32, 48, 256}) {
        const QString suffix = size == 256 ? QString() : QStringLiteral("_%1").arg(size);
        add(client, "IDR_MAINFRAME" + suffix, ClientIcon(size));
        add(updater, "IDR_MAINFRAME" + suffix, UpdaterIcon(size));
    }
    return all;
}

// The sizes of the client's icon in the hicolor icon theme (the desktop's menus, docks, window
// lists and software centres pick from these).
constexpr int kThemeIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

std::vector<Picture> ThemeIcons(const QString& iconName) {
    std::vector<Picture> all;
    for (int size : kThemeIconSizes) {
        all.push_back({QStringLiteral("%1x%1/apps").arg(size), iconName, ClientIcon(size)});
    }
    return all;
}

// The icon set side by side at natural size, bottoms aligned, each with its size under it, on
// white and on a dark panel (icons must read on both).
QImage IconSheet(const std::vector<Picture>& icons) {
    constexpr int kPad = 16;
    constexpr int kLabel = 20;
    int width = kPad;
    int tallest = 0;
    for (const Picture& icon : icons) {
        width += icon.image.width() + kPad;
        tallest = std::max(tallest, icon.image.height());
    }
    const int band = kPad + tallest + kLabel + kPad;
    QImage sheet(width, 2 * band, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    Prepare(p);
    p.fillRect(QRect(0, 0, width, band), Qt::white);
    p.fillRect(QRect(0, band, width, band), QColor(0x2b, 0x2f, 0x36));
    p.setFont(Face(12, false));
    for (int row = 0; row < 2; ++row) {
        int x = kPad;
        const int bottom = row * band + kPad + tallest;
        for (const Picture& icon : icons) {
            p.drawImage(x, bottom - icon.image.height(), icon.image);
            p.setPen(row == 0 ? Qt::black : Qt::white);
            p.drawText(QRect(x - kPad / 2, bottom + 4, icon.image.width() + kPad, kLabel - 4),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QStringLiteral("%1 px").arg(icon.image.width()));
            x += icon.image.width() + kPad;
        }
    }
    return sheet;
}

// Writes every picture as <root>/<folder>/<name>.png.
bool SaveAll(const QDir& root, const std::vector<Picture>& all) {
    for (const Picture& pic : all) {
        if (!root.mkpath(pic.folder)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(root.filePath(pic.folder)));
            return false;
        }
        const QString path = root.filePath(pic.folder + "/" + pic.name + ".png");
        if (!pic.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

bool SaveSheet(const QImage& sheet, const char* path) {
    if (!sheet.save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    return true;
}

// Every picture at natural size and enlarged (four times, icons less) on the toolbar's grey,
// in two columns.
QImage ContactSheet(const std::vector<Picture>& all) {
    constexpr int kPad = 12;
    constexpr int kColumn = 560;
    constexpr int kLabel = 22;
    auto enlarged = [](const QImage& image) {
        const int scale = std::max(1, std::min(4, 128 / std::max(image.width(), image.height())));
        return image.size() * scale;
    };
    auto cellHeight = [&](const Picture& pic) {
        return kLabel + std::max(enlarged(pic.image).height(), pic.image.height()) + kPad;
    };
    const std::size_t half = (all.size() + 1) / 2;
    int height[2] = {kPad, kPad};
    for (std::size_t i = 0; i < all.size(); ++i) {
        height[i < half ? 0 : 1] += cellHeight(all[i]);
    }
    QImage sheet(2 * kColumn, std::max(height[0], height[1]), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(239, 239, 239));
    QPainter p(&sheet);
    p.setFont(Face(12, false));
    int y[2] = {kPad, kPad};
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Picture& pic = all[i];
        const int column = i < half ? 0 : 1;
        const int x = column * kColumn + kPad;
        p.setPen(Qt::black);
        p.drawText(x, y[column] + 14,
                   QStringLiteral("%1/%2  %3 x %4")
                       .arg(pic.folder, pic.name)
                       .arg(pic.image.width())
                       .arg(pic.image.height()));
        const int top = y[column] + kLabel;
        p.drawImage(x, top, pic.image);
        p.drawImage(QRect(QPoint(x + pic.image.width() + kPad, top), enlarged(pic.image)),
                    pic.image);
        y[column] += cellHeight(pic);
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const bool hicolor = argc >= 2 && std::strcmp(argv[1], "--hicolor") == 0;
    if (argc < 2 || (hicolor && argc < 4)) {
        std::fprintf(stderr,
                     "usage: %s <resources folder> [contact sheet.png]\n"
                     "       %s --hicolor <theme folder> <icon name> [icon sheet.png]\n",
                     argv[0], argv[0]);
        return 2;
    }
    if (hicolor) {
        const std::vector<Picture> icons = ThemeIcons(QString::fromLocal8Bit(argv[3]));
        if (!SaveAll(QDir(QString::fromLocal8Bit(argv[2])), icons) ||
            (argc >= 5 && !SaveSheet(IconSheet(icons), argv[4]))) {
            return 1;
        }
        std::printf("%zu icons written\n", icons.size());
        return 0;
    }
    const std::vector<Picture> all = AllPictures();
    if (!SaveAll(QDir(QString::fromLocal8Bit(argv[1])), all) ||
        (argc >= 3 && !SaveSheet(ContactSheet(all), argv[2]))) {
        return 1;
    }
    std::printf("%zu images written\n", all.size());
    return 0;
}
