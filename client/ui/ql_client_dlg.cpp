#include "client/ui/ql_client_dlg.h"

#include "client/browser/browser_view.h"
#include "client/browser/download_manager.h"
#include "client/browser/simple_handler.h"
#include "client/browser/site_data.h"
#include "client/client_log.h"
#include "client/resource.h"
#include "client/services/site_profile.h"
#include "client/services/site_services.h"
#include "client/services/start_health.h"
#include "client/ui/browser_actions.h"
#include "client/ui/client_boxes.h"
#include "client/ui/find_bar.h"
#include "client/ui/notice_bar.h"
#include "client/ui/proxy_login_dialog.h"
#include "client/ui/toolbar_dialog.h"
#include "common/platform/dialog_units.h"
#include "common/platform/process.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/program_look.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>

using qlclient::BrowserActions;
using qlclient::BrowserView;
using qlclient::LoadStringResource;

namespace {

// Shows `folder` in the desktop's file manager. The opener is started as the updater is: it gets
// none of the client's descriptors, so no socket of the browser's helpers outlives the client in
// it.
void OpenDownloadFolder(const QString& folder) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCWarning(lcClientBrowser).noquote()
            << "the download folder could not be opened:" << folder << "(no xdg-open)";
        return;
    }
    const platform::Status started =
        platform::StartDetached(opener.toStdString(), {folder.toStdString()});
    if (!started) {
        qCWarning(lcClientBrowser).noquote() << "the download folder could not be opened:" << folder
                                             << QString::fromStdString(started.Error().Text());
    }
}

// Size of the window's template in dialog units.
constexpr int kTemplateWidth = 447;
constexpr int kTemplateHeight = 247;

// How long after the last move or resize the window's place is saved.
constexpr int kPlacementSaveDelayMs = 1000;

}  // namespace

