#include "client/ui/ql_client_dlg.h"

#include "client/browser/browser_view.h"
#include "client/resource.h"
#include "client/browser/simple_handler.h"
#include "client/services/site_profile.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/dialog_units.h"
#include "common/platform/ini.h"

#include <QDir>
#include <QKeyEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>

namespace {

// Size of the window's template in dialog units.
constexpr int kTemplateWidth = 447;
constexpr int kTemplateHeight = 247;

const char kSettingsFile[] = "./NXconfig.ini";
const char kCookieFolder[] = "Cookies";

// The window icon in its sizes; each picture is decoded only when a size of it is needed.
QIcon LoadProgramIcon() {
    QIcon icon;
    const struct {
        const char* name;
        int size;
    } pictures[] = {{"IDR_MAINFRAME_16", 16},
                    {"IDR_MAINFRAME_32", 32},
                    {"IDR_MAINFRAME_48", 48},
                    {"IDR_MAINFRAME", 256}};
    for (const auto& picture : pictures) {
        icon.addFile(QStringLiteral(":/ICON/") + QString::fromLatin1(picture.name),
                     QSize(picture.size, picture.size));
    }
    return icon;
}

}  // namespace

CQLClientDlg::CQLClientDlg(QWebEngineProfile* profile, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_hIcon(LoadProgramIcon()),
      m_pProfile(profile) {
    setObjectName(QStringLiteral("IDD_MAIN"));
    setWindowTitle(LoadStringResource(IDS_CAPTION));
    setSizeGripEnabled(false);
    UpdateMinimumSize();
    resize(platform::DialogUnitsToPixelsX(kTemplateWidth),
           platform::DialogUnitsToPixelsY(kTemplateHeight));
}

CQLClientDlg::~CQLClientDlg() {
    m_target.Invalidate();
    // Popups first, then the browser and the toolbar with the window.
    m_pHandler.reset();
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
    StartVersionCheck();

    // 3. The cookie visitor.
    CreateCookieVisitor();

    // 4. The toolbar across the top.
    const QRect client = rect();
    m_pToolBar = std::make_unique<CToolBarDialog>(this, this);
    m_pToolBar->setGeometry(0, 0, client.width(), kToolBarHeight);
    m_pToolBar->InitDialog();
    m_pToolBar->show();

    // 5. The browser's cookie store.
    SetCookieStorage();

    // 6. and 7. The machine identity and the client identifier cookie.
    BuildIdentityOrExit();
    SetClientIdCookie(m_strIdentity, PrimarySite().bareHost);

    // 8. The site chosen last.
    m_pToolBar->urlType = platform::GetPrivateProfileInt(u"Setting", u"urlType", 0, kSettingsFile);

    // 9. and 10. The browser below the toolbar, with the start page.
    const QRect browserRect(client.left(), kToolBarHeight, client.width(),
                            client.bottom() + 1 - kToolBarHeight);
    m_pHandler = std::make_unique<SimpleHandler>(m_pProfile);
    m_pHandler->CreateBrowser(this, browserRect, StartPage(m_pToolBar->urlType));

    // 11. The binding workers' context.
    CreateBindingContext();
    m_bBrowserRequested = true;
    return true;
}

void CQLClientDlg::SetCookieStorage() {
    m_pProfile->setPersistentStoragePath(QDir::current().absoluteFilePath(kCookieFolder));
    m_pProfile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
}

bool CQLClientDlg::event(QEvent* event) {
    // The window manager's frame becomes known once the window is placed and activated.
    if (event->type() == QEvent::WindowActivate) {
        UpdateMinimumSize();
    }
    return QDialog::event(event);
}

void CQLClientDlg::customEvent(QEvent* event) {
    auto* message = dynamic_cast<platform::AppMessage*>(event);
    if (message == nullptr) {
        QDialog::customEvent(event);
        return;
    }
    switch (message->Message()) {
        case WM_BROWSER_STATE:
            OnBrowserState(*message);
            break;
        case WM_BROWSER_CREATED:
            OnBrowserCreated(*message);
            break;
        case WM_BROWSER_TEXT:
            OnBrowserText(*message);
            break;
        case WM_TOOLBAR_COMMAND:
            OnToolbarCommand(*message);
            break;
        case WM_BIND_RESULT:
            OnBindResult(*message);
            break;
        case WM_VERSION_RESULT:
            OnVersionResult(*message);
            break;
        default:
            QDialog::customEvent(event);
    }
}

void CQLClientDlg::OnBrowserCreated(platform::AppMessage& message) {
    const BrowserRef* browser = message.Payload<BrowserRef>();
    if (browser == nullptr || browser->isNull()) {
        return;
    }
    m_browser = *browser;
    m_hBrowserWnd = m_browser.data();
    // The window may have changed its size since the browser was requested.
    OnSize(width(), height());
}

void CQLClientDlg::OnBrowserState(platform::AppMessage& message) {
    const BrowserState* state = message.Payload<BrowserState>();
    if (state == nullptr || !m_pToolBar) {
        return;
    }
    m_pToolBar->ShowNavState(state->state);
    if (state->state.isLoading == 0) {
        QuerySessionCookie(state->url, kOperationState);
    }
}

void CQLClientDlg::OnBrowserText(platform::AppMessage& message) {
    const QString* text = message.Payload<QString>();
    if (text == nullptr) {
        return;
    }
    switch (message.LParam()) {
        case TEXT_ADDRESS:
            if (m_pToolBar) {
                m_pToolBar->ShowAddress(*text);
            }
            break;
        case TEXT_SESSION_ID:
            StartBindingRequest(*text, QString(m_strPendingOperation));
            m_bCookieQueryBusy = false;
            break;
        default:
            break;
    }
}

void CQLClientDlg::OnToolbarCommand(platform::AppMessage& message) {
    if (!m_browser) {
        return;  // no browser yet: the command is dropped
    }
    QWebEnginePage* page = m_browser->Page();
    switch (message.LParam()) {
        case CMD_NAVIGATE:
            if (const QString* text = message.Payload<QString>()) {
                m_browser->LoadURL(*text);
            }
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

void CQLClientDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    OnSize(width(), height());
}

void CQLClientDlg::OnSize(int cx, int cy) {
    if (!m_bBrowserRequested) {
        return;
    }
    if (m_hBrowserWnd) {
        m_hBrowserWnd->setGeometry(0, kToolBarHeight, cx, cy - kToolBarHeight);
    }
    if (m_pToolBar) {
        m_pToolBar->setGeometry(0, 0, cx, kToolBarHeight);
        m_pToolBar->update();
    }
}

void CQLClientDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    UpdateMinimumSize();
}

void CQLClientDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window manager's frame becomes known once the window is placed.
    UpdateMinimumSize();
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
