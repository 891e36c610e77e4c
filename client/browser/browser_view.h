// The browser: a Qt WebEngine view and its page, as the client uses them.
//
// CBrowserView adds to the view what the client's browser does on its own: loading an address as
// the user typed it, reporting the main frame's URL and history state, showing the client's
// context menu (client/ui/context_menu.h) and printing. Everything the main window learns about
// the browser comes through SimpleHandler's signals.
#pragma once

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

class QMenu;
class QPrinter;
class QWebEngineProfile;

// The page: page scripts' console output is not shown.
class CBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    CBrowserPage(QWebEngineProfile* profile, QObject* parent);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceId) override;
};

class CBrowserView : public QWebEngineView {
    Q_OBJECT
public:
    // A browser on `profile`: a child window of `parent`, or a top-level window without one.
    CBrowserView(QWebEngineProfile* profile, QWidget* parent);
    ~CBrowserView() override;

    CBrowserPage* Page() const { return m_page; }

    // Loads an address into the main frame as typed. Like the browser's own address handling,
    // an address without a scheme ("www.qalmex.com/x") is taken as an http address.
    void LoadURL(const QString& address);

    QString MainFrameUrl() const;
    bool CanGoBack() const;
    bool CanGoForward() const;

    // Whether a load of the main frame is under way (kept by SimpleHandler from the page's
    // loading reports).
    bool IsLoading() const { return m_bLoading; }
    void SetLoading(bool loading) { m_bLoading = loading; }

    // The context menu shown last, while it is open.
    QMenu* OpenContextMenu() const;

    // Asks for a printer and prints the page.
    void Print();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CBrowserPage* m_page;  // owned as a child
    bool m_bLoading = false;
    QPointer<QMenu> m_contextMenu;
    std::unique_ptr<QPrinter> m_printer;  // lives until printing has finished
};
