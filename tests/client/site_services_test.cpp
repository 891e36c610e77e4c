// The client's site services without a browser: the machine identity, the binding request's
// address and answer table, the site of an address, the cookie mirror with the session-cookie
// visitor, the cookies kept on disk, the decision on a version answer, and the services object
// handling the answers posted to it.
#include "client/services/site_services.h"
#include "client/client_messages.h"
#include "client/services/client_binding.h"
#include "client/services/cookie_file.h"
#include "client/services/cookie_mirror.h"
#include "client/services/get_cef_cookie.h"
#include "client/services/machine_identity.h"
#include "client/services/session_cookies.h"
#include "client/services/site_profile.h"
#include "client/services/version_check.h"
#include "common/platform/codepage.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <regex>
#include <set>
#include <utility>

namespace {

using namespace qlclient;

// The build's hosts as the site profiles have them (by default "qalmex.com" and "ruivin.com").
const QString kPrimary = PrimarySite().bareHost;
// The host constants are filled before main runs, so the site profiles have to be readable before
// the application object exists.
const QString kSecondary = SecondarySite().bareHost;
const QString kPrimaryWww = PrimarySite().wwwHost;
const QString kSecondaryWww = SecondarySite().wwwHost;
// Their domain cookies' domains: ".qalmex.com", ".ruivin.com".
const QString kPrimaryDomain = QLatin1Char('.') + kPrimary;
// Objects of one file are initialised from top to bottom. The two domains must therefore stay
// below the host names they are built from, or they would be a lone dot.
const QString kSecondaryDomain = QLatin1Char('.') + kSecondary;
// The primary site's cookie URL, "http://qalmex.com".
const QUrl kPrimarySite(QStringLiteral("http://") + kPrimary);

// --- Machine identity ---------------------------------------------------------------------------

IdentitySources FixedSources(std::vector<MacAddress> adapters, std::array<std::uint32_t, 5> words,
                             std::optional<std::uint32_t> serial) {
    // The lambdas capture by value, so the sources stay usable after the arguments are gone, and
    // asking them twice gives the same answer.
    return IdentitySources{[=] { return adapters; }, [=] { return words; }, [=] { return serial; }};
}

// Starts from an empty string because BuildMachineIdentity appends to what it is given. The result
// becomes UTF-8 so that a failed comparison prints as readable text.
std::string IdentityOf(const IdentitySources& sources) {
    std::u16string identity;
    BuildMachineIdentity(identity, sources);
    return QString::fromStdU16String(identity).toStdString();
}

// Each case feeds fixed sources and compares the whole identity text, so a changed separator,
// digit count or letter case shows up at once. The serial is written as a signed 32-bit decimal:
// 0xFFFFFFFF gives -1 and 0x80000000 gives -2147483648. A serial of 0 is written as 0, while a
// missing serial leaves the field empty with its label kept.
TEST(MachineIdentity, FieldsInTheirFormats) {
    const MacAddress first{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const MacAddress second{0xA0, 0xb1, 0xC2, 0xD3, 0xE4, 0xF5};
    const std::array<std::uint32_t, 5> words{0x756E6547, 0x6C65746E, 0x49656E69, 0x1, 0xBFEBFBFF};
    // Every word takes eight upper-case hex digits with leading zeros, in array order and without
    // separators. The fourth word, 0x1, becomes 00000001, and five words make 40 digits.
    const std::string cpu = "|CPU=756E65476C65746E49656E6900000001BFEBFBFF|";
    const struct {
        const char* name;
        IdentitySources sources;
        std::string expected;
    } cases[] = {
        {"two adapters, one separator", FixedSources({first, second}, words, 1234567),
         "MAC=00-1A-2B-3C-4D-5E_A0-B1-C2-D3-E4-F5" + cpu + "HDD=1234567|VERSION=V1.1"},
        {"one adapter", FixedSources({second}, words, 0),
         "MAC=A0-B1-C2-D3-E4-F5" + cpu + "HDD=0|VERSION=V1.1"},
        {"no adapter", FixedSources({}, words, 7), "MAC=" + cpu + "HDD=7|VERSION=V1.1"},
        {"all serial bits set", FixedSources({}, words, 0xFFFFFFFFu),
         "MAC=" + cpu + "HDD=-1|VERSION=V1.1"},
        {"serial 2^31", FixedSources({}, words, 0x80000000u),
         "MAC=" + cpu + "HDD=-2147483648|VERSION=V1.1"},
        {"largest positive serial", FixedSources({}, words, 0x7FFFFFFFu),
         "MAC=" + cpu + "HDD=2147483647|VERSION=V1.1"},
        {"no volume information", FixedSources({first}, words, std::nullopt),
         "MAC=00-1A-2B-3C-4D-5E" + cpu + "HDD=|VERSION=V1.1"},
        {"leading zeros of the processor words",
         FixedSources({}, {0, 1, 0xABCDE, 0xFFFFFFFF, 0x10}, 1),
         "MAC=|CPU=0000000000000001000ABCDEFFFFFFFF00000010|HDD=1|VERSION=V1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdentityOf(c.sources), c.expected);
    }
}

// Covers two rules for the output string: text already in it stays in front, and running out of
// memory while the adapters are read is swallowed and leaves an empty string empty, with no
// half-built identity.
TEST(MachineIdentity, AppendsAndStaysEmptyWithoutMemory) {
    std::u16string text = u"x";
    BuildMachineIdentity(text, FixedSources({}, {}, 1));
    // Five zero words still give all 40 digits, and an empty adapter list keeps the MAC label.
    EXPECT_EQ(text, u"xMAC=|CPU=0000000000000000000000000000000000000000|HDD=1|VERSION=V1.1");

    IdentitySources noMemory = FixedSources({}, {}, 1);
    // Only the adapter source is replaced. The processor words and the serial still work, so an
    // empty result means that nothing of them was written either.
    noMemory.adapters = []() -> std::vector<MacAddress> { throw std::bad_alloc(); };
    std::u16string identity;
    BuildMachineIdentity(identity, noMemory);
    EXPECT_TRUE(identity.empty());
}

// Uses the real sources of the machine running the test, so only the form can be checked, not the
// values. The further calls must give the same text, which also depends on the adapters coming in
// a fixed order.
TEST(MachineIdentity, ThisComputerHasAStableWellFormedIdentity) {
    // The address list and the serial are optional, since a build machine may have no hardware
    // adapter or no readable volume. The 40 processor digits are required.
    const std::regex form(R"(^MAC=([0-9A-F]{2}(-[0-9A-F]{2}){5}(_[0-9A-F]{2}(-[0-9A-F]{2}){5})*)?)"
                          R"(\|CPU=[0-9A-F]{40}\|HDD=(-?[0-9]+)?\|VERSION=V1\.1$)");
    std::u16string identity;
    BuildMachineIdentity(identity);
    const std::string text = QString::fromStdU16String(identity).toStdString();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    for (int i = 0; i < 3; ++i) {
        std::u16string again;
        BuildMachineIdentity(again);
        EXPECT_EQ(again, identity);
    }
}

// A folder laid out like /sys/class/net. Interfaces backed by hardware have a "device" entry (a
// link to the bus device in the real tree); the ones software makes (bridges, veth pairs) do not.
class NetFolder {
public:
    enum class Backing { Device, Software };

    // Writes one interface folder with the files the reader looks at. The defaults describe a
    // hardware interface; extras are entries whose mere presence matters, such as "wireless", and
    // are made as empty folders.
    void Add(const std::string& name, int index, int type, int length, const std::string& address,
             Backing backing = Backing::Device, const std::vector<std::string>& extras = {}) {
        const std::filesystem::path folder = Path() / name;
        std::filesystem::create_directories(folder);
        Write(folder / "ifindex", std::to_string(index));
        Write(folder / "type", std::to_string(type));
        Write(folder / "addr_len", std::to_string(length));
        Write(folder / "address", address);
        if (backing == Backing::Device) {
            // The link's target lies beside the net folder, not in it, so it is not listed as an
            // interface itself.
            const std::filesystem::path bus = Root() / "bus" / name;
            std::filesystem::create_directories(bus);
            std::filesystem::create_directory_symlink(bus, folder / "device");
        }
        for (const std::string& extra : extras) {
            std::filesystem::create_directories(folder / extra);
        }
    }
    std::filesystem::path Path() const { return Root() / "net"; }

private:
    // The temporary folder and everything in it go away with this object, so paths taken from it
    // must not be used later.
    std::filesystem::path Root() const { return m_dir.path().toStdString(); }
    static void Write(const std::filesystem::path& file, const std::string& line) {
        // The line end is part of the imitation: files under /sys end their value with one, and
        // the reader has to cope with it.
        std::ofstream(file) << line << "\n";
    }
    QTemporaryDir m_dir;
};

// Three interfaces survive: zeth, mid and aeth, with indexes 2, 3 and 5. Sorted by name they would
// come out the other way round, so the expected list proves the order by index. The others fall
// out for their type or address length, a wireless entry, or an address that cannot be parsed.
TEST(MachineIdentity, EthernetInterfacesInIndexOrder) {
    using Backing = NetFolder::Backing;
    NetFolder net;
    net.Add("lo", 1, 772, 6, "00:00:00:00:00:00", Backing::Software);
    net.Add("zeth", 2, 1, 6, "02:00:00:00:00:02");
    net.Add("aeth", 5, 1, 6, "02:00:00:00:00:05");
    // Has a device entry, type 1 and a valid address like the accepted interfaces, so the
    // "wireless" entry is what excludes it. The next one does the same for "phy80211".
    net.Add("wlan0", 3, 1, 6, "02:00:00:00:00:03", Backing::Device, {"wireless"});
    net.Add("wlp2s0", 4, 1, 6, "02:00:00:00:00:04", Backing::Device, {"phy80211"});
    // Type 32 with a 20-byte address, which would not fit into the six bytes of a MacAddress.
    net.Add("ib0", 6, 32, 20, "80:00:00:48:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01");
    net.Add("odd", 7, 1, 6, "not an address");
    // Shares index 3 with wlan0, which is left out, and has lower-case hex letters in its address
    // to be parsed.
    net.Add("mid", 3, 1, 6, "0a:1b:2c:3d:4e:5f");

    const std::vector<MacAddress> adapters =
        identity_detail::EthernetAdaptersUnder(net.Path().string());
    const std::vector<MacAddress> expected = {
        {0x02, 0, 0, 0, 0, 0x02}, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {0x02, 0, 0, 0, 0, 0x05}};
    EXPECT_EQ(adapters, expected);
    // A folder that does not exist counts as having no adapters; it is not an error for the
    // caller.
    EXPECT_TRUE(identity_detail::EthernetAdaptersUnder("/no/such/folder").empty());
}

// Starting Docker or a virtual machine adds Ethernet interfaces made by software, with addresses
// that change from start to start: the identity stays what the hardware gives.
TEST(MachineIdentity, InterfacesMadeBySoftwareLeaveTheIdentityAlone) {
    using Backing = NetFolder::Backing;
    // Returns only the MAC field, the text before the first bar. The processor words and the
    // serial are fixed, so a difference between two calls can come only from the interface folder.
    const auto identityOf = [](const NetFolder& net) {
        IdentitySources sources;
        // Captures the folder by reference and reads it when BuildMachineIdentity asks. That is
        // fine because the sources do not outlive this call.
        sources.adapters = [&] {
            return identity_detail::EthernetAdaptersUnder(net.Path().string());
        };
        sources.processorWords = [] { return std::array<std::uint32_t, 5>{}; };
        sources.volumeSerial = [] { return std::optional<std::uint32_t>(7); };
        std::u16string identity;
        BuildMachineIdentity(identity, sources);
        return QString::fromStdU16String(identity).section(QLatin1Char('|'), 0, 0).toStdString();
    };
    NetFolder net;
    net.Add("lo", 1, 772, 6, "00:00:00:00:00:00", Backing::Software);
    net.Add("enp3s0", 2, 1, 6, "00:1a:2b:3c:4d:5e");
    net.Add("enp4s0", 3, 1, 6, "00:1a:2b:3c:4d:5f");
    const std::string before = identityOf(net);
    EXPECT_EQ(before, "MAC=00-1A-2B-3C-4D-5E_00-1A-2B-3C-4D-5F");

    const struct {
        const char* name;
        int index;
        const char* address;
    } software[] = {
        {"docker0", 4, "02:42:ac:11:00:01"},         {"veth3f2a1b0", 6, "6a:1e:22:90:4c:11"},
        {"br-5c0e1d2f3a4b", 5, "02:42:7d:0a:33:02"}, {"virbr0", 7, "52:54:00:12:34:56"},
        {"vnet0", 8, "fe:54:00:12:34:57"},           {"ifb0", 9, "8e:2c:1b:00:00:01"},
    };
    // The interfaces pile up from one round to the next, as on a computer where several of these
    // programs run. Each has type 1, six address bytes and a valid address, so only the missing
    // device entry sets it apart from a real adapter.
    for (const auto& s : software) {
        SCOPED_TRACE(s.name);
        net.Add(s.name, s.index, 1, 6, s.address, Backing::Software);
        EXPECT_EQ(identityOf(net), before);
    }
    // A real adapter plugged in later (a USB network adapter) does count, in index order.
    net.Add("enx001122334455", 10, 1, 6, "00:11:22:33:44:55");
    // Index 10 is the highest so far, so the new address goes to the end and the earlier part
    // stays as it was.
    EXPECT_EQ(identityOf(net), before + "_00-11-22-33-44-55");
}

// --- Binding request address and answers --------------------------------------------------------

TEST(BindingUrl, IdentityUnencodedAndRandomWithoutLeadingZeros) {
    // The identity holds equals signs and bars, which an ordinary URL encoder might escape. The
    // expected address has them as they stand, because the text must arrive unchanged.
    const std::u16string identity =
        u"MAC=00-1A-2B-3C-4D-5E_A0-B1-C2-D3-E4-F5|CPU=0|HDD=-1|VERSION=V1.1";
    // The number is put as plain digits behind "0.", so it is not a true fraction: 0 gives 0.0,
    // and the largest draw gives sixteen nines.
    EXPECT_EQ(BindingUrl(kPrimaryWww, QStringLiteral("HW_INFO"), identity, 0),
              "http://" + kPrimaryWww.toStdString() +
                  "/ashx/ClientHWHandler.ashx?ran=0.0&op=HW_INFO&uuid="
                  "MAC=00-1A-2B-3C-4D-5E_A0-B1-C2-D3-E4-F5|CPU=0|HDD=-1|VERSION=V1.1");
    EXPECT_EQ(BindingUrl(kSecondaryWww, QStringLiteral("HW_STATE"), u"x", kBindingRandomMax),
              "http://" + kSecondaryWww.toStdString() +
                  "/ashx/ClientHWHandler.ashx?ran=0.9999999999999999&op=HW_STATE&uuid=x");
}

// Checks the address form and the random number together. A generator with the same seed and
// distribution runs beside the holder and must stay in step with it through 200 addresses.
TEST(BindingUrl, HolderDrawsFromItsSeededGenerator) {
    const std::string prefix = "http://" + kPrimaryWww.toStdString();
    // One to sixteen digits, with no leading zero unless the number is 0 itself.
    const std::regex form(R"(^/ashx/ClientHWHandler\.ashx\?ran=0\.(0|[1-9][0-9]{0,15}))"
                          R"(&op=HW_STATE&uuid=MAC=\|CPU=\|HDD=\|VERSION=V1\.1$)");
    CUrl holder(42);
    // Before the first SetBindingUrl the holder has an empty address.
    EXPECT_EQ(holder.Get(), "");

    std::mt19937 reference(42);
    // The result depends on the range as well as the seed, so the bounds must be the ones the
    // holder uses.
    std::uniform_int_distribution<std::uint64_t> draw(0, kBindingRandomMax);
    std::set<std::size_t> lengths;
    for (int i = 0; i < 200; ++i) {
        holder.SetBindingUrl(kPrimaryWww, QStringLiteral("HW_STATE"),
                             u"MAC=|CPU=|HDD=|VERSION=V1.1");
        const std::string url = holder.Get();
        // The host is compared as plain text and cut off, so its dots need no escaping in the
        // pattern.
        ASSERT_EQ(url.substr(0, prefix.size()), prefix);
        const std::string rest = url.substr(prefix.size());
        std::smatch match;
        ASSERT_TRUE(std::regex_match(rest, match, form)) << url;
        // Exactly one number is drawn for each address. A second draw inside SetBindingUrl, or a
        // skipped one, would put the two generators out of step from then on.
        EXPECT_EQ(match[1].str(), std::to_string(draw(reference)));
        lengths.insert(match[1].length());
    }
    // Nine tenths of the range has sixteen digits, so 200 draws without one would mean that the
    // range had been narrowed.
    EXPECT_TRUE(lengths.count(16)) << "draws cover the whole range";

    // Holders made in the same second start with the same number.
    CUrl a, b;
    // Host, operation and identity are the same for both holders, so the addresses can differ only
    // in the drawn number.
    a.SetBindingUrl(QStringLiteral("h"), QStringLiteral("o"), u"i");
    b.SetBindingUrl(QStringLiteral("h"), QStringLiteral("o"), u"i");
    if (a.Get() != b.Get()) {
        // The second ticked over between the two; two more fall in one second.
        CUrl c, d;
        c.SetBindingUrl(QStringLiteral("h"), QStringLiteral("o"), u"i");
        d.SetBindingUrl(QStringLiteral("h"), QStringLiteral("o"), u"i");
        EXPECT_EQ(c.Get(), d.Get());
    }
}

TEST(BindingAnswers, TheTableMatchesWholeTextsOnly) {
    using Look = BindingAnswer::Look;
    const struct {
        std::u16string answer;
        bool known;
        Look look;
        std::u16string message;
    } cases[] = {
        {u"OK", true, Look::Bound, u""},
        {u"NO", true, Look::NotBound, u""},
        {u"SUCCESS", true, Look::Bound, u"成功绑定客户端，请重新刷新页面查看代理信息。"},
        {u"BIND", true, Look::Unchanged, u"此账号已绑定其他客户端。"},
        {u"NOLOGIN", true, Look::Unchanged, u"请登录"},
        {u"NOVIP", true, Look::Unchanged, u"请升级为广告位或Velcor会员"},
        {u"DBERROR", true, Look::Unchanged, u"写入数据失败，请致电：400-61-73520(免费)"},
        {u"NOCLIENT", true, Look::Unchanged, u"绑定异常，请致电：400-61-73520(免费)"},
        {u"ERROR", true, Look::Unchanged, u"绑定失败，请致电：400-61-73520(免费)"},
        {u"ok", false, Look::Unchanged, u""},
        {u"OK ", false, Look::Unchanged, u""},
        {u"SUCCESS\r\n", false, Look::Unchanged, u""},
        {u" NO", false, Look::Unchanged, u""},
        {u"", false, Look::Unchanged, u""},
        {u"OKAY", false, Look::Unchanged, u""},
    };
    // The lookup compares whole texts: a different case, a space before or after, a line end or
    // extra letters make an answer unknown. "OKAY" is not taken for "OK".
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.answer).toStdString());
        const BindingAnswer* row = FindBindingAnswer(c.answer);
        // An unknown answer gives a null pointer. Its look and message columns above are fillers
        // and are not compared.
        ASSERT_EQ(row != nullptr, c.known);
        if (row != nullptr) {
            EXPECT_EQ(row->look, c.look);
            // The table keeps its messages as UTF-8 bytes, so they are decoded before being
            // compared with the UTF-16 text.
            EXPECT_EQ(QString::fromUtf8(row->message).toStdU16String(), c.message);
        }
    }
}

