#include "client/browser/browser_view.h"

#include "client/browser/error_page.h"
#include "client/browser/site_zoom.h"
#include "client/browser/typed_address.h"
#include "client/client_log.h"

#include <QAction>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QUrl>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWheelEvent>

#include <utility>

namespace qlclient {

namespace {

// What the script writes to the console for a window the runtime blocked; the address follows.
const QString kWindowBlockedMessage = QStringLiteral("qlclient:window-blocked ");

// Wraps window.open: a window the runtime refused (null) is reported on the console.
const QString kWindowNoteScript = QStringLiteral(
    "(function () {"
    "  var open = window.open;"
    "  var info = console.info.bind(console);"
    "  window.open = function (url) {"
    "    var opened = open.apply(this, arguments);"
    "    if (!opened) {"
    "      info('%1' + (url === undefined ? '' : String(url)));"
    "    }"
    "    return opened;"
    "  };"
    "})();");

bool IsModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

}  // namespace

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
    // Windows without the member's gesture are blocked where the page asks for them (window.open
    // gives the page null, and nothing is made for them); a script of the client's, run before
    // the page's own in every frame, reports each one so that the member can be told.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    QWebEngineScript note;
    note.setName(QStringLiteral("ql-window-note"));
    note.setInjectionPoint(QWebEngineScript::DocumentCreation);
    note.setWorldId(QWebEngineScript::MainWorld);
    note.setRunsOnSubFrames(true);
    note.setSourceCode(kWindowNoteScript.arg(kWindowBlockedMessage));
    scripts().insert(note);
}

void BrowserPage::NoteMemberGesture() {
    m_downloadGesture = true;
    m_popupGesture = true;
}

bool BrowserPage::TakeDownloadGesture() {
    return std::exchange(m_downloadGesture, false);
}

bool BrowserPage::TakePopupGesture() {
    return std::exchange(m_popupGesture, false);
}

void BrowserPage::ForgetGestures() {
    m_downloadGesture = false;
    m_popupGesture = false;
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/,
                                           const QString& message, int /*lineNumber*/,
                                           const QString& /*sourceId*/) {
    // The one message the client's own script in the page writes (kWindowNoteScript).
    if (message.startsWith(kWindowBlockedMessage)) {
        emit windowBlocked(QUrl(message.mid(kWindowBlockedMessage.size())));
    }
}

BrowserView::BrowserView(QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent), m_page(new BrowserPage(profile, this)) {
    setPage(m_page);
    connect(this, &QWebEngineView::printFinished, this, [this](bool) { m_printer.reset(); });
    auto* print = new QAction(this);
    connect(print, &QAction::triggered, this, &BrowserView::Print);
    m_menuActions = {m_page->action(QWebEnginePage::Back), m_page->action(QWebEnginePage::Forward),
                     print};
    connect(m_page, &QWebEnginePage::urlChanged, this, &BrowserView::ApplySiteZoom);
}

BrowserView::~BrowserView() = default;

void BrowserView::LoadURL(const QString& address) {
    // The member asked for this address: a download it turns into is the member's.
    m_page->NoteMemberGesture();
    Load(address);
}

void BrowserView::Load(const QString& address) {
    const TypedAddress target = AddressFromTyped(address);
    m_requestedLoad = RequestedLoad::Requested;
    if (!target.IsLoadable()) {
        ShowUnloadable(address, target.errorText, target.errorCode);
        return;
    }
    m_unloadable.clear();
    m_page->load(target.url);
}

void BrowserView::LoadFirst(const QString& address) {
    QTimer::singleShot(0, this, [this, address] {
        if (m_requestedLoad == RequestedLoad::None && m_page->url().isEmpty()) {
            Load(address);
        }
    });
}

void BrowserView::ShowUnloadable(const QString& typed, const QString& errorText, int errorCode) {
    qCInfo(lcClientBrowser).noquote() << "cannot load the address typed:" << typed << errorText;
    m_unloadable = typed.trimmed().isEmpty() ? typed : typed.trimmed();
    m_page->setHtml(ErrorPageHtml(m_unloadable, errorText, errorCode));
}

QString BrowserView::MainFrameUrl() const {
    return m_page->url().toString();
}

QString BrowserView::DisplayAddress() const {
    if (!m_unloadable.isEmpty()) {
        return m_unloadable;
    }
    const QString url = MainFrameUrl();
    return m_typedOfErrorPage.value(url, url);
}

