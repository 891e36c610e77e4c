/*
 * Exercises the process-wide skin manager through its image cache, its font list and the defaults
 * it hands to buttons. Images are requested by name and handed back through ReleaseImage, and the
 * tests follow the holder count, the decode count and the number of cached entries. Because the
 * manager is one shared instance, tests read a starting count or size first and compare against
 * it, and they undo what they add. The fixture puts the Client profile back around each test.
 */
#include "tests/skin/skin_fixture.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>

#include <stdexcept>

namespace {

using ManagerTest = SkinTest;

// The counts run 2, 1, 0 for one decode; asking again after 0 makes it two decodes since the
// start.
TEST_F(ManagerTest, CacheGivesOneImagePerNameAndCountsHolders) {
    const QString name = Solid("shared", Qt::red);
    const int decodes = Skin()->GetDecodeCount();

    CImageEx* first = Skin()->GetImage(name, "");
    CImageEx* second = Skin()->GetImage(name, "");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Skin()->GetRefCount(name), 2);
    EXPECT_EQ(Skin()->GetDecodeCount(), decodes + 1);

    // Releasing clears the caller's own pointer, so from here on the count can only be looked up
    // by name.
    Skin()->ReleaseImage(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(Skin()->GetRefCount(name), 1);
    EXPECT_TRUE(second->IsValid());  // the other holder still uses it

    Skin()->ReleaseImage(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Skin()->GetRefCount(name), 0);

    // Dropped with the last holder: the next request decodes afresh.
    CImageEx* again = Skin()->GetImage(name, "");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Skin()->GetDecodeCount(), decodes + 2);
    Skin()->ReleaseImage(again);
}

// While an entry is held, the resource type of a later request plays no part: asking for "IMAGE"
// returns the object loaded as "PNG". Both requests count as holders, so two releases are needed
// to reach 0.
TEST_F(ManagerTest, CacheKeyIsTheNameAlone) {
    CImageEx* resource = Skin()->GetImage("IDPNG_TOOLBAR_STOP_NORMAL", "PNG");
    ASSERT_NE(resource, nullptr);
    CImageEx* otherType = Skin()->GetImage("IDPNG_TOOLBAR_STOP_NORMAL", "IMAGE");
    EXPECT_EQ(otherType, resource);
    Skin()->ReleaseImage(resource);
    Skin()->ReleaseImage(otherType);
    EXPECT_EQ(Skin()->GetRefCount("IDPNG_TOOLBAR_STOP_NORMAL"), 0);
}