// --- Site of an address -------------------------------------------------------------------------

TEST(SiteOfUrl, SecondaryFirstThenPrimary) {
    // A typed null, so that it can stand in the table beside the profile addresses. The comparison
    // is by pointer: SiteOfUrl has to return the shared profile object, not a copy.
    const SiteProfile* none = nullptr;
    const struct {
        QString url;
        const SiteProfile* site;
    } cases[] = {
        {PrimarySite().homePage, &PrimarySite()},
        {QStringLiteral("http://%1/").arg(kPrimary), &PrimarySite()},
        {SecondarySite().homePage, &SecondarySite()},
        {QStringLiteral("http://%1/?from=%2").arg(kPrimaryWww, kSecondary), &SecondarySite()},
        {QStringLiteral("http://%1/?to=%2").arg(kSecondaryWww, kPrimary), &SecondarySite()},
        {kSecondary + QStringLiteral("/daili/"), none},  // only at the very start
        {QStringLiteral("%1/?to=%2").arg(kSecondary, kPrimary), &PrimarySite()},
        {QStringLiteral("http://%1/").arg(kPrimaryWww.toUpper()), none},
        {QStringLiteral("http://example.org/"), none},
        {QString(), none},
    };
    // The host names are searched for in the whole address, not just in its host part. With both
    // present, the secondary site wins even when it appears only in the query. A secondary name at
    // position 0 is not counted, so "ruivin.com/?to=qalmex.com" falls through to the primary site.
    // Letter case counts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(SiteOfUrl(c.url), c.site);
    }
}

