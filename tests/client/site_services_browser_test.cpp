// The client's site services with the real browser against the stand-in portal, under a real X
// server: the binding requests and their cookies, the answer table, the session-cookie query, the
// version check with its hand-off to the updater, and the client's start without an identity.
//
// One program, one application object and one runtime start for the in-process cases; the
// program folder is a temporary directory that is the current directory for the whole run. The
// hand-off to the real updater and the start without an identity run as processes of their own.
#include "client/browser/browser_view.h"
#include "client/browser/simple_app.h"
#include "client/client_messages.h"
#include "client/services/machine_identity.h"
#include "client/services/site_profile.h"
#include "client/services/site_services.h"
#include "client/ui/ql_client_dlg.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/ini.h"
#include "common/platform/process.h"
#include "tests/client/client_test_support.h"
#include "tests/support/portal_process.h"
#include "tests/support/slowdown.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace qlclient;
using qltest::PortalProcess;
using qltest::PortalRequest;
using qltest::ReadFile;
using qltest::RunEventsUntil;

// The toolbar's bind button.
CSkinButton& BindButton(qltest::RecordedClient& client) {
    return qltest::Control<CSkinButton>(*client.window.ToolBar(), "IDC_BIND");
}

// A bound of the normal build for one step (RunEventsUntil and BoundMs stretch it).
constexpr int kWaitMs = 60000;
const QString kBindingPath = QStringLiteral("/ashx/ClientHWHandler.ashx");
const QString kVersionPath = QStringLiteral("/ashx/GetVersion.ashx");
const QString kSuccessText = QStringLiteral("成功绑定客户端，请重新刷新页面查看代理信息。");
// The stand-in updater of the program folder appends a line to this file each time it starts.
const QString kUpdaterRecord = QStringLiteral("update-started.txt");

// What the whole run shares.
qltest::BrowserRun g_shared;

QString ThisIdentity() {
    std::u16string identity;
    BuildMachineIdentity(identity);
    return QString::fromStdU16String(identity);
}

bool IsBindingRequest(const PortalRequest& request) {
    return request.pathOnly() == kBindingPath;
}

std::vector<PortalRequest> BindingRequests() {
    std::vector<PortalRequest> found;
    for (const PortalRequest& request : g_shared.portal->requests()) {
        if (IsBindingRequest(request)) {
            found.push_back(request);
        }
    }
    return found;
}

int CountRequests(const QString& path) {
    int count = 0;
    for (const PortalRequest& request : g_shared.portal->requests()) {
        count += request.pathOnly() == path ? 1 : 0;
    }
    return count;
}

