// The browser behind a proxy that asks for a password: Debian's squid (basic authentication) in
// front of the stand-in portal, under a real X server. Pages load with the credentials of the
// proxy address, or with those the member types when the address has none or the proxy refused
// them; the password reaches neither the disk nor the log.
//
// One program and one runtime start (its proxy is squid); each case opens a client on a fresh
// profile of its own, so that the runtime has not yet learnt the credentials.
#include "client/browser/browser_view.h"
#include "client/services/site_profile.h"
#include "client/ui/proxy_login_dialog.h"
#include "client/ui/ql_client_dlg.h"
#include "tests/client/browser_fixture.h"
#include "tests/client/client_test_support.h"
#include "tests/support/portal_process.h"
#include "tests/support/squid_proxy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace qlclient;
using qltest::Control;
using qltest::PortalProcess;
using qltest::PortalRequest;
using qltest::RecordedClient;
using qltest::RunEventsUntil;

const QString kUser = QStringLiteral("member");
const QString kPassword = QStringLiteral("Pr0xy-pass-4417");

qltest::BrowserRun g_shared;
std::unique_ptr<qltest::SquidProxy> g_squid;

// Every message of the program while it lives, as the log would get it.
class MessageRecorder {
public:
    MessageRecorder() {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageRecorder::Record);
    }
    ~MessageRecorder() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QStringList Messages() const {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    static void Record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (MessageRecorder* self = s_current) {
            const std::lock_guard lock(self->m_mutex);
            self->m_messages << text;
            if (self->m_previous != nullptr) {
                self->m_previous(type, context, text);
            }
        }
    }

    static inline MessageRecorder* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

