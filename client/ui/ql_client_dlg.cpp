#include "client/ui/ql_client_dlg.h"

#include "client/browser/browser_view.h"
#include "client/browser/simple_handler.h"
#include "client/resource.h"
#include "client/services/site_profile.h"
#include "client/services/site_services.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/dialog_units.h"
#include "common/platform/ini.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"

#include <QDir>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdlib>

namespace {

// Size of the window's template in dialog units.
constexpr int kTemplateWidth = 447;
constexpr int kTemplateHeight = 247;

using program_folder::kCookieFolder;
using program_folder::kSettingsFile;

// Told to the user when the computer cannot be identified; the client then ends.
const QString kIdentityFailedText = QStringLiteral("程序异常，请致电：400-61-73520(免费)");

}  // namespace

CQLClientDlg::CQLClientDlg(QWebEngineProfile* profile, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_hIcon(LoadProgramIcon()),
      m_pProfile(profile),
      m_pLayout(new QVBoxLayout(this)),
      m_pServices(std::make_unique<SiteServices>(profile)) {
    setObjectName(QStringLiteral("IDD_MAIN"));
    setWindowTitle(LoadStringResource(IDS_CAPTION));
    setSizeGripEnabled(false);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);
    UpdateMinimumSize();
    resize(platform::DialogUnitsToPixelsX(kTemplateWidth),
           platform::DialogUnitsToPixelsY(kTemplateHeight));
    ConnectServices();
}

CQLClientDlg::~CQLClientDlg() {
    // Popups first, then the services, then the browser and the toolbar with the window.
    m_pHandler.reset();
    m_pServices.reset();
}

void CQLClientDlg::Create() {
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    show();
}

int CQLClientDlg::DoModal() {
    Create();
    return exec();
}

CBrowserView* CQLClientDlg::Browser() const {
    return m_browser.data();
}

QString CQLClientDlg::MainFrameUrl() const {
    return m_browser ? m_browser->MainFrameUrl() : QString();
}

bool CQLClientDlg::OnInitDialog() {
    // 1. The icon.
    setWindowIcon(m_hIcon);

    // 2. The local data file and the version check.
    m_pServices->StartVersionCheck();

    // 3. The cookie visitor.
    m_pServices->CreateCookieVisitor();

    // 4. The toolbar across the top; the browser will fill the rest.
    m_pToolBar = std::make_unique<CToolBarDialog>(this);
    m_pToolBar->setFixedHeight(kToolBarHeight);
    m_pLayout->addWidget(m_pToolBar.get());
    m_pLayout->addStretch();
    ConnectToolBar();
    m_pToolBar->InitDialog();
    m_pToolBar->show();

    // 5. The browser's cookie store.
    SetCookieStorage();

    // 6. and 7. The machine identity and the client identifier cookie.
    BuildIdentityOrExit();
    SetClientIdCookie(m_pServices->Identity(), PrimarySite().bareHost);

    // 8. The site chosen last.
    m_pToolBar->urlType = platform::GetPrivateProfileInt(u"Setting", u"urlType", 0, kSettingsFile);

    // 9. and 10. The browser below the toolbar, with the start page.
    m_pHandler = std::make_unique<SimpleHandler>(m_pProfile);
    ConnectHandler();
    m_pHandler->CreateBrowser(this, StartPage(m_pToolBar->urlType));

    // 11. The binding workers' context.
    m_pServices->CreateBindingContext();
    return true;
}

void CQLClientDlg::ConnectServices() {
    m_pServices->SetMainFrameUrlSource([this] { return MainFrameUrl(); });
    connect(m_pServices.get(), &SiteServices::messageBoxRequested, this,
            [this](const QString& text, const QString& caption) {
                MessageBox(text, caption, QMessageBox::NoIcon);
            });
    connect(m_pServices.get(), &SiteServices::boundLookChanged, this, [this](bool bound) {
        if (m_pToolBar) {
            m_pToolBar->ShowBound(bound);
        }
    });
    // A forced update: the modal loop ends and the client shuts down.
    connect(m_pServices.get(), &SiteServices::closeRequested, this, [this] { done(0); });
}

void CQLClientDlg::ConnectToolBar() {
    CToolBarDialog* toolbar = m_pToolBar.get();
    const auto command = [this](int code) { return [this, code] { OnToolbarCommand(code); }; };
    connect(toolbar, &CToolBarDialog::backRequested, this, command(CMD_BACK));
    connect(toolbar, &CToolBarDialog::forwardRequested, this, command(CMD_FORWARD));
    connect(toolbar, &CToolBarDialog::reloadRequested, this, command(CMD_RELOAD));
    connect(toolbar, &CToolBarDialog::stopRequested, this, command(CMD_STOP));
    connect(toolbar, &CToolBarDialog::bindRequested, this, command(CMD_BIND));
    connect(toolbar, &CToolBarDialog::navigateRequested, this,
            [this](const QString& address) { OnToolbarCommand(CMD_NAVIGATE, address); });
    connect(toolbar, &CToolBarDialog::homeRequested, this, [this](int urlType) {
        for (const SiteProfile* site : {&PrimarySite(), &SecondarySite()}) {
            if (site->urlType == urlType) {
                OnToolbarCommand(site->homeCommand);
            }
        }
    });
}