// --- Cookie mirror and the session-cookie visitor -----------------------------------------------

QNetworkCookie Cookie(const char* name, const char* value, const QString& domain,
                      const QString& path = QStringLiteral("/"), bool httpOnly = false,
                      bool secure = false) {
    // No expiry date is set, which makes it a session cookie. A domain with a leading dot covers
    // the sub-hosts too; without the dot it names one host.
    QNetworkCookie cookie(name, value);
    cookie.setDomain(domain);
    cookie.setPath(path);
    cookie.setHttpOnly(httpOnly);
    cookie.setSecure(secure);
    return cookie;
}

TEST(CookieMirror, StandardDomainAndPathMatch) {
    const QUrl& bare = kPrimarySite;
    // Lies below /daili, so the path cases have something to match: "/daili" ends at a slash of
    // this path and covers it, "/dai" stops inside a name and does not.
    const QUrl www(QStringLiteral("http://%1/daili/x.html").arg(kPrimaryWww));
    // One point in time serves for making the dated cookies and for judging them, so a slow run
    // cannot change a result.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QNetworkCookie expired = Cookie("a", "1", kPrimaryDomain);
    expired.setExpirationDate(now.addSecs(-10));
    QNetworkCookie lasting = Cookie("a", "1", kPrimaryDomain);
    lasting.setExpirationDate(now.addDays(10));
    const struct {
        const char* name;
        QNetworkCookie cookie;
        QUrl url;
        bool includeHttpOnly;
        bool matches;
    } cases[] = {
        {"domain cookie, bare host", Cookie("a", "1", kPrimaryDomain), bare, true, true},
        {"domain cookie, www host", Cookie("a", "1", kPrimaryDomain), www, true, true},
        {"host-only cookie of the bare host", Cookie("a", "1", kPrimary), bare, true, true},
        {"host-only cookie of www, bare host", Cookie("a", "1", kPrimaryWww), bare, true, false},
        {"other domain", Cookie("a", "1", kSecondaryDomain), bare, true, false},
        {"suffix but not a sub-host", Cookie("a", "1", QLatin1Char('.') + kPrimary.mid(2)), bare,
         true, false},
        {"deeper path, root URL", Cookie("a", "1", kPrimaryDomain, QStringLiteral("/daili")), bare,
         true, false},
        {"path prefix at a slash", Cookie("a", "1", kPrimaryDomain, QStringLiteral("/daili")), www,
         true, true},
        {"path prefix inside a name", Cookie("a", "1", kPrimaryDomain, QStringLiteral("/dai")), www,
         true, false},
        {"HttpOnly included", Cookie("a", "1", kPrimaryDomain, QStringLiteral("/"), true), bare,
         true, true},
        {"HttpOnly left out", Cookie("a", "1", kPrimaryDomain, QStringLiteral("/"), true), bare,
         false, false},
        {"secure over http", Cookie("a", "1", kPrimaryDomain, QStringLiteral("/"), false, true),
         bare, true, false},
        {"expired", expired, bare, true, false},
        {"not expired yet", lasting, bare, true, true},
    };
    // The sub-host case drops two letters from the host: ".lmex.com" is a text ending of
    // "qalmex.com" without its dot, but the match has to begin at a dot, so the cookie is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CookieMatchesUrl(c.cookie, c.url, c.includeHttpOnly, now), c.matches);
    }
}

