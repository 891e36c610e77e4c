#include "client/ui/ql_client_dlg.h"

#include "client/browser/browser_view.h"
#include "client/browser/download_manager.h"
#include "client/browser/simple_handler.h"
#include "client/client_log.h"
#include "client/resource.h"
#include "client/services/site_profile.h"
#include "client/services/site_services.h"
#include "client/ui/find_bar.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/dialog_units.h"
#include "common/platform/ini.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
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

// How long after the last move or resize the window's place is saved.
constexpr int kPlacementSaveDelayMs = 1000;

// The available area of the screen that shows most of `rect` (the primary screen when none).
QRect AvailableAreaFor(const QRect& rect) {
    QScreen* best = QGuiApplication::primaryScreen();
    int bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(rect);
        if (common.width() * common.height() > bestArea) {
            bestArea = common.width() * common.height();
            best = screen;
        }
    }
    return best != nullptr ? best->availableGeometry() : QRect(0, 0, 1100, 760);
}

}  // namespace

CQLClientDlg::CQLClientDlg(QWebEngineProfile* profile, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_hIcon(LoadProgramIcon()),
      m_pProfile(profile),
      m_pLayout(new QVBoxLayout(this)),
      m_pServices(std::make_unique<SiteServices>(profile)),
      m_pDownloads(std::make_unique<CDownloadManager>(profile)) {
    setObjectName(QStringLiteral("IDD_MAIN"));
    setWindowTitle(LoadStringResource(IDS_CAPTION));
    setSizeGripEnabled(false);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);
    UpdateMinimumSize();
    resize(platform::DialogUnitsToPixelsX(kTemplateWidth),
           platform::DialogUnitsToPixelsY(kTemplateHeight));
    m_placementTimer.setSingleShot(true);
    m_placementTimer.setInterval(kPlacementSaveDelayMs);
    connect(&m_placementTimer, &QTimer::timeout, this, &CQLClientDlg::SavePlacement);
    ConnectServices();
}

CQLClientDlg::~CQLClientDlg() {
    // Popups first, then the services, then the browser and the toolbar with the window.
    m_placementTimer.stop();
    m_pHandler.reset();
    m_pServices.reset();
}

void CQLClientDlg::Create() {
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
        RestorePlacement();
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
    ConnectToolBar();
    m_pToolBar->InitDialog();
    m_pToolBar->show();
    // The find bar under it, hidden until Ctrl+F.
    m_pFindBar = new CFindBar(this);
    m_pFindBar->hide();
    m_pLayout->addWidget(m_pFindBar);
    m_pLayout->addStretch();
    ConnectFindBar();
    ConnectDownloads();
    InstallKeys();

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
    connect(toolbar, &CToolBarDialog::openDownloadsRequested, this, [](const QString& folder) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
            qCWarning(lcClientBrowser).noquote()
                << "the download folder could not be opened:" << folder;
        }
    });
}

void CQLClientDlg::ConnectFindBar() {
    connect(m_pFindBar, &CFindBar::findRequested, this, &CQLClientDlg::Find);
    // Closed: the page takes the keys again.
    connect(m_pFindBar, &CFindBar::closed, this, [this] {
        if (m_browser) {
            m_browser->setFocus(Qt::OtherFocusReason);
        }
    });
}

void CQLClientDlg::ConnectDownloads() {
    connect(m_pDownloads.get(), &CDownloadManager::summaryChanged, this,
            [this](const DownloadSummary& summary) {
                if (m_pToolBar) {
                    m_pToolBar->ShowDownloads(summary);
                }
            });
    connect(m_pDownloads.get(), &CDownloadManager::downloadFailed, this,
            [this](const QString& fileName, const QString& reason) {
                ShowMessageBox(this, QStringLiteral("文件下载失败：%1").arg(fileName),
                               LoadStringResource(AFX_IDS_APP_TITLE), QMessageBox::Ok,
                               QMessageBox::Warning, reason);
            });
}

