#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QPainter;
class CImageEx;

// The two programs share one toolkit; the few points where their looks and keyboard handling
// differ are chosen by this setting, set once at program start before any skinned widget exists.
enum class SkinProfile {
    Client,   // QLClient: white default text, teal state colours, disabled look, closable kind
    Updater,  // update: black default text, blue state colours, Escape swallowed by skin dialogs
};

// Process-wide owner of the shared skin resources: a counted cache of decoded images by name,
// the default font and the program's font list, and two small drawing helpers.
// GUI thread only.
class CSkinManager {
public:
    static CSkinManager* GetInstance();

    CSkinManager(const CSkinManager&) = delete;
    CSkinManager& operator=(const CSkinManager&) = delete;

    // --- program setting -------------------------------------------------------------------
    void SetProfile(SkinProfile profile) { m_profile = profile; }
    SkinProfile GetProfile() const { return m_profile; }
    bool IsClient() const { return m_profile == SkinProfile::Client; }

    // Values that follow the program setting.
    QColor DefaultTextColor() const;   // white in the client, black in the updater
    QColor DefaultStateColor() const;  // pressed/hover/focus fill of colour-mode buttons
    int BorderWidth() const;           // sizing border of resizable skin dialogs

    // --- image cache -------------------------------------------------------------------------
    // Returns the image cached under `name`, loading it on first use, or nullptr. A non-empty
    // `type` loads the program resource ":/<type>/<name>"; an empty type loads the file
    // <program folder>/<name>, or `name` itself as a path when no such file exists.
    // Every non-null result holds one reference that the caller gives back with ReleaseImage.
    // The cache key is the name alone (compared exactly).
    CImageEx* GetImage(const QString& name, const QString& type);
    // Gives back one reference and sets `image` to nullptr; the image is destroyed with its last
    // reference. A pointer that is not in the cache is left alone (and keeps its value).
    void ReleaseImage(CImageEx*& image);

    // Number of holders of the image cached under `name` (0 when not cached).
    int GetRefCount(const QString& name) const;
    // Number of cache entries.
    int GetCachedCount() const { return static_cast<int>(m_images.size()); }
    // Number of image decodes attempted so far (for measurements).
    int GetDecodeCount() const { return m_nDecodes; }

    // --- fonts -------------------------------------------------------------------------------
    // Appends a "宋体" font of the given character height in pixels to the font list; its index
    // is its position in the order of calls. Returns true when the font was added.
    bool AddFont(int height, bool bold = false, bool underline = false);
    // Font `index` of the list; throws std::out_of_range past the end.
    const QFont& GetFont(std::size_t index) const { return m_fonts.at(index); }
    // Builds a skin font without adding it to the list.
    static QFont MakeFont(int height, bool bold = false, bool underline = false);

    // --- drawing helpers ---------------------------------------------------------------------
    // Solid fill of `rect` with `color`.
    static void FillRect(QPainter* pDC, const QRect& rect, const QColor& color);
    // Rounded rectangle with 5 x 5 corner ellipses, a 1-pixel outline inside the rectangle in
    // `pen` and a fill of `fill`; an invalid `fill` (QColor()) draws the outline only.
    static void DrawRoundRect(QPainter* pDC, const QRect& rect, const QColor& pen,
                              const QColor& fill);

    QFont m_hDefaultFont;        // 12-pixel "宋体"; every skinned control starts with it
    std::vector<QFont> m_fonts;  // the program's font list, filled at start-up

private:
    CSkinManager();
    ~CSkinManager();

    struct CacheEntry {
        std::unique_ptr<CImageEx> image;
        int refs = 0;
    };

    SkinProfile m_profile = SkinProfile::Client;
    std::map<QString, CacheEntry> m_images;
    int m_nDecodes = 0;
};