// Records the session identifiers posted to it.
class Receiver : public QObject {
public:
    std::vector<QString> sessionIds;

protected:
    // Events that are not the session text message are ignored. The identifier is copied out
    // because Qt deletes a posted event once it has been delivered.
    void customEvent(QEvent* event) override {
        auto* message = dynamic_cast<platform::AppMessage*>(event);
        if (message != nullptr && message->Message() == WM_BROWSER_TEXT &&
            message->LParam() == TEXT_SESSION_ID && message->Payload<QString>() != nullptr) {
            sessionIds.push_back(*message->Payload<QString>());
        }
    }
};

// A visit returns true when the visitor has found the session cookie and posted its value. Four
// visits below do so, and the receiver must get just those four values, in that order.
TEST(CookieMirror, VisitorPostsTheFirstSessionCookieOnly) {
    Receiver receiver;
    platform::MessageTargetOwner owner(&receiver);
    CGetCefCookie visitor(owner.Target());
    const QUrl& site = kPrimarySite;

    CookieMirror mirror(nullptr);
    EXPECT_FALSE(mirror.VisitUrlCookies(site, true, visitor)) << "no cookie: the visit ends";

    mirror.Add(Cookie("asp.net_sessionid", "lower", kPrimaryDomain));
    mirror.Add(Cookie("ASP.NET_SessionId", "other-site", kSecondaryDomain));
    mirror.Add(Cookie("PC_CLIENT_UUID", "MAC=|CPU=", kPrimaryDomain));
    // The mirror now holds the name in lower case, the right name for the other site, and another
    // name for this site. None of them may be taken.
    EXPECT_FALSE(mirror.VisitUrlCookies(site, true, visitor)) << "letter case counts";

    mirror.Add(Cookie("ASP.NET_SessionId", "first", kPrimaryDomain, QStringLiteral("/"), true));
    EXPECT_FALSE(mirror.VisitUrlCookies(site, false, visitor)) << "HttpOnly left out";
    mirror.Add(Cookie("ASP.NET_SessionId", "second", kPrimary));
    // Both session cookies match the address now, and the one added earlier is taken, so this
    // posts "first".
    EXPECT_TRUE(mirror.VisitUrlCookies(site, true, visitor));

    // The same name, domain and path replaces a cookie; removing it leaves the other one.
    mirror.Add(Cookie("ASP.NET_SessionId", "renewed", kPrimaryDomain));
    // Replacing moves a cookie to the end of the mirror. "second" now stands before "renewed" and
    // is what gets posted.
    EXPECT_TRUE(mirror.VisitUrlCookies(site, true, visitor));
    mirror.Remove(Cookie("ASP.NET_SessionId", "", kPrimaryDomain));
    // Removal goes by name, domain and path; the empty value given here plays no part. Only the
    // host-only cookie is left, so "second" is posted again.
    EXPECT_TRUE(mirror.VisitUrlCookies(site, true, visitor));
    mirror.Add(Cookie("ASP.NET_SessionId", "", kPrimaryDomain));
    mirror.Remove(Cookie("ASP.NET_SessionId", "", kPrimary));
    // The one session cookie left has an empty value. It still counts as found, and an empty
    // identifier is posted.
    EXPECT_TRUE(mirror.VisitUrlCookies(site, true, visitor));

    // Posted messages wait in the queue until the event loop runs. No loop is running here, so
    // they are delivered by hand, and only those for this receiver.
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.sessionIds,
              (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second"),
                                    QStringLiteral("second"), QString()}));
}