int UpdaterStarts() {
    QFile record(kUpdaterRecord);
    if (!record.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return static_cast<int>(record.readAll().count('\n'));
}

class SiteServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(QStringLiteral("NXconfig.ini"));
        WriteDataFile(R"({"updata":"1.3"})");
        g_shared.portal->writeVersion(
            PortalProcess::versionAnswer(QStringLiteral("1.3"), QString()));
        g_shared.portal->setOptions(QStringLiteral("version"), {});
        g_shared.portal->clearBindingAnswers();
        // A fresh browser session: no member logged in.
        QWebEngineCookieStore* cookies = g_shared.runtime->Profile()->cookieStore();
        cookies->deleteAllCookies();
        g_shared.portal->clearRequests();
        QFile::remove(kUpdaterRecord);
    }

    static void WriteDataFile(const std::string& text) { qltest::WriteFile("config.nxdata", text); }

    // A new member of the portal, so that no binding of an earlier case is in the way.
    static QString NewMember(bool vip) {
        static int number = 0;
        const QString user = QStringLiteral("member%1").arg(++number);
        g_shared.portal->addMember(user, QStringLiteral("pw"), vip);
        return user;
    }

    // Opens a client on the site `urlType` and waits until its start page has loaded.
    std::unique_ptr<qltest::RecordedClient> OpenClient(int urlType = 1) {
        EXPECT_TRUE(platform::WritePrivateProfileString(
            u"Setting", u"urlType", QString::number(urlType).toStdU16String(), "./NXconfig.ini"));
        auto client = std::make_unique<qltest::RecordedClient>(g_shared.runtime->Profile());
        client->Create();
        EXPECT_TRUE(WaitLoaded(*client, StartPage(static_cast<UrlType>(urlType))));
        return client;
    }

    // Waits until a load of `url` has ended.
    static bool WaitLoaded(qltest::RecordedClient& client, const QString& url) {
        return RunEventsUntil(
            [&] {
                return client.window.Browser() != nullptr &&
                       !client.window.Browser()->IsLoading() &&
                       std::find(client.loadsEnded.begin(), client.loadsEnded.end(), url) !=
                           client.loadsEnded.end();
            },
            kWaitMs);
    }

    static bool LoadAndWait(qltest::RecordedClient& client, const QString& url,
                            const QString& landing = QString()) {
        client.loadsEnded.clear();
        client.window.Browser()->LoadURL(url);
        return WaitLoaded(client, landing.isEmpty() ? url : landing);
    }

    // Logs the member in through the portal's login page of the site; lands on its home page.
    static bool LogIn(qltest::RecordedClient& client, const QString& member,
                      const SiteProfile& site = PrimarySite(),
                      const QString& password = QStringLiteral("pw")) {
        const QString login = QStringLiteral("http://%1/login?username=%2&password=%3")
                                  .arg(site.wwwHost, member, password);
        return LoadAndWait(client, login, site.homePage);
    }

    // Waits for the next binding request with the operation and the answers to it.
    static std::optional<PortalRequest> WaitBinding(qltest::RecordedClient& client,
                                                    int answersBefore, const QString& operation) {
        const auto request = g_shared.portal->waitForRequest(
            [&](const PortalRequest& r) {
                return IsBindingRequest(r) && r.query(QStringLiteral("op")) == operation;
            },
            kWaitMs);
        EXPECT_TRUE(RunEventsUntil([&] { return client.bindResults > answersBefore; }, kWaitMs));
        return request;
    }

    static QString ContactsVisible(qltest::RecordedClient& client) {
        return qltest::RunJavaScript(
                   client.window.Browser(),
                   QStringLiteral("document.getElementById('contacts').dataset.visible"), kWaitMs)
            .toString();
    }

    // The session identifier the portal gave the browser, as the browser sent it back.
    static QString SessionSentTo(const QString& url) {
        QString session;
        for (const PortalRequest& request : g_shared.portal->requests()) {
            const QStringList values = request.cookies(QStringLiteral("ASP.NET_SessionId"));
            if (request.url == url && !values.isEmpty()) {
                session = values.last();
            }
        }
        return session;
    }
};