void CQLClientDlg::InstallKeys() {
    const auto add = [this](const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    const auto command = [this](int code) { return [this, code] { OnToolbarCommand(code); }; };
    add({QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}, command(CMD_RELOAD));
    add({QKeySequence(Qt::CTRL | Qt::Key_F5), QKeySequence(Qt::SHIFT | Qt::Key_F5),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        command(CMD_RELOAD_BYPASSING_CACHE));
    // Back and forward as their buttons do it, only when the button can be pressed.
    add({QKeySequence(Qt::ALT | Qt::Key_Left)}, [this] {
        if (m_pToolBar->m_btnBack.isEnabled()) {
            m_pToolBar->OnBack();
        }
    });
    add({QKeySequence(Qt::ALT | Qt::Key_Right)}, [this] {
        if (m_pToolBar->m_btnForward.isEnabled()) {
            m_pToolBar->OnForward();
        }
    });
    add({QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::Key_F6)},
        [this] { m_pToolBar->FocusAddress(); });
    add({QKeySequence(Qt::CTRL | Qt::Key_P)}, command(CMD_PRINT));
    add({QKeySequence(Qt::Key_F11)}, [this] { ToggleFullScreen(); });
    add({QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] { OpenFindBar(); });
    add({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal)},
        command(CMD_ZOOM_IN));
    add({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, command(CMD_ZOOM_OUT));
    add({QKeySequence(Qt::CTRL | Qt::Key_0)}, command(CMD_ZOOM_RESET));
    // Escape belongs to the page unless a load is under way.
    m_pEscapeKey = add({QKeySequence(Qt::Key_Escape)}, [this] { OnEscapeWhileLoading(); });
    m_pEscapeKey->setEnabled(false);
}

void CQLClientDlg::OnEscapeWhileLoading() {
    QWidget* focus = focusWidget();
    if (focus != nullptr && m_pFindBar->isAncestorOf(focus)) {
        m_pFindBar->Close();
        return;
    }
    if (focus == &m_pToolBar->m_editAddress) {
        m_pToolBar->RestoreAddress();
    }
    OnToolbarCommand(CMD_STOP);
}

void CQLClientDlg::OpenFindBar() {
    if (m_pFindBar != nullptr) {
        m_pFindBar->Open();
    }
}

void CQLClientDlg::Find(const QString& text, bool backward) {
    if (!m_browser) {
        return;
    }
    const QPointer<CFindBar> bar = m_pFindBar;
    const QWebEnginePage::FindFlags flags =
        backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags();
    m_browser->Page()->findText(text, flags, [bar, text](const QWebEngineFindTextResult& result) {
        // Only the answer to the text the bar still holds counts.
        if (bar && !text.isEmpty() && bar->m_editFind.text() == text) {
            bar->ShowResult(result.activeMatch(), result.numberOfMatches());
        }
    });
}

void CQLClientDlg::ToggleFullScreen() {
    if (isFullScreen()) {
        if (m_bMaximizedBeforeFullScreen) {
            showMaximized();
        } else {
            showNormal();
        }
        return;
    }
    m_bMaximizedBeforeFullScreen = isMaximized();
    showFullScreen();
}

// --- Placement ----------------------------------------------------------------------------------

void CQLClientDlg::RestorePlacement() {
    const std::optional<WindowPlacement> saved = ReadWindowPlacement();
    if (saved) {
        setGeometry(FitOnScreen(saved->geometry, AvailableAreaFor(saved->geometry)));
        if (saved->maximized) {
            setWindowState(windowState() | Qt::WindowMaximized);
        }
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        setGeometry(DefaultWindowGeometry(screen != nullptr ? screen->availableGeometry()
                                                            : QRect(0, 0, 1280, 800)));
    }
    m_startPlacement = WindowPlacement{normalGeometry(), saved && saved->maximized};
}

void CQLClientDlg::SavePlacement() {
    m_placementTimer.stop();
    if (!m_startPlacement) {
        return;  // never shown
    }
    const WindowPlacement now{normalGeometry(),
                              isMaximized() || (isFullScreen() && m_bMaximizedBeforeFullScreen)};
    if (now.geometry == m_startPlacement->geometry &&
        now.maximized == m_startPlacement->maximized) {
        return;  // not moved: nothing to remember (and no settings file made for it)
    }
    if (const platform::Status written = WriteWindowPlacement(now); !written) {
        qCWarning(lcClientApp).noquote()
            << "the window's place could not be saved:" << written.Error().Text().c_str();
        return;
    }
    m_startPlacement = now;
}

void CQLClientDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!isMinimized()) {
        SavePlacement();
    }
}

void CQLClientDlg::ConnectHandler() {
    connect(m_pHandler.get(), &SimpleHandler::browserCreated, this,
            &CQLClientDlg::OnBrowserCreated);
    connect(m_pHandler.get(), &SimpleHandler::addressChanged, m_pToolBar.get(),
            &CToolBarDialog::ShowAddress);
    connect(m_pHandler.get(), &SimpleHandler::navStateChanged, this, &CQLClientDlg::OnBrowserState);
    // The binding state is asked after every page that loaded (not after a failure reported
    // for the page being left, nor a stopped load).
    connect(m_pHandler.get(), &SimpleHandler::pageLoaded, this,
            [this](const QString& url) { QuerySessionCookie(url, kOperationState); });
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
    // The browser takes the place below the toolbar (and the find bar) that the stretch held
    // until now.
    delete m_pLayout->takeAt(m_pLayout->count() - 1);
    m_browser = browser;
    m_pLayout->addWidget(browser, 1);
    connect(browser, &CBrowserView::zoomChanged, m_pToolBar.get(), &CToolBarDialog::ShowZoom);
    connect(browser, &CBrowserView::historyButtonPressed, this,
            [this](QWebEnginePage::WebAction action) {
                CSkinButton& button = action == QWebEnginePage::Back ? m_pToolBar->m_btnBack
                                                                     : m_pToolBar->m_btnForward;
                if (button.isEnabled()) {
                    action == QWebEnginePage::Back ? m_pToolBar->OnBack() : m_pToolBar->OnForward();
                }
            });
    // The page has the keys from the start, as in every browser; the address box gets them
    // with a click, Ctrl+L or F6.
    browser->setFocus(Qt::OtherFocusReason);
}

void CQLClientDlg::OnBrowserState(const QString& /*url*/, const NavState& state) {
    if (!m_pToolBar) {
        return;
    }
    m_pToolBar->ShowNavState(state);
    if (m_pEscapeKey != nullptr) {
        m_pEscapeKey->setEnabled(state.isLoading != 0);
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
            // As in every browser, the page takes the keys once an address was submitted.
            m_browser->setFocus(Qt::OtherFocusReason);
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
        case CMD_RELOAD_BYPASSING_CACHE:
            page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
            break;
        case CMD_PRINT:
            m_browser->Print();
            break;
        case CMD_ZOOM_IN:
            m_browser->ZoomIn();
            break;
        case CMD_ZOOM_OUT:
            m_browser->ZoomOut();
            break;
        case CMD_ZOOM_RESET:
            m_browser->ResetZoom();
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
        case QEvent::WindowActivate:
            // The window manager's frame becomes known once the window is placed and activated.
            UpdateMinimumSize();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (event->type() == QEvent::Move) {
                UpdateMinimumSize();
            }
            if (m_startPlacement && isVisible()) {
                m_placementTimer.start();
            }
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