TEST(CookieMirror, AStaleWindowGetsNothing) {
    auto receiver = std::make_unique<Receiver>();
    auto owner = std::make_unique<platform::MessageTargetOwner>(receiver.get());
    CGetCefCookie visitor(owner->Target());
    // Ends the target while the receiver itself still lives, so an empty list below means that the
    // message was dropped, not that there was no one to record it.
    owner.reset();
    CookieMirror mirror(nullptr);
    mirror.Add(Cookie("ASP.NET_SessionId", "x", kPrimaryDomain));
    // The return value tells that the cookie was found, not that its value arrived.
    EXPECT_TRUE(mirror.VisitUrlCookies(kPrimarySite, true, visitor));
    QCoreApplication::sendPostedEvents(receiver.get());
    EXPECT_TRUE(receiver->sessionIds.empty());
}

// A cookie database as the browser writes it (the columns the client reads).
bool WriteCookieDatabase(const QString& path, const std::vector<std::string>& rows) {
    // Each row is the text of one SQL value list with all 18 columns in the order of the table. It
    // goes into the script as it stands, so its strings bring their own quotes.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed as
        // well. Closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    std::string script =
        "CREATE TABLE cookies(creation_utc INTEGER, host_key TEXT, top_frame_site_key TEXT, "
        "name TEXT, value TEXT, encrypted_value BLOB, path TEXT, expires_utc INTEGER, "
        "is_secure INTEGER, is_httponly INTEGER, last_access_utc INTEGER, has_expires INTEGER, "
        "is_persistent INTEGER, priority INTEGER, samesite INTEGER, source_scheme INTEGER, "
        "source_port INTEGER, is_same_party INTEGER);";
    for (const std::string& row : rows) {
        script += "INSERT INTO cookies VALUES(" + row + ");";
    }
    // Runs the whole script and stops at the first statement that fails, so one bad row makes the
    // result false.
    const bool ok = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The rows are written with creation times 2, 1, 3, 4 and must come back as 1, 2, 3, 4. The test
// then follows the kept cookies into a mirror.
TEST(CookieFile, KeptCookiesAreReadOldestFirst) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Cookies"));
    const std::string primaryDomain = kPrimaryDomain.toStdString();
    const std::string primaryWww = kPrimaryWww.toStdString();
    // 13350000000000000 us after 1601-01-01 is 2024-01-15 (Unix 1705526400). The smallest and
    // largest expiry times a damaged database may hold must not overflow the conversion.
    ASSERT_TRUE(WriteCookieDatabase(
        file,
        {"2,'" + primaryDomain + "','','ASP.NET_SessionId','s2','','/',0,0,1,0,0,0,1,-1,1,80,0",
         "1,'" + primaryWww + "','','PC_CLIENT_UUID','MAC=|CPU=','','/daili'," +
             "13350000000000000,1,0,0,1,1,1,-1,1,80,0",
         "3,'" + primaryDomain + "','','oldest','v','','/',-9223372036854775808,0,0,0,1,1,1," +
             "-1,1,80,0",
         "4,'" + primaryDomain + "','','latest','v','','/',9223372036854775807,0,0,0,1,1,1," +
             "-1,1,80,0"}));
    const std::vector<QNetworkCookie> cookies = ReadBrowserCookieFile(file);
    // Stops the test here on a wrong count, since the lines below index up to the fourth cookie.
    ASSERT_EQ(cookies.size(), 4u);
    EXPECT_EQ(cookies[0].name(), "PC_CLIENT_UUID");
    EXPECT_EQ(cookies[0].value(), "MAC=|CPU=");
    EXPECT_EQ(cookies[0].domain(), kPrimaryWww);
    EXPECT_EQ(cookies[0].path(), QStringLiteral("/daili"));
    EXPECT_TRUE(cookies[0].isSecure());
    EXPECT_FALSE(cookies[0].isHttpOnly());
    // The stored time counts microseconds from 1601, and Qt wants seconds from 1970.
    // 13350000000000000 becomes 13350000000 seconds, less the 11644473600 seconds between the two
    // starting points.
    EXPECT_EQ(cookies[0].expirationDate().toSecsSinceEpoch(), 13350000000LL - 11644473600LL);
    EXPECT_EQ(cookies[1].name(), "ASP.NET_SessionId");
    EXPECT_EQ(cookies[1].domain(), kPrimaryDomain);
    EXPECT_TRUE(cookies[1].isHttpOnly());
    // Its has_expires column is 0, so the stored expiry of 0 must not be read as a date long past.
    EXPECT_TRUE(cookies[1].isSessionCookie());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(cookies[2].name(), "oldest");
    EXPECT_LT(cookies[2].expirationDate(), now) << "expired long ago";
    EXPECT_FALSE(CookieMatchesUrl(cookies[2], kPrimarySite, true, now));
    EXPECT_EQ(cookies[3].name(), "latest");
    EXPECT_GT(cookies[3].expirationDate(), now) << "expires far in the future";
    EXPECT_TRUE(CookieMatchesUrl(cookies[3], kPrimarySite, true, now));

    // A missing file is not created; a file that is no cookie database gives nothing.
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(ReadBrowserCookieFile(missing).empty());
    // SQLite creates a missing database when opened in its default way, so the reader has to avoid
    // that.
    EXPECT_FALSE(QFile::exists(missing));
    const QString text = dir.filePath(QStringLiteral("text"));
    {
        // The block ends before the file is read, so the text has been written out and the file
        // closed by then.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a database");
    }
    EXPECT_TRUE(ReadBrowserCookieFile(text).empty());

    // Kept cookies go into a mirror without replacing what it learned meanwhile.
    CookieMirror mirror(nullptr);
    mirror.Add(Cookie("ASP.NET_SessionId", "live", kPrimaryDomain));
    // The file's session cookie "s2" has the same name, domain and path as the live one, so it is
    // dropped. The others are added behind it.
    mirror.AddKept(ReadBrowserCookieFile(file));
    QStringList visible;
    // PC_CLIENT_UUID stays away because it belongs to the www host, to a deeper path and to secure
    // connections, and "oldest" has expired.
    for (const QNetworkCookie& cookie : mirror.CookiesFor(kPrimarySite, true)) {
        visible << QString::fromUtf8(cookie.name() + '=' + cookie.value());
    }
    EXPECT_EQ(visible,
              (QStringList{QStringLiteral("ASP.NET_SessionId=live"), QStringLiteral("latest=v")}));
}