TEST_F(SiteServicesTest, LoggedInMemberAsksTheStateBindsAndSeesTheContacts) {
    // The portal's demo member (VIP), bound to nothing yet: this case runs first.
    const QString identity = ThisIdentity();
    const QString member = QStringLiteral("demo");
    ASSERT_FALSE(g_shared.portal->isBound(member, identity));
    const auto client = OpenClient(1);
    EXPECT_TRUE(client->bindingStarted.empty()) << "no member is logged in yet";
    EXPECT_FALSE(client->window.Services().CookieQueryBusy())
        << "a query without a session cookie is over";

    // Logged in, the finished load asks whether this computer is bound.
    ASSERT_TRUE(LogIn(*client, member, PrimarySite(), QStringLiteral("demo123")));
    const auto state = WaitBinding(*client, 0, QStringLiteral("HW_STATE"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->host, PortalProcess::primaryWwwHost());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/ashx/ClientHWHandler\\.ashx\\?ran=0\\.(0|[1-9]"
                                                  "[0-9]{0,15})&op=HW_STATE&uuid=(.*)$"))
                    .match(state->path)
                    .hasMatch())
        << state->path.toStdString();
    EXPECT_TRUE(state->path.endsWith(QStringLiteral("&uuid=") + identity))
        << "the identity goes unencoded: " << state->path.toStdString();
    EXPECT_EQ(state->header(QStringLiteral("User-Agent")), QStringLiteral("QLMX"));
    EXPECT_EQ(state->cookies(QStringLiteral("PC_CLIENT_UUID")), QStringList{identity});
    const QString session = SessionSentTo(PrimarySite().homePage);
    ASSERT_FALSE(session.isEmpty());
    EXPECT_EQ(state->cookies(QStringLiteral("ASP.NET_SessionId")), QStringList{session});
    EXPECT_FALSE(client->BoundLook()) << "answer NO";
    EXPECT_TRUE(client->boxes.empty());

    // The browser's own page requests carry the client identifier.
    const auto home = g_shared.portal->waitForRequest(
        [](const PortalRequest& r) { return r.url == PrimarySite().homePage; });
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->cookies(QStringLiteral("PC_CLIENT_UUID")), QStringList{identity});
    EXPECT_EQ(ContactsVisible(*client), QStringLiteral("0"));

    // The bind button binds: success, shown with the button already in its bound look.
    const int stateAnswers = client->bindResults;
    BindButton(*client).click();
    const auto bind = WaitBinding(*client, stateAnswers, QStringLiteral("HW_INFO"));
    ASSERT_TRUE(bind.has_value());
    EXPECT_EQ(bind->cookies(QStringLiteral("PC_CLIENT_UUID")), QStringList{identity});
    EXPECT_EQ(bind->cookies(QStringLiteral("ASP.NET_SessionId")), QStringList{session});
    ASSERT_EQ(client->boxes.size(), 1u);
    EXPECT_EQ(client->boxes[0].text, kSuccessText);
    EXPECT_EQ(client->boxes[0].caption, QStringLiteral("系统提示"));
    EXPECT_TRUE(client->boxes[0].boundLook);
    EXPECT_FALSE(client->boxes[0].buttonEnabled);
    EXPECT_TRUE(g_shared.portal->isBound(member, identity));

    // After a reload the portal shows the agents' contact details; the state answer is OK.
    const int answers = client->bindResults;
    g_shared.portal->clearRequests();
    ASSERT_TRUE(LoadAndWait(*client, PrimarySite().homePage));
    ASSERT_TRUE(WaitBinding(*client, answers, QStringLiteral("HW_STATE")).has_value());
    EXPECT_EQ(ContactsVisible(*client), QStringLiteral("1"));
    EXPECT_TRUE(client->BoundLook());
    EXPECT_EQ(client->boxes.size(), 1u);

    // The picture of the bound client for the documentation.
    client->window.resize(1100, 700);
    QDir().mkpath(QStringLiteral(QL_BINARY_DIR "/client-screens"));
    RunEventsUntil([] { return false; }, 300);  // let the resized page paint
    EXPECT_TRUE(client->window.grab().save(
        QStringLiteral(QL_BINARY_DIR "/client-screens/client-bound.png")));
}

TEST_F(SiteServicesTest, TheSecondarySiteGetsItsOwnCookiesAndRequests) {
    const QString identity = ThisIdentity();
    const QString member = NewMember(true);
    const auto client = OpenClient(2);
    ASSERT_TRUE(LogIn(*client, member, SecondarySite()));
    const auto state = WaitBinding(*client, 0, QStringLiteral("HW_STATE"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->host, PortalProcess::secondaryWwwHost());
    EXPECT_EQ(state->cookies(QStringLiteral("PC_CLIENT_UUID")), QStringList{identity});
    EXPECT_EQ(state->cookies(QStringLiteral("ASP.NET_SessionId")),
              QStringList{SessionSentTo(SecondarySite().homePage)});

    // From now on the secondary site's pages carry the identifier as well.
    g_shared.portal->clearRequests();
    ASSERT_TRUE(LoadAndWait(*client, SecondarySite().homePage));
    const auto home = g_shared.portal->waitForRequest(
        [](const PortalRequest& r) { return r.url == SecondarySite().homePage; });
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->cookies(QStringLiteral("PC_CLIENT_UUID")), QStringList{identity});
}

