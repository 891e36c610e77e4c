#include "client/browser/browser_view.h"

#include "client/ui/context_menu.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

CBrowserPage::CBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

void CBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/,
                                            const QString& /*message*/, int /*lineNumber*/,
                                            const QString& /*sourceId*/) {}

CBrowserView::CBrowserView(QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent), m_page(new CBrowserPage(profile, this)) {
    setPage(m_page);
    connect(this, &QWebEngineView::printFinished, this, [this](bool) { m_printer.reset(); });
}

CBrowserView::~CBrowserView() = default;

void CBrowserView::LoadURL(const QString& address) {
    QUrl url(address);
    if (url.scheme().isEmpty()) {
        url = QUrl(QStringLiteral("http://") + address);
    }
    m_page->load(url);
}

QString CBrowserView::MainFrameUrl() const {
    return m_page->url().toString();
}

bool CBrowserView::CanGoBack() const {
    return m_page->history()->canGoBack();
}

bool CBrowserView::CanGoForward() const {
    return m_page->history()->canGoForward();
}

QMenu* CBrowserView::OpenContextMenu() const {
    return m_contextMenu.data();
}

void CBrowserView::contextMenuEvent(QContextMenuEvent* event) {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (request == nullptr) {
        return;
    }
    QMenu* menu = CreateContextMenu(*this, *request);
    menu->setObjectName(QStringLiteral("BrowserContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    m_contextMenu = menu;
    menu->popup(event->globalPos());
}

void CBrowserView::Print() {
    if (m_printer) {
        return;  // one print at a time
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    const QPointer<CBrowserView> self(this);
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