// --- Version answers ----------------------------------------------------------------------------

TEST(VersionAnswer, DifferenceNotOrderAndForceExactlyOne) {
    // Wraps the entries in a complete answer and packs the bytes into the 16-bit string form in
    // which OfferedRelease takes them.
    const auto answer = [](const std::string& entry) {
        return platform::PackBytes(R"({"state":1,"data":[)" + entry + "]}");
    };
    // The force part is raw JSON text with its own leading comma, so a case can leave the field
    // out or give it the wrong type.
    const auto entry = [](const std::string& num, const std::string& force) {
        return R"({"num":")" + num + R"(","explain":"x","path":"http://p/","size":1)" + force + "}";
    };
    // As long as the cap itself, so the padded answer is certain to be cut inside the padding. The
    // entry at its front is complete, yet the text never closes and must offer nothing.
    const std::string huge(kVersionAnswerBytes, ' ');
    const struct {
        const char* name;
        std::u16string packed;
        QString local;
        VersionAction action;
    } cases[] = {
        {"same version", answer(entry("1.3", R"(,"force":"1")")), QStringLiteral("1.3"),
         VersionAction::None},
        // Only a newer version updates, compared number by number.
        {"older version", answer(entry("1.2", R"(,"force":"1")")), QStringLiteral("1.3"),
         VersionAction::None},
        {"older by numbers", answer(entry("1.9", "")), QStringLiteral("1.10"), VersionAction::None},
        {"newer by numbers", answer(entry("1.10", "")), QStringLiteral("1.9"),
         VersionAction::Update},
        {"the same with a .0", answer(entry("1.3.0", "")), QStringLiteral("1.3"),
         VersionAction::None},
        {"no version number", answer(entry("1.4 ", "")), QStringLiteral("1.3"),
         VersionAction::None},
        {"no local version", answer(entry("1.3", "")), QString(), VersionAction::Update},
        {"a damaged local version", answer(entry("1.3", "")), QStringLiteral("abc"),
         VersionAction::Update},
        {"forced", answer(entry("1.4", R"(,"force":"1")")), QStringLiteral("1.3"),
         VersionAction::ForceUpdate},
        {"force 01", answer(entry("1.4", R"(,"force":"01")")), QStringLiteral("1.3"),
         VersionAction::Update},
        {"force as a number", answer(entry("1.4", R"(,"force":1)")), QStringLiteral("1.3"),
         VersionAction::Update},
        {"first entry decides", answer(entry("1.3", "") + "," + entry("1.4", R"(,"force":"1")")),
         QStringLiteral("1.3"), VersionAction::None},
        {"num not a string", answer(R"({"num":1.4,"force":"1"})"), QStringLiteral("1.3"),
         VersionAction::None},
        {"entry not an object", answer(R"("1.4")"), QStringLiteral("1.3"), VersionAction::None},
        {"no entry", answer(""), QStringLiteral("1.3"), VersionAction::None},
        {"data an object", platform::PackBytes(R"({"state":1,"data":{"num":"1.4"}})"),
         QStringLiteral("1.3"), VersionAction::None},
        {"state as text", platform::PackBytes(R"({"state":"1","data":[{"num":"1.4"}]})"),
         QStringLiteral("1.3"), VersionAction::None},
        {"state 0", platform::PackBytes(R"({"state":0,"data":[{"num":"1.4"}]})"),
         QStringLiteral("1.3"), VersionAction::None},
        {"not JSON", platform::PackBytes("<html>404</html>"), QStringLiteral("1.3"),
         VersionAction::None},
        {"empty", std::u16string(), QStringLiteral("1.3"), VersionAction::None},
        {"binary", platform::PackBytes(std::string("\x01\xFF\xFE{\x00\x80", 6)),
         QStringLiteral("1.3"), VersionAction::None},
        {"cut off", platform::PackBytes(R"({"state":1,"data":[{"num":"1.4")"),
         QStringLiteral("1.3"), VersionAction::None},
        {"huge answer cut at the cap",
         platform::PackBytes((R"({"state":1,"data":[{"num":"1.4"}],"pad":")" + huge + "\"}")
                                 .substr(0, kVersionAnswerBytes)),
         QStringLiteral("1.3"), VersionAction::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The release is a temporary that lives until VersionActionOf has returned, so the raw
        // pointer must not be kept beyond this statement. An answer without a usable release must
        // lead to no action.
        EXPECT_EQ(VersionActionOf(OfferedRelease(c.packed).get(), c.local), c.action);
    }
}