TEST_F(SiteServicesTest, EachAnswerGivesItsLookAndText) {
    const auto client = OpenClient(1);
    const QString phone = QStringLiteral("，请致电：400-61-73520(免费)");
    const struct {
        const char* name;
        std::optional<std::string> answer;  // nothing: the read failed
        bool boundBefore;
        bool boundAfter;
        QString text;
    } cases[] = {
        {"OK", "OK", false, true, QString()},
        {"NO", "NO", true, false, QString()},
        {"SUCCESS", "SUCCESS", false, true, kSuccessText},
        {"BIND", "BIND", false, false, QStringLiteral("此账号已绑定其他客户端。")},
        {"BIND when bound", "BIND", true, true, QStringLiteral("此账号已绑定其他客户端。")},
        {"NOLOGIN", "NOLOGIN", true, true, QStringLiteral("请登录")},
        {"NOVIP", "NOVIP", false, false, QStringLiteral("请升级为广告位或Velcor会员")},
        {"DBERROR", "DBERROR", true, true, QStringLiteral("写入数据失败") + phone},
        {"NOCLIENT", "NOCLIENT", false, false, QStringLiteral("绑定异常") + phone},
        {"ERROR", "ERROR", true, true, QStringLiteral("绑定失败") + phone},
        {"lower case", "ok", false, false, QString()},
        {"trailing blank", "OK ", false, false, QString()},
        {"line end", "NO\r\n", true, true, QString()},
        {"empty", "", true, true, QString()},
        {"binary", std::string("\xFF\xFE\x01OK", 5), false, false, QString()},
        {"read failed", std::nullopt, true, true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->window.ToolBar()->ShowBound(c.boundBefore);
        client->boxes.clear();
        platform::SendAppMessage(&client->window.Services(), WM_BIND_RESULT,
                                 c.answer ? std::make_unique<std::string>(*c.answer) : nullptr);
        EXPECT_EQ(client->BoundLook(), c.boundAfter);
        EXPECT_EQ(BindButton(*client).isEnabled(), !c.boundAfter);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(client->boxes.empty());
        } else {
            ASSERT_EQ(client->boxes.size(), 1u);
            EXPECT_EQ(client->boxes[0].text, c.text);
            EXPECT_EQ(client->boxes[0].caption, QStringLiteral("系统提示"));
            EXPECT_EQ(client->boxes[0].boundLook, c.boundAfter) << "the look changes first";
        }
    }
}

TEST_F(SiteServicesTest, AnswersThroughThePortal) {
    const QString vip = NewMember(true);
    const QString guest = NewMember(false);
    const auto client = OpenClient(1);
    const struct {
        const char* name;
        QString member;
        QString forced;  // the portal's forced answer to HW_INFO; empty: its own
        QString text;
    } cases[] = {
        {"not a VIP member", guest, QString(), QStringLiteral("请升级为广告位或Velcor会员")},
        {"the portal failed to store", vip, QStringLiteral("DBERROR"),
         QStringLiteral("写入数据失败，请致电：400-61-73520(免费)")},
        {"bound to another client", vip, QStringLiteral("BIND"),
         QStringLiteral("此账号已绑定其他客户端。")},
        {"an answer with a line end", vip, QStringLiteral("SUCCESS\n"), QString()},
        {"a huge answer", vip, QStringLiteral("SUCCESS") + QString(5000, QLatin1Char('!')),
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_shared.portal->clearBindingAnswers();
        if (!c.forced.isEmpty()) {
            g_shared.portal->forceBindingAnswer(c.forced, QStringLiteral("HW_INFO"));
        }
        ASSERT_TRUE(LogIn(*client, c.member));
        ASSERT_TRUE(RunEventsUntil([&] { return !client->bindingStarted.empty(); }, kWaitMs));
        ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > 0; }, kWaitMs));
        client->boxes.clear();
        client->bindResults = 0;
        client->bindingStarted.clear();

        BindButton(*client).click();
        ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > 0; }, kWaitMs));
        EXPECT_EQ(client->bindingStarted, std::vector<QString>{kOperationBind});
        if (c.text.isEmpty()) {
            EXPECT_TRUE(client->boxes.empty());
        } else {
            ASSERT_EQ(client->boxes.size(), 1u);
            EXPECT_EQ(client->boxes[0].text, c.text);
        }
        EXPECT_FALSE(client->BoundLook());
        client->bindingStarted.clear();
        client->bindResults = 0;
    }
}

TEST_F(SiteServicesTest, ASlowPortalNeverHoldsTheWindow) {
    const QString member = NewMember(true);
    g_shared.portal->setOptions(QStringLiteral("version"), {{"delay_ms", 1500}});
    const auto client = OpenClient(1);
    ASSERT_TRUE(LogIn(*client, member));
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > 0; }, kWaitMs));

    // The answer comes long after the tick below, even on a busy machine.
    g_shared.portal->setOptions(QStringLiteral("binding"), {{"delay_ms", qltest::BoundMs(3000)},
                                                            {"answer", QStringLiteral("BIND")}});
    client->bindResults = 0;
    BindButton(*client).click();
    ASSERT_TRUE(RunEventsUntil([&] { return !client->bindingStarted.empty(); }, kWaitMs));
    // The window's thread goes on handling its events while the answer is on its way.
    bool ticked = false;
    QTimer::singleShot(100, &client->window, [&] { ticked = true; });
    ASSERT_TRUE(RunEventsUntil([&] { return ticked; }, kWaitMs));
    EXPECT_EQ(client->bindResults, 0);
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults == 1; }, kWaitMs));
    ASSERT_EQ(client->boxes.size(), 1u);
    EXPECT_EQ(client->boxes[0].text, QStringLiteral("此账号已绑定其他客户端。"));
    // The late version answer is handled when it comes.
    EXPECT_TRUE(RunEventsUntil([&] { return client->versionResults == 1; }, kWaitMs));
}

