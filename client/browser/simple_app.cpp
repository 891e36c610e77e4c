#include "client/browser/simple_app.h"

#include "client/client_log.h"
#include "common/skin/program_look.h"

#include <QHostAddress>
#include <QLocale>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QUrl>
#include <QWebEngineProfile>

namespace {

// The plug-in file beside the client and its version, handed to the runtime unchanged.
const QString kFlashPathSwitch = QStringLiteral("--ppapi-flash-path");
const QString kFlashPath = QStringLiteral("./pepflashplayer32_19_0_0_226.dll");
const QString kFlashVersionSwitch = QStringLiteral("--ppapi-flash-version");
const QString kFlashVersion = QStringLiteral("19_0_0_226");

const char kChromiumFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";

// The name of the profile: its storage is placed by the main window.
const QString kProfileName = QStringLiteral("QLClient");

// First non-empty value of the variables, in order.
QString FirstSet(const QProcessEnvironment& environment, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString value = environment.value(QString::fromLatin1(name)).trimmed();
        if (!value.isEmpty()) {
            return value;
        }
    }
    return QString();
}

int DefaultPortOf(const QString& scheme) {
    if (scheme.startsWith(QStringLiteral("socks"))) {
        return 1080;
    }
    return scheme == QStringLiteral("https") ? 443 : 80;
}

// "http://127.0.0.1:8080/" -> "127.0.0.1:8080"; other proxy schemes are kept
// ("socks5://host:1080"). Empty when the value names no host.
QString ProxyServerOf(const QString& value) {
    if (value.isEmpty()) {
        return QString();
    }
    const QUrl url(value.contains(QStringLiteral("://")) ? value
                                                         : QStringLiteral("http://") + value);
    if (!url.isValid() || url.host().isEmpty()) {
        return QString();
    }
    QString host = url.host();
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');  // an IPv6 address
    }
    const QString scheme = url.scheme().toLower();
    const QString server =
        host + QLatin1Char(':') + QString::number(url.port(DefaultPortOf(scheme)));
    return scheme == QStringLiteral("http") ? server : scheme + QStringLiteral("://") + server;
}

// no_proxy names a host and its subdomains ("example.com", ".example.com"); addresses and
// networks stand for themselves.
QStringList BypassRulesOf(const QString& noProxy) {
    QStringList rules;
    const QStringList entries =
        noProxy.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        if (entry.startsWith(QStringLiteral("*."))) {
            entry.remove(0, 1);
        }
        while (entry.startsWith(QLatin1Char('.'))) {
            entry.remove(0, 1);
        }
        if (entry.isEmpty()) {
            continue;
        }
        if (entry.contains(QLatin1Char('/')) || !QHostAddress(entry).isNull() ||
            entry.contains(QLatin1Char(':'))) {
            rules << entry;
        } else {
            rules << entry << QStringLiteral("*.") + entry;
        }
    }
    return rules;
}

}  // namespace

SimpleApp::SimpleApp() = default;

SimpleApp::~SimpleApp() = default;

void SimpleApp::OnBeforeCommandLineProcessing(QStringList& commandLine) {
    commandLine << kFlashPathSwitch + QLatin1Char('=') + kFlashPath
                << kFlashVersionSwitch + QLatin1Char('=') + kFlashVersion
                << QStringLiteral("--disable-logging") << QStringLiteral("--log-level=3");
}

QStringList SimpleApp::ProxySwitches(const QProcessEnvironment& environment) {
    const QString noProxy = FirstSet(environment, {"no_proxy", "NO_PROXY"});
    if (noProxy == QStringLiteral("*")) {
        return {};
    }
    QStringList servers;
    const QString http = ProxyServerOf(FirstSet(environment, {"http_proxy"}));
    if (!http.isEmpty()) {
        servers << QStringLiteral("http=") + http;
    }
    const QString https = ProxyServerOf(FirstSet(environment, {"https_proxy", "HTTPS_PROXY"}));
    if (!https.isEmpty()) {
        servers << QStringLiteral("https=") + https;
    }
    if (servers.isEmpty()) {
        return {};
    }
    QStringList switches{QStringLiteral("--proxy-server=") + servers.join(QLatin1Char(';'))};
    const QStringList bypass = BypassRulesOf(noProxy);
    if (!bypass.isEmpty()) {
        switches << QStringLiteral("--proxy-bypass-list=") + bypass.join(QLatin1Char(';'));
    }
    return switches;
}

QString SimpleApp::LanguageSwitch(ProgramLanguage language) {
    return language == ProgramLanguage::English ? QStringLiteral("--lang=en-US")
                                                : QStringLiteral("--lang=zh-CN");
}

void SimpleApp::PrepareEnvironment() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    const QString given = qEnvironmentVariable(kChromiumFlagsVariable);
    QStringList commandLine = given.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    OnBeforeCommandLineProcessing(commandLine);
    if (!given.contains(QStringLiteral("--lang="))) {
        commandLine << LanguageSwitch(ProgramLanguageFor(QLocale::system()));
    }
    if (!given.contains(QStringLiteral("--proxy-server")) &&
        !given.contains(QStringLiteral("--no-proxy-server"))) {
        commandLine << ProxySwitches(QProcessEnvironment::systemEnvironment());
    }
    qputenv(kChromiumFlagsVariable, commandLine.join(QLatin1Char(' ')).toLocal8Bit());

    // The runtime's own reports stay out of the terminal.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.webengine*=false\njs=false\ndefault.info=false"));
}

bool SimpleApp::IsSoftwareRenderer(const QString& renderer) {
    static const QRegularExpression software(
        QStringLiteral("llvmpipe|softpipe|software|swrast|\\bswr\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return renderer.contains(software);
}

QString SimpleApp::OpenGlRenderer() {
    QOpenGLContext* context = QOpenGLContext::globalShareContext();
    if (context == nullptr) {
        return QString();
    }
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface)) {
        return QString();
    }
    const auto* name =
        reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
    const QString renderer = QString::fromLatin1(name != nullptr ? name : "");
    context->doneCurrent();
    return renderer;
}

bool SimpleApp::ComposesInSoftware() {
    return QQuickWindow::sceneGraphBackend() == QStringLiteral("software");
}

void SimpleApp::Initialize() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
        const QString renderer = OpenGlRenderer();
        if (renderer.isEmpty() || IsSoftwareRenderer(renderer)) {
            qCInfo(lcClientApp).noquote()
                << "OpenGL runs on the processor (" << (renderer.isEmpty() ? "none" : renderer)
                << "): the window is composed in software";
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
    }
    m_profile = std::make_unique<QWebEngineProfile>(kProfileName);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
}

void SimpleApp::Shutdown() {
    m_profile.reset();
}