// --- The services object ------------------------------------------------------------------------

// What a SiteServices reported, in order: "look bound", "box <caption>|<text>", "close",
// "bind handled", "version handled".
class ServiceEvents {
public:
    // The connections hold this object's address and have no receiver object that would end them.
    // It must stay in place for as long as the services may emit a signal.
    explicit ServiceEvents(SiteServices& services) {
        QObject::connect(&services, &SiteServices::boundLookChanged, [this](bool bound) {
            m_events << (bound ? QStringLiteral("look bound") : QStringLiteral("look not bound"));
        });
        QObject::connect(&services, &SiteServices::messageBoxRequested,
                         [this](const QString& text, const QString& caption) {
                             // The signal brings the text first; the record puts the caption
                             // first.
                             m_events << QStringLiteral("box %1|%2").arg(caption, text);
                         });
        QObject::connect(&services, &SiteServices::closeRequested,
                         [this] { m_events << QStringLiteral("close"); });
        QObject::connect(&services, &SiteServices::bindAnswerHandled,
                         [this] { m_events << QStringLiteral("bind handled"); });
        QObject::connect(&services, &SiteServices::versionAnswerHandled,
                         [this] { m_events << QStringLiteral("version handled"); });
    }
    // Hands over the list and leaves an empty one, so each case sees only its own events.
    QStringList Take() { return std::exchange(m_events, {}); }

private:
    QStringList m_events;
};