TEST_F(SiteServicesTest, AQueryDuringAPendingOneIsDroppedWithItsOperation) {
    const QString member = NewMember(true);
    const auto client = OpenClient(1);
    ASSERT_TRUE(LogIn(*client, member));
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > 0; }, kWaitMs));
    client->bindingStarted.clear();

    // The bind press arrives while the state query is under way: it is dropped.
    client->window.Services().QuerySessionCookie(PrimarySite().homePage, kOperationState);
    EXPECT_TRUE(client->window.Services().CookieQueryBusy());
    client->window.Services().QuerySessionCookie(PrimarySite().homePage, kOperationBind);
    ASSERT_TRUE(RunEventsUntil([&] { return !client->bindingStarted.empty(); }, kWaitMs));
    EXPECT_EQ(client->bindingStarted, std::vector<QString>{kOperationState});
    EXPECT_FALSE(client->window.Services().CookieQueryBusy());

    // A query for a page of neither site starts nothing and leaves the flag clear.
    client->window.Services().QuerySessionCookie(QStringLiteral("http://example.org/"),
                                                 kOperationBind);
    EXPECT_FALSE(client->window.Services().CookieQueryBusy());

    // Without a session cookie no answer comes, and the next query is not blocked.
    g_shared.runtime->Profile()->cookieStore()->deleteAllCookies();
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            client->window.Services().QuerySessionCookie(PrimarySite().homePage, kOperationState);
            return !client->window.Services().CookieQueryBusy();
        },
        kWaitMs));
}

TEST_F(SiteServicesTest, TwoRequestsInQuickSuccessionEachSendTheirOwnOperation) {
    const QString member = NewMember(true);
    const auto client = OpenClient(1);
    ASSERT_TRUE(LogIn(*client, member));
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > 0; }, kWaitMs));
    const QString session = SessionSentTo(PrimarySite().homePage);
    g_shared.portal->clearRequests();
    client->bindResults = 0;

    SiteServices& services = client->window.Services();
    services.StartBindingRequest(session, kOperationState);
    services.StartBindingRequest(session, kOperationBind);
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults == 2; }, kWaitMs));
    QStringList operations;
    for (const PortalRequest& request : BindingRequests()) {
        operations << request.query(QStringLiteral("op")).value_or(QString());
    }
    operations.sort();
    EXPECT_EQ(operations, (QStringList{QStringLiteral("HW_INFO"), QStringLiteral("HW_STATE")}));
    EXPECT_EQ(client->boxes.size(), 1u) << "the bind succeeded once";
}

TEST_F(SiteServicesTest, APageOfNeitherSiteSendsNothing) {
    const QString member = NewMember(true);
    const auto client = OpenClient(1);
    ASSERT_TRUE(LogIn(*client, member));
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > 0; }, kWaitMs));
    const QString session = SessionSentTo(PrimarySite().homePage);
    const int answers = client->bindResults;

    const QString other = QStringLiteral("http://example.org/");
    ASSERT_TRUE(LoadAndWait(*client, other));
    client->bindingStarted.clear();
    g_shared.portal->clearRequests();
    // A session identifier arriving while the page of neither site is shown sends nothing.
    platform::SendAppMessage(&client->window.Services(), WM_BROWSER_TEXT,
                             std::make_unique<QString>(session), TEXT_SESSION_ID);
    BindButton(*client).click();
    // Back on the site: one state request, and it is the only binding request.
    ASSERT_TRUE(LoadAndWait(*client, PrimarySite().homePage));
    ASSERT_TRUE(g_shared.portal->waitForRequest(IsBindingRequest).has_value());
    ASSERT_TRUE(RunEventsUntil([&] { return client->bindResults > answers; }, kWaitMs));
    const auto requests = BindingRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query(QStringLiteral("op")), QStringLiteral("HW_STATE"));
}

