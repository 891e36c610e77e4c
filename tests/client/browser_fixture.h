// The fixture of the browser test programs' cases: opening a client against the run's portal and
// driving it as a user would (typing into the address box, clicking elements of the page, reading
// the page's text), with bounded waits.
#pragma once

#include "tests/client/client_test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class CSkinButton;

namespace qlclient {
class AddressEdit;
class BrowserView;
}  // namespace qlclient

namespace qltest {

struct PortalRequest;

class BrowserFixture : public ::testing::Test {
protected:
    static constexpr int kLoadWaitMs = 60000;

    // What the run shares (RunBrowserTests): the portal and the runtime.
    static BrowserRun& Shared();

    // Removes ./NXconfig.ini and the portal's request log.
    void SetUp() override;

    // Opens a client and waits until its start page has loaded.
    static std::unique_ptr<RecordedClient> OpenClient();

    // Waits until a load of the main frame has ended, optionally of the given URL.
    static bool WaitLoaded(RecordedClient& client, const QString& url = QString());
    // Does `action` and waits until the main frame has loaded `url`.
    static bool LoadAndWait(RecordedClient& client, const QString& url,
                            const std::function<void()>& action);
    // Types `text` into the address box (replacing what it holds) and presses Enter there.
    static void TypeAndEnter(RecordedClient& client, const QString& text);

    // The toolbar's address box, and its button named `name` ("IDC_BACK", ...).
    static qlclient::AddressEdit& AddressBox(RecordedClient& client);
    static CSkinButton& ToolButton(RecordedClient& client, const char* name);

    static QVariant RunJavaScript(qlclient::BrowserView* browser, const QString& script);
    static QString PageText(qlclient::BrowserView* browser);
    // The centre of the element with the id, in the browser's coordinates.
    static QPoint CentreOf(qlclient::BrowserView* browser, const QString& id);
    // A real mouse click on an element of the page.
    static void Click(qlclient::BrowserView* browser, const QString& id,
                      Qt::MouseButton button = Qt::LeftButton);
    // Right-clicks the element until its context menu shows (bounded); the menu, or null.
    static QMenu* RightClickMenu(qlclient::BrowserView* browser, const QString& id);
    // The labels of the context menu opened by a right click on the element.
    static QStringList ContextMenuLabels(qlclient::BrowserView* browser, const QString& id);

    // A picture of the client's window once the page below the toolbar has been painted (the
    // runtime paints a page a moment after its load has ended), saved as
    // <build>/client-screens/<name>.png when a name is given.
    static QImage ShotOfWindow(RecordedClient& client, const QString& name = QString());

    // Whether `action` showed the print dialog (closed again at once, as a user cancelling it).
    static bool ShowsThePrintDialog(const std::function<void()>& action);

    // Whether the portal received a request for `url` (waiting for it a while).
    static bool PortalReceived(const QString& url);

    static const QString& PrimaryHome();
    static const QString& SecondaryHome();
    // "http://<www host of the secondary site>" + path.
    static QString SecondaryUrl(const char* path);
};

}  // namespace qltest