CQLClientDlg::CQLClientDlg(QWebEngineProfile* profile, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_icon(LoadProgramIcon()),
      m_profile(profile),
      m_layout(new QVBoxLayout(this)),
      m_actions(new BrowserActions(this, {.find = [this] { OpenFindBar(); },
                                          .fullScreen = [this] { ToggleFullScreen(); },
                                          .focusAddress =
                                              [this] {
                                                  if (m_toolBar != nullptr) {
                                                      m_toolBar->FocusAddress();
                                                  }
                                              }})),
      m_services(std::make_unique<qlclient::SiteServices>(profile)),
      m_downloads(std::make_unique<qlclient::DownloadManager>(profile)) {
    setObjectName(QStringLiteral("IDD_MAIN"));
    setWindowTitle(LoadStringResource(IDS_CAPTION));
    setSizeGripEnabled(false);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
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
    m_handler.reset();
    m_services.reset();
}

bool CQLClientDlg::Create() {
    if (!m_initialized) {
        m_initialized = true;
        m_started = OnInitDialog();
        if (m_started) {
            RestorePlacement();
        }
    }
    if (m_started) {
        show();
        qlclient::ShowRollbackNotice(this);
    }
    return m_started;
}

int CQLClientDlg::DoModal() {
    if (!Create()) {
        return 0;  // the client ends without running
    }
    return exec();
}

BrowserView* CQLClientDlg::Browser() const {
    return m_browser.data();
}

QString CQLClientDlg::MainFrameUrl() const {
    return m_browser ? m_browser->MainFrameUrl() : QString();
}

bool CQLClientDlg::OnInitDialog() {
    // 1. The icon.
    setWindowIcon(m_icon);

    // 2. The local data file and the version check.
    m_services->StartVersionCheck();

    // 3. The cookie visitor.
    m_services->CreateCookieVisitor();

    // 4. The toolbar across the top; the browser will fill the rest.
    m_toolBar = new CToolBarDialog(*m_actions, this);
    m_toolBar->setFixedHeight(kToolBarHeight);
    m_layout->addWidget(m_toolBar);
    ConnectToolBar();
    m_toolBar->InitDialog();
    m_toolBar->show();
    // The find bar under it, hidden until Ctrl+F.
    m_findBar = new qlclient::FindBar(this);
    m_findBar->hide();
    m_layout->addWidget(m_findBar);
    // The notice bar under them, hidden until a page was kept from something.
    m_noticeBar = new qlclient::NoticeBar(this);
    m_layout->addWidget(m_noticeBar);
    connect(m_noticeBar, &qlclient::NoticeBar::closed, this, [this] {
        m_blockedPopups = 0;
        m_blockedDownloads = 0;
    });
    m_layout->addStretch();
    ConnectFindBar();
    ConnectDownloads();

    // 5. The browser's cookie store.
    SetCookieStorage();

    // 6. and 7. The machine identity and the client identifier cookie.
    if (!BuildIdentity()) {
        return false;
    }
    m_services->SetClientIdCookie(m_services->Identity(), qlclient::PrimarySite().bareHost);

    // 8. The site chosen last.
    m_toolBar->SetUrlType(qlclient::ReadSavedUrlType());

    // 9. and 10. The browser below the toolbar, with the start page.
    m_handler = std::make_unique<SimpleHandler>(m_profile);
    ConnectHandler();
    m_handler->CreateBrowser(this, StartPage(m_toolBar->GetUrlType()));
    return true;
}

void CQLClientDlg::ConnectServices() {
    m_services->SetMainFrameUrlSource([this] { return MainFrameUrl(); });
    connect(m_services.get(), &qlclient::SiteServices::messageBoxRequested, this,
            [this](const QString& text, const QString& caption) {
                MessageBox(text, caption, QMessageBox::NoIcon);
            });
    connect(m_services.get(), &qlclient::SiteServices::boundLookChanged, this, [this](bool bound) {
        if (m_toolBar != nullptr) {
            m_toolBar->ShowBound(bound);
        }
    });
    // A forced update: the modal loop ends and the client shuts down.
    connect(m_services.get(), &qlclient::SiteServices::closeRequested, this, [this] { done(0); });
}

void CQLClientDlg::ConnectToolBar() {
    connect(m_toolBar, &CToolBarDialog::navigateRequested, this, &CQLClientDlg::Navigate);
    connect(m_toolBar, &CToolBarDialog::bindRequested, this, &CQLClientDlg::Bind);
    connect(m_toolBar, &CToolBarDialog::cancelDownloadRequested, this,
            [this](quint32 id) { m_downloads->Cancel(id); });
    connect(m_toolBar, &CToolBarDialog::openDownloadsRequested, this, &OpenDownloadFolder);
}

void CQLClientDlg::ConnectFindBar() {
    connect(m_findBar, &qlclient::FindBar::findRequested, this, &CQLClientDlg::Find);
    // Closed: the page takes the keys again.
    connect(m_findBar, &qlclient::FindBar::closed, this, [this] {
        if (m_browser) {
            m_browser->setFocus(Qt::OtherFocusReason);
        }
    });
}

void CQLClientDlg::ConnectDownloads() {
    connect(m_downloads.get(), &qlclient::DownloadManager::summaryChanged, this,
            [this](const qlclient::DownloadSummary& summary) {
                if (m_toolBar != nullptr) {
                    m_toolBar->ShowDownloads(summary);
                }
            });
    connect(m_downloads.get(), &qlclient::DownloadManager::downloadFailed, this,
            [this](const QString& fileName, const QString& reason) {
                qlclient::ShowDownloadFailed(this, fileName, reason);
            });
    m_downloads->SetAsker([this](const qlclient::DownloadQuestion& question) {
        return qlclient::AskAboutDownload(this, question);
    });
    connect(m_downloads.get(), &qlclient::DownloadManager::downloadBlocked, this,
            [this](const QString& site) {
                if (site != m_blockedSite) {
                    m_blockedSite = site;
                    m_blockedDownloads = 0;
                }
                ++m_blockedDownloads;
                ShowBlocked();
            });
}

void CQLClientDlg::ShowBlocked() {
    if (m_noticeBar == nullptr) {
        return;
    }
    m_noticeAddress = MainFrameUrl();
    const QString text =
        qlclient::BlockedNoticeText(m_blockedPopups, m_blockedSite, m_blockedDownloads);
    if (!text.isEmpty()) {
        m_noticeBar->ShowNotice(text);
    }
}

void CQLClientDlg::ConnectHandler() {
    connect(m_handler.get(), &SimpleHandler::browserCreated, this, &CQLClientDlg::OnBrowserCreated);
    connect(m_handler.get(), &SimpleHandler::addressChanged, m_toolBar,
            &CToolBarDialog::ShowAddress);
    connect(
        m_handler.get(), &SimpleHandler::navStateChanged, m_actions,
        [this](const QString& /*url*/, const NavState& state) { m_actions->ShowNavState(state); });
    // The binding state is asked after every page that loaded (not after a failure reported
    // for the page being left, nor a stopped load).
    connect(m_handler.get(), &SimpleHandler::pageLoaded, this, [this](const QString& url) {
        m_services->QuerySessionCookie(url, qlclient::kOperationState);
        // The first page shown in the shown window: this version starts well.
        if (!m_startedWell && isVisible()) {
            m_startedWell = true;
            qlclient::RecordStartedWell();
        }
    });
    connect(m_handler.get(), &SimpleHandler::popupBlocked, this, [this] {
        ++m_blockedPopups;
        ShowBlocked();
    });
    // Another page: what was kept from the one before is no news any more.
    connect(m_handler.get(), &SimpleHandler::addressChanged, this, [this](const QString& url) {
        if (m_noticeBar != nullptr && !m_noticeAddress.isEmpty() && url != m_noticeAddress) {
            m_noticeAddress.clear();
            m_noticeBar->Close();
        }
    });
    m_handler->ProxyLogin().SetAsker(
        [this](const QString& proxyHost,
               bool refused) -> std::optional<qlclient::ProxyCredentials> {
            qlclient::ProxyLoginDialog dialog(proxyHost, refused, this);
            if (dialog.exec() != QDialog::Accepted) {
                return std::nullopt;
            }
            return dialog.Credentials();
        });
}

void CQLClientDlg::Navigate(const QString& address) {
    if (!m_browser) {
        return;  // no browser yet: dropped
    }
    m_browser->LoadURL(address);
    // As in every browser, the page takes the keys once an address was submitted.
    m_browser->setFocus(Qt::OtherFocusReason);
}

void CQLClientDlg::Bind() {
    if (!m_browser) {
        return;  // no browser yet: dropped
    }
    m_services->QuerySessionCookie(m_browser->MainFrameUrl(), qlclient::kOperationBind);
}

void CQLClientDlg::OpenFindBar() {
    if (m_findBar != nullptr) {
        m_findBar->Open();
    }
}

void CQLClientDlg::Find(const QString& text, bool backward) {
    if (!m_browser) {
        return;
    }
    const QPointer<qlclient::FindBar> bar = m_findBar;
    const QWebEnginePage::FindFlags flags =
        backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags();
    m_browser->Page()->findText(text, flags, [bar, text](const QWebEngineFindTextResult& result) {
        // Only the answer to the text the bar still holds counts.
        if (bar && !text.isEmpty() && bar->FindText() == text) {
            bar->ShowResult(result.activeMatch(), result.numberOfMatches());
        }
    });
}

void CQLClientDlg::ToggleFullScreen() {
    if (isFullScreen()) {
        if (m_maximizedBeforeFullScreen) {
            showMaximized();
        } else {
            showNormal();
        }
        return;
    }
    m_maximizedBeforeFullScreen = isMaximized();
    showFullScreen();
}

// --- Placement ----------------------------------------------------------------------------------

void CQLClientDlg::RestorePlacement() {
    const std::optional<qlclient::WindowPlacement> saved = qlclient::ReadWindowPlacement();
    if (saved) {
        setGeometry(
            qlclient::FitOnScreen(saved->geometry, qlclient::AvailableAreaFor(saved->geometry)));
        if (saved->maximized) {
            setWindowState(windowState() | Qt::WindowMaximized);
        }
    } else {
        setGeometry(qlclient::DefaultWindowGeometry(qlclient::AvailableAreaFor(QRect())));
    }
    m_startPlacement = qlclient::WindowPlacement{normalGeometry(), saved && saved->maximized};
}

void CQLClientDlg::SavePlacement() {
    m_placementTimer.stop();
    if (!m_startPlacement) {
        return;  // never shown
    }
    const qlclient::WindowPlacement now{
        normalGeometry(), isMaximized() || (isFullScreen() && m_maximizedBeforeFullScreen)};
    if (now.geometry == m_startPlacement->geometry &&
        now.maximized == m_startPlacement->maximized) {
        return;  // not moved: nothing to remember (and no settings file made for it)
    }
    if (const platform::Status written = qlclient::WriteWindowPlacement(now); !written) {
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

void CQLClientDlg::SetCookieStorage() {
    const QString folder = QDir::current().absoluteFilePath(program_folder::kCookieFolder);
    if (const platform::Status kept =
            qlclient::KeepOnlyCookies(QFile::encodeName(folder).toStdString());
        !kept) {
        qCWarning(lcClientApp).noquote() << "the site data of an earlier run could not be removed:"
                                         << kept.Error().Text().c_str();
    }
    m_profile->setPersistentStoragePath(folder);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
}

bool CQLClientDlg::BuildIdentity() {
    if (m_services->BuildIdentity()) {
        return true;
    }
    qlclient::ShowIdentityFailed(this);
    qCWarning(lcClientApp) << "the client ends: the computer cannot be identified";
    return false;
}

void CQLClientDlg::OnBrowserCreated(BrowserView* browser) {
    // The browser takes the place below the toolbar (and the find bar) that the stretch held
    // until now.
    delete m_layout->takeAt(m_layout->count() - 1);
    m_browser = browser;
    m_layout->addWidget(browser, 1);
    m_actions->SetBrowser(browser);
    browser->SetContextMenuActions({m_actions->Back(), m_actions->Forward(), m_actions->Print()});
    connect(browser, &BrowserView::zoomChanged, m_toolBar, &CToolBarDialog::ShowZoom);
    connect(
        browser, &BrowserView::historyButtonPressed, m_actions,
        [this](QWebEnginePage::WebAction action) {
            (action == QWebEnginePage::Back ? m_actions->Back() : m_actions->Forward())->trigger();
        });
    // The page has the keys from the start, as in every browser; the address box gets them
    // with a click, Ctrl+L or F6.
    browser->setFocus(Qt::OtherFocusReason);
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