TEST_F(SiteServicesTest, TheVersionIsAskedOnceAndOnlyWithADataFile) {
    for (const bool withDataFile : {true, false}) {
        SCOPED_TRACE(withDataFile ? "with config.nxdata" : "without config.nxdata");
        g_shared.portal->clearRequests();
        if (withDataFile) {
            WriteDataFile(R"({"updata":"1.3"})");
        } else {
            QFile::remove(QStringLiteral("config.nxdata"));
        }
        const auto client = OpenClient(1);
        // The check starts before the browser: by the time the page has loaded it was asked.
        ASSERT_TRUE(LoadAndWait(*client, PrimarySite().homePage));
        if (withDataFile) {
            ASSERT_TRUE(RunEventsUntil([&] { return client->versionResults == 1; }, kWaitMs));
            const auto requests = g_shared.portal->requests();
            const auto version = std::find_if(requests.begin(), requests.end(),
                                              [](auto& r) { return r.pathOnly() == kVersionPath; });
            ASSERT_NE(version, requests.end());
            EXPECT_EQ(version->host, PortalProcess::primaryWwwHost());
            EXPECT_EQ(version->header(QStringLiteral("User-Agent")), QStringLiteral("QLMX"));
        }
        EXPECT_EQ(CountRequests(kVersionPath), withDataFile ? 1 : 0);
        EXPECT_EQ(client->versionResults, withDataFile ? 1 : 0);
    }
}

TEST_F(SiteServicesTest, VersionAnswersStartTheUpdaterOnlyForANewerVersion) {
    const QString package = PortalProcess::packageUrl(QStringLiteral("QLClient-1.4.zip"));
    const QByteArray newer = PortalProcess::versionAnswer(QStringLiteral("1.4"), package);
    QByteArray huge = R"({"state":1,"data":[{"num":"1.4"}],"pad":")";
    huge += QByteArray(50000, 'x') + "\"}";
    const struct {
        const char* name;
        QByteArray answer;
        QJsonObject options;
        bool starts;
        bool closes;
    } cases[] = {
        {"same version",
         PortalProcess::versionAnswer(QStringLiteral("1.3"), package, 0, QStringLiteral("1")),
         {},
         false,
         false},
        {"older version, forced",
         PortalProcess::versionAnswer(QStringLiteral("1.2"), package, 0, QStringLiteral("1")),
         {},
         false,
         false},
        {"newer by numbers",
         PortalProcess::versionAnswer(QStringLiteral("1.10"), package),
         {},
         true,
         false},
        {"newer version", newer, {}, true, false},
        {"forced",
         PortalProcess::versionAnswer(QStringLiteral("1.4"), package, 0, QStringLiteral("1")),
         {},
         true,
         true},
        {"in small pieces", newer, {{"chunk", 7}, {"pause_ms", 30}}, true, false},
        {"empty", QByteArray(), {}, false, false},
        {"huge", huge, {}, false, false},
        {"binary", QByteArray("\x00\xFF{\"state\":1}\x80", 15), {}, false, false},
        {"not JSON", QByteArray("<html><body>Server Error</body></html>"), {}, false, false},
        {"state as text",
         QByteArray(R"({"state":"1","data":[{"num":"1.4","force":"1"}]})"),
         {},
         false,
         false},
        {"num as a number",
         QByteArray(R"({"state":1,"data":[{"num":1.4,"force":"1"}]})"),
         {},
         false,
         false},
        {"cut off", newer, {{"cut_after", 20}}, false, false},
        {"error status", newer, {{"status", 500}}, true, false},
    };
    int expectedStarts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_shared.portal->writeVersion(c.answer);
        g_shared.portal->setOptions(QStringLiteral("version"), c.options);
        qltest::RecordedClient client(g_shared.runtime->Profile());
        client.Create();
        ASSERT_TRUE(RunEventsUntil([&] { return client.versionResults == 1; }, kWaitMs));
        expectedStarts += c.starts ? 1 : 0;
        if (c.starts) {
            EXPECT_TRUE(RunEventsUntil([&] { return UpdaterStarts() == expectedStarts; }, kWaitMs));
        }
        EXPECT_EQ(client.window.isVisible(), !c.closes);
    }
    // A start that should not have happened would have been recorded by now.
    EXPECT_EQ(UpdaterStarts(), expectedStarts);
}

// --- Processes of their own ----------------------------------------------------------------------