void CQLClientDlg::ConnectHandler() {
    connect(m_pHandler.get(), &SimpleHandler::browserCreated, this,
            &CQLClientDlg::OnBrowserCreated);
    connect(m_pHandler.get(), &SimpleHandler::addressChanged, m_pToolBar.get(),
            &CToolBarDialog::ShowAddress);
    connect(m_pHandler.get(), &SimpleHandler::navStateChanged, this, &CQLClientDlg::OnBrowserState);
}

void CQLClientDlg::SetCookieStorage() {
    m_pProfile->setPersistentStoragePath(QDir::current().absoluteFilePath(kCookieFolder));
    m_pProfile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
}

void CQLClientDlg::BuildIdentityOrExit() {
    if (!m_pServices->BuildIdentity()) {
        MessageBox(kIdentityFailedText, LoadStringResource(AFX_IDS_APP_TITLE),
                   QMessageBox::Warning);
        std::_Exit(0);
    }
}

void CQLClientDlg::OnBrowserCreated(CBrowserView* browser) {
    // The browser takes the place below the toolbar that the stretch held until now.
    delete m_pLayout->takeAt(1);
    m_browser = browser;
    m_pLayout->addWidget(browser, 1);
}

void CQLClientDlg::OnBrowserState(const QString& url, const NavState& state) {
    if (!m_pToolBar) {
        return;
    }
    m_pToolBar->ShowNavState(state);
    if (state.isLoading == 0) {
        QuerySessionCookie(url, kOperationState);
    }
}

void CQLClientDlg::OnToolbarCommand(int code, const QString& text) {
    if (!m_browser) {
        return;  // no browser yet: the command is dropped
    }
    QWebEnginePage* page = m_browser->Page();
    switch (code) {
        case CMD_NAVIGATE:
            m_browser->LoadURL(text);
            break;
        case CMD_STOP:
            page->triggerAction(QWebEnginePage::Stop);
            break;
        case CMD_BIND:
            QuerySessionCookie(m_browser->MainFrameUrl(), kOperationBind);
            break;
        case CMD_RELOAD:
            page->triggerAction(QWebEnginePage::Reload);
            break;
        case CMD_BACK:
            page->triggerAction(QWebEnginePage::Back);
            break;
        case CMD_FORWARD:
            page->triggerAction(QWebEnginePage::Forward);
            break;
        case CMD_HOME_PRIMARY:
            m_browser->LoadURL(LoadStringResource(IDS_HOME_PRIMARY));
            break;
        case CMD_HOME_SECONDARY:
            m_browser->LoadURL(LoadStringResource(IDS_HOME_SECONDARY));
            break;
        default:
            break;
    }
}

// --- Site services ------------------------------------------------------------------------------

void CQLClientDlg::QuerySessionCookie(const QString& url, const QString& operation) {
    m_pServices->QuerySessionCookie(url, operation);
}

void CQLClientDlg::StartBindingRequest(const QString& sessionId, const QString& operation) {
    m_pServices->StartBindingRequest(sessionId, operation);
}

void CQLClientDlg::SetClientIdCookie(const std::u16string& identity, const QString& bareHost) {
    m_pServices->SetClientIdCookie(identity, bareHost);
}

void CQLClientDlg::OnBindResult(platform::AppMessage& message) {
    m_pServices->OnBindResult(message);
}

void CQLClientDlg::OnVersionResult(platform::AppMessage& message) {
    m_pServices->OnVersionResult(message);
}

// --- Window -------------------------------------------------------------------------------------

bool CQLClientDlg::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::WindowActivate:
            // The window manager's frame becomes known once the window is placed and activated.
            UpdateMinimumSize();
            break;
        default:
            break;
    }
    return QDialog::event(event);
}

void CQLClientDlg::UpdateMinimumSize() {
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const int frameWidth = isVisible() ? std::max(0, frame.width() - inner.width()) : 0;
    const int frameHeight = isVisible() ? std::max(0, frame.height() - inner.height()) : 0;
    const QSize minimum(std::max(0, kMinOuterWidth - frameWidth),
                        std::max(0, kMinOuterHeight - frameHeight));
    if (minimumSize() != minimum) {
        setMinimumSize(minimum);
    }
}

void CQLClientDlg::keyPressEvent(QKeyEvent* event) {
    // Keys the page leaves alone end up here; neither Enter nor Escape closes the window.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CQLClientDlg::MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon) {
    ShowMessageBox(this, text, caption, QMessageBox::Ok, icon);
}