TEST_F(ManagerTest, NamesThatCannotBeDecodedLeaveNoCacheEntry) {
    QFile garbage(m_dir.filePath("garbage.png"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Begins like a PNG signature and then departs from it, so the file exists and opens but fails
    // in the decoder.
    garbage.write("\x89PNG but broken");
    garbage.close();

    struct Case {
        QString name, type;
    };
    const Case cases[] = {
        {garbage.fileName(), ""},
        {m_dir.filePath("missing.png"), ""},
        {"IDPNG_NO_SUCH_IMAGE", "PNG"},
        {"", "PNG"},
        {"", ""},
    };
    // Taken once before the loop, so an entry left behind by one case would also fail the cases
    // after it.
    const int cached = Skin()->GetCachedCount();
    for (const Case& c : cases) {
        EXPECT_EQ(Skin()->GetImage(c.name, c.type), nullptr) << c.name.toStdString();
        EXPECT_EQ(Skin()->GetRefCount(c.name), 0);
        EXPECT_EQ(Skin()->GetCachedCount(), cached);
    }
}

// The image lives on the stack and never came from the cache, so the manager must neither delete
// it nor clear the pointer to it.
TEST_F(ManagerTest, ReleasingAForeignImageChangesNothing) {
    CImageEx foreign;
    CImageEx* pointer = &foreign;
    const int cached = Skin()->GetCachedCount();
    Skin()->ReleaseImage(pointer);
    EXPECT_EQ(pointer, &foreign);
    EXPECT_EQ(Skin()->GetCachedCount(), cached);
    CImageEx* null = nullptr;
    // There is nothing to compare here; the call only has to return.
    Skin()->ReleaseImage(null);
}

TEST_F(ManagerTest, FileNameBesideTheProgramIsFound) {
    const QString name = QStringLiteral("skin_test_beside.png");
    const QString path = GetModuleFolder() + "/" + name;
    QImage image(5, 7, QImage::Format_ARGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(path, "PNG"));
    CImageEx* found = Skin()->GetImage(name, "");
    // Removed before the assertion, so that a failed lookup leaves no file beside the program.
    QFile::remove(path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetHeight(), 7);
    Skin()->ReleaseImage(found);
}

TEST_F(ManagerTest, FontListIsIndexedInOrderAndThrowsPastTheEnd) {
    // The list may already hold fonts, so the indexes below are relative to its present size.
    const std::size_t first = Skin()->m_fonts.size();
    ASSERT_TRUE(Skin()->AddFont(16, true));
    ASSERT_TRUE(Skin()->AddFont(12, false, true));
    // Both fonts are added before a reference is taken, as a growing list could move its elements.
    const QFont& bold = Skin()->GetFont(first);
    EXPECT_EQ(bold.pixelSize(), 16);
    EXPECT_TRUE(bold.bold());
    EXPECT_FALSE(bold.underline());
    EXPECT_EQ(bold.family(), QStringLiteral("宋体"));
    const QFont& link = Skin()->GetFont(first + 1);
    EXPECT_EQ(link.pixelSize(), 12);
    EXPECT_TRUE(link.underline());

    EXPECT_THROW(Skin()->GetFont(first + 2), std::out_of_range);
    EXPECT_THROW(static_cast<void>(Skin()->m_fonts.at(first + 5)), std::out_of_range);
    // A height of 0 is refused and adds nothing, which the size check below confirms.
    EXPECT_FALSE(Skin()->AddFont(0));
    EXPECT_EQ(Skin()->m_fonts.size(), first + 2);
    // Cuts the list back to its old length for the tests that follow.
    Skin()->m_fonts.resize(first);
}

TEST_F(ManagerTest, SkinFaceWritesChinese) {
    const QFont font = Skin()->m_hDefaultFont;
    EXPECT_EQ(font.pixelSize(), 12);
    // The message names the family that was really matched, which can differ from the one
    // requested.
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'绑'))
        << "resolved to " << QFontInfo(font).family().toStdString();
}

TEST_F(ManagerTest, DefaultsFollowTheProgramSetting) {
    struct Case {
        SkinProfile profile;
        QColor text, state;
        int border;
    };
    const Case cases[] = {
        {SkinProfile::Client, QColor(255, 255, 255), QColor(6, 150, 146), 1},
        {SkinProfile::Updater, QColor(0, 0, 0), QColor(6, 150, 246), 3},
    };
    for (const Case& c : cases) {
        Skin()->SetProfile(c.profile);
        // Built after the profile is set, so that its look starts from that profile's defaults.
        CSkinButton button;
        const SkinButtonLook& look = button.Look();
        EXPECT_EQ(look.m_crText, c.text);
        EXPECT_EQ(look.m_crHover, c.state);
        EXPECT_EQ(look.m_crPressed, c.state);
        EXPECT_EQ(look.m_crFocus, c.state);
        EXPECT_EQ(look.m_crBack, QColor(6, 150, 246));
        EXPECT_EQ(look.m_hFont, Skin()->m_hDefaultFont);
        // A look made with designated initialisers takes the same defaults.
        const SkinButtonLook made{.m_bUseImages = false};
        EXPECT_EQ(made.m_crText, c.text);
        EXPECT_EQ(made.m_crHover, c.state);
        EXPECT_EQ(Skin()->BorderWidth(), c.border);
    }
}

}  // namespace