// The programs of `folder` that still run (an updater that a client started is no child of ours).
std::vector<platform::ProcessHandle> ProgramsRunningFrom(const QString& folder) {
    std::vector<platform::ProcessHandle> found;
    for (const char* name : {"update", "QLClient"}) {
        for (platform::ProcessHandle& process : platform::FindProcessesMappingFile(name, 64)) {
            const QString exe =
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process.Pid()));
            if (exe.startsWith(folder + QLatin1Char('/'))) {
                found.push_back(std::move(process));
            }
        }
    }
    return found;
}

TEST_F(SiteServicesTest, AForcedUpdateHandsOverToTheUpdaterWhichInstalls) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("program"));
    const QString runtime = root.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QL_BINARY_DIR "/client/QLClient"),
                            folder + QStringLiteral("/QLClient")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QL_UPDATE_PROGRAM), folder + QStringLiteral("/update")));
    ASSERT_NO_FATAL_FAILURE(qltest::WriteFile(
        (folder + QStringLiteral("/config.nxdata")).toStdString(), R"({"updata":"1.3"})"));

    // The release 1.4: a package with one new file, offered as a forced update.
    const QString notes = root.filePath(QStringLiteral("notes-1.4.txt"));
    ASSERT_NO_FATAL_FAILURE(qltest::WriteFile(notes.toStdString(), "what is new in 1.4\n"));
    // The package names its own version, as every release package does.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("release"))));
    const QString record = root.filePath(QStringLiteral("release/config.nxdata"));
    ASSERT_NO_FATAL_FAILURE(qltest::WriteFile(record.toStdString(), R"({"updata":"1.4"})"));
    const QString zip = root.filePath(QStringLiteral("QLClient-1.4.zip"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("zip"),
                                {QStringLiteral("-q"), QStringLiteral("-j"), zip, notes, record}),
              0);
    ASSERT_TRUE(g_shared.portal->putPackageFile(QStringLiteral("QLClient-1.4.zip"), zip));
    const QString packageUrl = PortalProcess::packageUrl(QStringLiteral("QLClient-1.4.zip"));
    g_shared.portal->writeVersion(
        PortalProcess::versionAnswer(QStringLiteral("1.4"), packageUrl,
                                     static_cast<int>(QFileInfo(zip).size()), QStringLiteral("1")));

    QProcessEnvironment environment = qltest::ChildEnvironment(*g_shared.portal);
    environment.insert(QStringLiteral("QL_UPDATER_AUTOTEST"), QStringLiteral("install,cancel"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString log = root.filePath(QStringLiteral("programs.log"));
    QProcess client;
    client.setWorkingDirectory(folder);
    client.setProcessEnvironment(environment);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(log);  // the updater writes its notes here too
    client.start(folder + QStringLiteral("/QLClient"), {});
    ASSERT_TRUE(client.waitForStarted(qltest::BoundMs(kWaitMs)));

    // The client starts the updater and closes itself.
    EXPECT_TRUE(client.waitForFinished(qltest::BoundMs(kWaitMs * 2))) << "the client did not close";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    // The updater asks again, installs, records the version and ends.
    const bool installed = RunEventsUntil(
        [&] {
            return ReadFile((folder + QStringLiteral("/config.nxdata")).toStdString()) ==
                   R"({"updata":"1.4"})";
        },
        kWaitMs * 2);
    EXPECT_TRUE(installed) << ReadFile(log.toStdString());
    EXPECT_EQ(ReadFile((folder + QStringLiteral("/notes-1.4.txt")).toStdString()),
              "what is new in 1.4\n");
    EXPECT_TRUE(RunEventsUntil([&] { return ProgramsRunningFrom(folder).empty(); }, kWaitMs))
        << ReadFile(log.toStdString());
    for (const platform::ProcessHandle& left : ProgramsRunningFrom(folder)) {
        left.Kill();
        left.WaitForExit();
    }
    const auto versionAsks = g_shared.portal->requests();
    int clientAsks = 0;
    int updaterAsks = 0;
    for (const PortalRequest& request : versionAsks) {
        if (request.pathOnly() == kVersionPath) {
            const QString agent = request.header(QStringLiteral("User-Agent"));
            clientAsks += agent == QStringLiteral("QLMX") ? 1 : 0;
            updaterAsks += agent == QStringLiteral("update") ? 1 : 0;
        }
    }
    EXPECT_EQ(clientAsks, 1);
    EXPECT_EQ(updaterAsks, 1);
    // A client that runs as root says so (the tests may run as root).
    EXPECT_EQ(ReadFile(log.toStdString())
                      .find("warning ql.client.app: running as root: the browser runs without "
                            "Chromium's sandbox") != std::string::npos,
              geteuid() == 0)
        << ReadFile(log.toStdString());
}

TEST_F(SiteServicesTest, WithoutAnIdentityTheClientTellsTheUserAndEnds) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess child;
    child.setProcessEnvironment(qltest::ChildEnvironment(*g_shared.portal));
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--without-identity"), folder.path()});
    ASSERT_TRUE(child.waitForFinished(qltest::BoundMs(kWaitMs * 2)));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(output, QStringLiteral("box Qalmex |程序异常，请致电：400-61-73520(免费)|warning\n"));
    for (const PortalRequest& request : g_shared.portal->requests()) {
        EXPECT_NE(request.url, SecondarySite().homePage) << "no browser was created";
    }
}