TEST(SiteServices, BindingAnswersPostedToItShowTheLookBeforeTheBox) {
    SiteServices services(nullptr);
    ServiceEvents events(services);
    const QString success =
        QStringLiteral("box 系统提示|成功绑定客户端，请重新刷新页面查看代理信息。");
    const struct {
        const char* name;
        std::optional<std::string> answer;  // nothing: the read failed
        QStringList events;
    } cases[] = {
        {"SUCCESS", "SUCCESS", {"look bound", success, "bind handled"}},
        {"OK", "OK", {"look bound", "bind handled"}},
        {"NO", "NO", {"look not bound", "bind handled"}},
        {"NOLOGIN", "NOLOGIN", {"box 系统提示|请登录", "bind handled"}},
        {"other text", "OK\n", {"bind handled"}},
        {"read failed", std::nullopt, {"bind handled"}},
    };
    // The same services object goes through all the cases. An answer that keeps the look, such as
    // NOLOGIN, must report no look change at all, and "bind handled" comes last even when the read
    // failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed read is posted as a message with a null payload, so the handler has to test for
        // it.
        ASSERT_TRUE(services.Target().Post(
            WM_BIND_RESULT, c.answer ? std::make_unique<std::string>(*c.answer) : nullptr));
        EXPECT_TRUE(events.Take().isEmpty()) << "answers are handled by the event loop";
        QCoreApplication::sendPostedEvents(&services);
        EXPECT_EQ(events.Take(), c.events);
    }
}

TEST(SiteServices, AnswersForServicesThatAreGoneGoNowhere) {
    auto services = std::make_unique<SiteServices>(nullptr);
    // A copy of the target, as a worker thread would hold while its request is under way. It stays
    // usable after the services are gone, and Post then returns false.
    const platform::MessageTarget target = services->Target();
    services.reset();
    EXPECT_FALSE(target.Post(WM_BIND_RESULT, std::make_unique<std::string>("SUCCESS")));
    EXPECT_FALSE(target.Post(WM_VERSION_RESULT, std::make_unique<CUpdate>()));
}

TEST(SiteServices, AnotherVersionStartsTheUpdaterAndAForcedOneAsksToClose) {
    // A program folder whose stand-in updater records each start.
    const qltest::TempFolder folder("ql_services");
    // The updater script, its record and the services' start of the updater go by names relative
    // to the current folder, so this must be set before the files are written.
    const qltest::CurrentFolder inFolder(folder.Path());
    qltest::WriteFile("update", "#!/bin/sh\necho started >> started.txt\n");
    // The file has to be executable, or the script could not be started.
    std::filesystem::permissions("update", std::filesystem::perms::owner_all);
    // Each start appends one line to the record, so the number of line ends is the number of
    // starts.
    const auto starts = [] {
        const std::string record = qltest::ReadFile("started.txt");
        return static_cast<int>(std::count(record.begin(), record.end(), '\n'));
    };
    const auto answer = [](const std::string& num, const std::string& force) {
        return R"({"state":1,"data":[{"num":")" + num + R"(","force":")" + force + R"("}]})";
    };

    SiteServices services(nullptr);  // no local data file read: any version is another one
    ServiceEvents events(services);
    const struct {
        const char* name;
        std::optional<std::string> answer;  // nothing: the read failed
        bool starts;
        QStringList events;
    } cases[] = {
        {"another version", answer("1.4", "0"), true, {"version handled"}},
        {"forced", answer("1.4", "1"), true, {"close", "version handled"}},
        {"not JSON", "<html/>", false, {"version handled"}},
        {"read failed", std::nullopt, false, {"version handled"}},
    };
    int expectedStarts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As the version worker posts it: the release the answer offers, if any.
        platform::AppMessage message(
            WM_VERSION_RESULT, c.answer ? OfferedRelease(platform::PackBytes(*c.answer)) : nullptr);
        // Calls the handler directly, without the queue, so the signals are already recorded when
        // it returns. For the forced version, "close" has to come before "version handled".
        services.OnVersionResult(message);
        EXPECT_EQ(events.Take(), c.events);
        // The record is never cleared, so the count runs on through the cases: 1, 2, 2, 2.
        expectedStarts += c.starts ? 1 : 0;
        // The updater is a separate process that writes its line some time after the handler has
        // returned, hence the wait.
        EXPECT_TRUE(qltest::WaitFor([&] { return starts() == expectedStarts; }));
    }
    // A start that should not have happened would have been recorded by now.
    EXPECT_EQ(starts(), expectedStarts);
}

}  // namespace

// The tests bring their own main because posted events need an application object. Google Test
// takes its own options out of the argument list first.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Has to exist before the first test runs and outlive the last one, so it stands here and not
    // in a single test.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