// Answers the proxy's password question as the member would: with the next credentials of a
// list, or "cancel" (nullopt); records what the question said.
class ProxyQuestionAnswerer : public QObject {
public:
    explicit ProxyQuestionAnswerer(std::vector<std::optional<ProxyCredentials>> answers)
        : m_answers(std::move(answers)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ProxyQuestionAnswerer() override { QCoreApplication::instance()->removeEventFilter(this); }

    QStringList questions;  // the question's text, each time it was shown

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<ProxyLoginDialog*>(watched);
        if (dialog != nullptr && event->type() == QEvent::Show) {
            questions << Control<QLabel>(*dialog, "ProxyLoginText").text();
            std::optional<ProxyCredentials> answer;
            if (m_next < m_answers.size()) {
                answer = m_answers[m_next++];
            }
            QTimer::singleShot(0, dialog, [dialog, answer] {
                // The question as the member sees it, once a run.
                static bool pictured = false;
                if (!std::exchange(pictured, true)) {
                    const QString folder = QStringLiteral(QL_BINARY_DIR "/client-screens");
                    QDir().mkpath(folder);
                    dialog->grab().save(folder + QStringLiteral("/client-proxy-login.png"));
                }
                if (!answer) {
                    dialog->reject();
                    return;
                }
                Control<QLineEdit>(*dialog, "ProxyUser").setText(answer->user);
                Control<QLineEdit>(*dialog, "ProxyPassword").setText(answer->password);
                dialog->accept();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<std::optional<ProxyCredentials>> m_answers;
    std::size_t m_next = 0;
};

class ProxyLoginTest : public qltest::BrowserFixture {
protected:
    // Whether the portal received `url` through squid.
    static bool ReceivedThroughSquid(const QString& url) {
        return Shared()
            .portal
            ->waitForRequest(
                [&](const PortalRequest& r) {
                    return r.url == url &&
                           r.header(QStringLiteral("Via"))
                               .contains(QStringLiteral("squid"), Qt::CaseInsensitive);
                },
                kLoadWaitMs)
            .has_value();
    }

    // Whether `text` is in any file below `folder`.
    static QStringList FilesHolding(const QString& folder, const QByteArray& text) {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                files << file.fileName();
            }
        }
        return files;
    }
};

// Behind squid no page loaded (net::ERR_TOO_MANY_RETRIES) though the client's own requests,
// which take the credentials from http_proxy, worked.
TEST_F(ProxyLoginTest, PagesLoadBehindAProxyThatAsksForAPassword) {
    const ProxyCredentials right{kUser, kPassword};
    const ProxyCredentials wrong{kUser, QStringLiteral("not-the-password")};
    const struct {
        const char* name;
        QString proxy;  // http_proxy of the client
        std::vector<std::optional<ProxyCredentials>> typed;
        int questions;
        int refusedQuestions;  // of them, those that say the proxy refused what was given
        bool loads;            // or the proxy's refusal is shown
    } cases[] = {
        {"credentials in the proxy address", g_squid->proxyUrl(kUser, kPassword), {}, 0, 0, true},
        {"none in the address: the member types them", g_squid->proxyUrl(), {right}, 1, 0, true},
        {"refused credentials in the address",
         g_squid->proxyUrl(kUser, wrong.password),
         {right},
         1,
         1,
         true},
        {"typed wrongly, then right", g_squid->proxyUrl(), {wrong, right}, 2, 1, true},
        {"the member declines", g_squid->proxyUrl(), {std::nullopt}, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shared().portal->clearRequests();
        qputenv("http_proxy", c.proxy.toLatin1());
        const MessageRecorder log;
        ProxyQuestionAnswerer answerer(c.typed);
        {
            // A profile of its own (in memory): the runtime has not learnt any credentials for
            // it.
            QWebEngineProfile profile;
            auto client = std::make_unique<RecordedClient>(&profile);
            client->Create();
            ASSERT_TRUE(
                RunEventsUntil([&] { return client->window.Browser() != nullptr; }, kLoadWaitMs));
            ASSERT_TRUE(WaitLoaded(*client));
            const QString home = client->window.MainFrameUrl();
            const QString text = PageText(client->window.Browser());
            if (c.loads) {
                EXPECT_TRUE(ReceivedThroughSquid(home)) << home.toStdString();
                EXPECT_FALSE(text.contains(QStringLiteral("无法打开网页"))) << text.toStdString();
            } else {
                // As in every browser: the proxy's own answer (its 407 page) is shown, and
                // nothing reached the site.
                EXPECT_TRUE(text.contains(QStringLiteral("squid"))) << text.toStdString();
                EXPECT_TRUE(Shared().portal->requests().isEmpty());
            }
            EXPECT_EQ(answerer.questions.size(), c.questions)
                << answerer.questions.join(u'|').toStdString();
            const int refused = static_cast<int>(
                std::count_if(answerer.questions.begin(), answerer.questions.end(),
                              [](const QString& q) { return q.contains(QStringLiteral("拒绝")); }));
            EXPECT_EQ(refused, c.refusedQuestions);
            for (const QString& question : answerer.questions) {
                EXPECT_TRUE(question.contains(QStringLiteral("127.0.0.1")))
                    << question.toStdString();
            }
            client.reset();
        }
        for (const QString& message : log.Messages()) {
            EXPECT_FALSE(message.contains(kPassword)) << message.toStdString();
        }
        EXPECT_TRUE(FilesHolding(QDir::currentPath(), kPassword.toUtf8()).isEmpty())
            << FilesHolding(QDir::currentPath(), kPassword.toUtf8()).join(u' ').toStdString();
    }
    qputenv("http_proxy", g_squid->proxyUrl(kUser, kPassword).toLatin1());
}

// The real program with the credentials in its proxy address: its pages come through squid, and
// neither its log nor anything else in its folder holds the password.
TEST_F(ProxyLoginTest, TheProgramLoadsThroughTheProxyAndWritesNoPassword) {
    QTemporaryDir folder;
    QTemporaryDir userData;
    ASSERT_TRUE(folder.isValid() && userData.isValid());
    QProcessEnvironment environment = qltest::ChildEnvironment(*Shared().portal);
    environment.insert(QStringLiteral("http_proxy"), g_squid->proxyUrl(kUser, kPassword));
    environment.insert(QStringLiteral("QL_LOG"), QStringLiteral("debug"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), userData.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                       userData.filePath(QStringLiteral("cache")));
    QProcess client;
    client.setWorkingDirectory(folder.path());
    client.setProcessEnvironment(environment);
    client.start(QStringLiteral(QL_BINARY_DIR "/client/QLClient"), {});
    ASSERT_TRUE(client.waitForStarted());
    EXPECT_TRUE(ReceivedThroughSquid(SecondaryHome()) || ReceivedThroughSquid(PrimaryHome()));
    client.terminate();
    EXPECT_TRUE(client.waitForFinished(kLoadWaitMs * 2));
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("logs/QLClient.log"))));
    for (const QString& root : {folder.path(), userData.path()}) {
        EXPECT_TRUE(FilesHolding(root, kPassword.toUtf8()).isEmpty())
            << FilesHolding(root, kPassword.toUtf8()).join(u' ').toStdString();
    }
    EXPECT_FALSE(client.readAllStandardError().contains(kPassword.toUtf8()));
}

}  // namespace

int main(int argc, char** argv) {
    const int result =
        qltest::RunBrowserTests(argc, argv, g_shared, {}, [](const PortalProcess& portal) {
            g_squid = std::make_unique<qltest::SquidProxy>(portal.port(), kUser, kPassword);
            if (!g_squid->isRunning()) {
                std::fprintf(stderr, "squid did not start: %s\n",
                             qPrintable(g_squid->errorString()));
                return QString();
            }
            // The runtime's proxy is squid (the credentials stay out of its switches).
            return g_squid->proxyUrl(kUser, kPassword);
        });
    g_squid.reset();
    return result;
}