// A member who logged in is still known after a restart: the real program's first finished load
// finds the kept session cookie and asks for the binding state.
TEST_F(SiteServicesTest, AfterARestartTheKeptSessionAsksTheState) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString member = NewMember(true);
    const QString login = QStringLiteral("http://%1/login?username=%2&password=pw")
                              .arg(PrimarySite().wwwHost, member);

    QProcess first;
    qltest::StartLogInOnce(first, folder.path(), login, PrimarySite().homePage, *g_shared.portal);
    ASSERT_TRUE(first.waitForFinished(qltest::BoundMs(kWaitMs * 2))) << "the first run did not end";
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    const QString session = SessionSentTo(PrimarySite().homePage);
    ASSERT_FALSE(session.isEmpty());
    g_shared.portal->clearRequests();
    ASSERT_TRUE(platform::WritePrivateProfileString(
        u"Setting", u"urlType", u"1",
        (folder.path() + QStringLiteral("/NXconfig.ini")).toStdString()));

    QProcess second;
    qltest::StartClientProgram(second, folder.path(), *g_shared.portal);
    ASSERT_TRUE(second.waitForStarted(qltest::BoundMs(kWaitMs)));
    const auto state = g_shared.portal->waitForRequest(IsBindingRequest, kWaitMs);
    second.terminate();
    second.waitForFinished(qltest::BoundMs(kWaitMs));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->query(QStringLiteral("op")), QStringLiteral("HW_STATE"));
    EXPECT_EQ(state->cookies(QStringLiteral("ASP.NET_SessionId")), QStringList{session});
}

// The client whose identity cannot be built (no memory for it), run as the program runs its window:
// its message box is answered and reported on standard output; the window must end without
// running, and the program with it, normally and with the window's result.
int RunWithoutIdentity(int argc, char** argv) {
    if (argc < 3 || !QDir::setCurrent(QString::fromLocal8Bit(argv[2]))) {
        return 2;
    }
    qltest::BrowserRuntime runtime(argc, argv);
    {
        const qltest::MessageBoxAnswerer user([](const qltest::MessageBoxAnswerer::Box& box) {
            std::printf("box %s|%s|%s\n", qPrintable(box.caption), qPrintable(box.text),
                        box.icon == QMessageBox::Warning ? "warning" : "other icon");
            std::fflush(stdout);
        });
        CQLClientDlg client(runtime.Profile());
        IdentitySources noMemory = SystemIdentitySources();
        noMemory.adapters = []() -> std::vector<MacAddress> { throw std::bad_alloc(); };
        client.Services().SetIdentitySources(noMemory);
        const int result = client.DoModal();
        if (client.isVisible() || client.Browser() != nullptr) {
            std::printf("the window runs\n");
            return 3;
        }
        return result;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--without-identity") {
        return RunWithoutIdentity(argc, argv);
    }
    // "--log-in-once": the first run of AfterARestartTheKeptSessionAsksTheState. The program
    // folder gets a stand-in updater that records each start.
    return qltest::RunBrowserTests(argc, argv, g_shared, [] {
        QFile updater(QStringLiteral("update"));
        if (!updater.open(QIODevice::WriteOnly)) {
            return false;
        }
        updater.write("#!/bin/sh\necho started >> " + kUpdaterRecord.toUtf8() + "\n");
        updater.close();
        updater.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return true;
    });
}
