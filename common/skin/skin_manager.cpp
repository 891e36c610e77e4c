#include "common/skin/skin_manager.h"

#include "common/skin/image_ex.h"
#include "common/skin/skin_helpers.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {

// The face every skin font asks for.
const QString kSkinFace = QStringLiteral("宋体");

// Faces that stand in for the skin face where it is not installed: the family fontconfig
// would pick for "宋体" on a Linux desktop is usually a Latin face without Chinese glyphs.
const QStringList kSkinFaceSubstitutes = {
    QStringLiteral("SimSun"),
    QStringLiteral("WenQuanYi Micro Hei"),
    QStringLiteral("WenQuanYi Zen Hei"),
    QStringLiteral("AR PL UMing CN"),
    QStringLiteral("Noto Sans CJK SC"),
};

}  // namespace

CSkinManager* CSkinManager::GetInstance() {
    static CSkinManager instance;
    return &instance;
}

CSkinManager::CSkinManager() {
    // Process-local substitution only; the system's font configuration stays untouched.
    QFont::insertSubstitutions(kSkinFace, kSkinFaceSubstitutes);
    m_hDefaultFont = MakeFont(12);
}

// Images still referenced at exit are dropped with the cache.
CSkinManager::~CSkinManager() = default;

QColor CSkinManager::DefaultTextColor() const {
    return IsClient() ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

QColor CSkinManager::DefaultStateColor() const {
    return IsClient() ? QColor(6, 150, 146) : QColor(6, 150, 246);
}

int CSkinManager::BorderWidth() const {
    return IsClient() ? 1 : 3;
}

CImageEx* CSkinManager::GetImage(const QString& name, const QString& type) {
    if (name.isEmpty()) {
        return nullptr;
    }
    if (auto it = m_images.find(name); it != m_images.end()) {
        ++it->second.refs;
        return it->second.image.get();
    }

    auto image = std::make_unique<CImageEx>();
    ++m_nDecodes;
    bool loaded = false;
    if (!type.isEmpty()) {
        loaded = image->LoadFromResource(name, type);
    } else {
        // A file beside the program, else the name as a path of its own.
        QString path = GetModuleFolder() + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path)) {
            path = name;
        }
        loaded = image->LoadFromFile(path);
    }
    if (!loaded) {
        return nullptr;  // nothing is cached for a name that cannot be decoded
    }
    CacheEntry& entry = m_images[name];
    entry.image = std::move(image);
    entry.refs = 1;
    return entry.image.get();
}

void CSkinManager::ReleaseImage(CImageEx*& image) {
    if (image == nullptr) {
        return;
    }
    for (auto it = m_images.begin(); it != m_images.end(); ++it) {
        if (it->second.image.get() != image) {
            continue;
        }
        if (--it->second.refs <= 0) {
            m_images.erase(it);
        }
        image = nullptr;
        return;
    }
}

int CSkinManager::GetRefCount(const QString& name) const {
    auto it = m_images.find(name);
    return it == m_images.end() ? 0 : it->second.refs;
}

QFont CSkinManager::MakeFont(int height, bool bold, bool underline) {
    QFont font(kSkinFace);
    font.setPixelSize(height > 0 ? height : 12);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

bool CSkinManager::AddFont(int height, bool bold, bool underline) {
    if (height <= 0) {
        return false;
    }
    m_fonts.push_back(MakeFont(height, bold, underline));
    return true;
}

void CSkinManager::FillRect(QPainter* pDC, const QRect& rect, const QColor& color) {
    if (pDC == nullptr) {
        return;
    }
    pDC->fillRect(rect, color);
}

void CSkinManager::DrawRoundRect(QPainter* pDC, const QRect& rect, const QColor& pen,
                                 const QColor& fill) {
    if (pDC == nullptr || rect.isEmpty()) {
        return;
    }
    pDC->save();
    pDC->setRenderHint(QPainter::Antialiasing, true);
    // The 1-pixel outline lies inside the rectangle: stroke along the centre of its edge pixels.
    const QRectF outline = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 2.5;  // 5 x 5 corner ellipse
    QPainterPath path;
    path.addRoundedRect(outline, radius, radius);
    if (fill.isValid()) {
        pDC->fillPath(path, fill);
    }
    pDC->strokePath(path, QPen(pen, 1.0));
    pDC->restore();
}