bool BrowserView::CanGoBack() const {
    return m_page->history()->canGoBack();
}

bool BrowserView::CanGoForward() const {
    return m_page->history()->canGoForward();
}

void BrowserView::OnLoadStarted(const QUrl& url) {
    m_loading = true;
    if (m_requestedLoad == RequestedLoad::Requested) {
        m_requestedLoad = RequestedLoad::Started;
    }
    // The error page of the text typed starts loading: its URL names the text from now on.
    if (!m_unloadable.isEmpty() && url.scheme() == QStringLiteral("data")) {
        m_typedOfErrorPage.insert(url.toString(), m_unloadable);
    }
    m_unloadable.clear();
}

void BrowserView::OnLoadEnded() {
    m_loading = false;
    // A load that ends before the requested one started (the one it replaced) leaves it pending.
    if (m_requestedLoad == RequestedLoad::Started) {
        m_requestedLoad = RequestedLoad::None;
    }
}

// --- Zoom ---------------------------------------------------------------------------------------

void BrowserView::ZoomIn() {
    SetZoom(site_zoom::ZoomIn(m_zoomPercent), /*remember=*/true);
}

void BrowserView::ZoomOut() {
    SetZoom(site_zoom::ZoomOut(m_zoomPercent), /*remember=*/true);
}

void BrowserView::ResetZoom() {
    SetZoom(site_zoom::kDefaultPercent, /*remember=*/true);
}

void BrowserView::ApplySiteZoom(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host == m_zoomHost) {
        return;
    }
    m_zoomHost = host;
    SetZoom(site_zoom::StoredPercent(host), /*remember=*/false);
}

void BrowserView::SetZoom(int percent, bool remember) {
    if (remember) {
        if (const platform::Status stored = site_zoom::Store(m_zoomHost, percent); !stored) {
            qCWarning(lcClientBrowser).noquote()
                << "the zoom level could not be saved:" << stored.Error().Text().c_str();
        }
    }
    if (percent == m_zoomPercent) {
        return;
    }
    m_zoomPercent = percent;
    m_page->setZoomFactor(percent / 100.0);
    emit zoomChanged(percent);
}

// --- Input --------------------------------------------------------------------------------------

bool BrowserView::event(QEvent* event) {
    // The page's input arrives at a child widget that the runtime makes (and may replace): watch
    // every child for the mouse's history buttons and Ctrl+wheel.
    if (event->type() == QEvent::ChildAdded) {
        if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType()) {
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool BrowserView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat() && !IsModifierKey(key->key())) {
                m_page->NoteMemberGesture();
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if (button != Qt::BackButton && button != Qt::ForwardButton) {
                if (event->type() == QEvent::MouseButtonPress) {
                    m_page->NoteMemberGesture();
                }
                break;
            }
            // Acted on when pressed; the release and double click are the same gesture.
            if (event->type() == QEvent::MouseButtonPress) {
                emit historyButtonPressed(button == Qt::BackButton ? QWebEnginePage::Back
                                                                   : QWebEnginePage::Forward);
            }
            return true;
        }
        case QEvent::Wheel: {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            if (!(wheel->modifiers() & Qt::ControlModifier)) {
                break;
            }
            const int delta = wheel->angleDelta().y();
            if (delta > 0) {
                ZoomIn();
            } else if (delta < 0) {
                ZoomOut();
            }
            return true;
        }
        default:
            break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

// --- Menu and printing --------------------------------------------------------------------------

QMenu* BrowserView::OpenContextMenu() const {
    return m_contextMenu.data();
}

void BrowserView::contextMenuEvent(QContextMenuEvent* event) {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (request == nullptr) {
        return;
    }
    QMenu* menu = CreateContextMenu(*this, *request, m_menuActions);
    menu->setObjectName(QStringLiteral("BrowserContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    m_contextMenu = menu;
    menu->popup(event->globalPos());
}

void BrowserView::Print() {
    if (m_printer) {
        return;  // one print at a time
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    const QPointer<BrowserView> self(this);
    const QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), this);
    dialog->setObjectName(QStringLiteral("BrowserPrintDialog"));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!self) {
        return;  // the browser (and its dialog with it) went away while the dialog was open
    }
    delete dialog.data();
    if (accepted) {
        m_printer = std::move(printer);
        print(m_printer.get());
    }
}

}  // namespace qlclient
