#include "client/ui/toolbar_dialog.h"

#include "client/client_log.h"
#include "client/resource.h"
#include "client/ui/action_button.h"
#include "client/ui/browser_actions.h"
#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainter>

using qlclient::PrimarySite;
using qlclient::SecondarySite;

namespace {

const QString kImageType = QStringLiteral("PNG");

// The toolbar's background colour.
const QColor kBackground(239, 239, 239);

// One button of the toolbar: control id and name, images (empty = none), and the action it stands
// for (none: the toolbar's own).
struct ButtonSpec {
    CSkinButton* button;
    int id;
    const char* objectName;
    QString normal;
    QString hover;
    QString disabled;
    QAction* action;
};

}  // namespace

CToolBarDialog::CToolBarDialog(qlclient::BrowserActions& actions, QWidget* parent)
    : CSkinDialog(parent, Qt::Widget),
      m_actions(actions),
      m_back(this),
      m_forward(this),
      m_refresh(this),
      m_homePrimary(this),
      m_homeSecondary(this),
      m_address(this),
      m_enter(this),
      m_bind(this),
      m_stop(this),
      m_download(this) {
    if (parent != nullptr) {
        setWindowFlags(Qt::Widget);  // a strip inside the main window, not a window of its own
    }
    setObjectName(QStringLiteral("IDD_TOOLBAR"));
    m_address.setObjectName(QStringLiteral("IDC_ADDRESS"));
    m_download.setObjectName(QStringLiteral("DownloadIndicator"));
    setFocusProxy(&m_address);

    connect(&m_enter, &QPushButton::clicked, this, &CToolBarDialog::OnEnter);
    connect(&m_bind, &QPushButton::clicked, this, &CToolBarDialog::bindRequested);
    connect(&m_download, &qlclient::DownloadIndicator::openFolderRequested, this,
            [this] { emit openDownloadsRequested(m_download.Summary().folder); });
    connect(&m_download, &qlclient::DownloadIndicator::cancelRequested, this,
            &CToolBarDialog::cancelDownloadRequested);

    // The site is saved after the commands that change it, however they were given.
    const auto saveSiteOfAddress = [this] {
        UrlTypeFromAddress();
        SaveUrlType();
    };
    connect(actions.Back(), &QAction::triggered, this, saveSiteOfAddress);
    connect(actions.Forward(), &QAction::triggered, this, saveSiteOfAddress);
    const auto saveSite = [this](qlclient::UrlType site) {
        return [this, site] {
            urlType = site;
            SaveUrlType();
        };
    };
    connect(actions.HomePrimary(), &QAction::triggered, this, saveSite(PrimarySite().urlType));
    connect(actions.HomeSecondary(), &QAction::triggered, this, saveSite(SecondarySite().urlType));
    // Stopped while the user is in the address box: the address shown comes back.
    connect(actions.Stop(), &QAction::triggered, this, [this] {
        if (window()->focusWidget() == &m_address) {
            RestoreAddress();
        }
    });
    connect(actions.Stop(), &QAction::changed, this,
            [this] { ShowLoading(m_actions.Stop()->isEnabled()); });
}

CToolBarDialog::~CToolBarDialog() = default;

bool CToolBarDialog::OnInitDialog() {
    CSkinDialog::OnInitDialog();

    // The bind button's pictures carry its label: in English where the program speaks English.
    const QString labelled =
        CurrentProgramLanguage() == ProgramLanguage::English ? QStringLiteral("_EN") : QString();

    const ButtonSpec buttons[] = {
        {&m_back, IDC_BACK, "IDC_BACK", "IDPNG_TOOLBAR_BACK_NORMAL", "IDPNG_TOOLBAR_BACK_HOVER",
         "IDPNG_TOOLBAR_BACK_DISABLE", m_actions.Back()},
        {&m_forward, IDC_FORWARD, "IDC_FORWARD", "IDPNG_TOOLBAR_FORWARD_NORMAL",
         "IDPNG_TOOLBAR_FORWARD_HOVER", "IDPNG_TOOLBAR_FORWARD_DISABLE", m_actions.Forward()},
        {&m_refresh,
         IDC_REFRESH,
         "IDC_REFRESH",
         "IDPNG_TOOLBAR_SX_NORMAL",
         "IDPNG_TOOLBAR_SX_HOVER",
         {},
         m_actions.Reload()},
        {&m_homePrimary,
         IDC_HOME_PRIMARY,
         "IDC_HOME_PRIMARY",
         PrimarySite().homeImage,
         PrimarySite().homeImage,
         {},
         m_actions.HomePrimary()},
        {&m_homeSecondary,
         IDC_HOME_SECONDARY,
         "IDC_HOME_SECONDARY",
         SecondarySite().homeImage,
         SecondarySite().homeImage,
         {},
         m_actions.HomeSecondary()},
        {&m_enter, IDC_ENTER, "IDC_ENTER", "IDPNG_TOOLBAR_ENTER_NORMAL",
         "IDPNG_TOOLBAR_ENTER_HOVER", "IDPNG_TOOLBAR_ENTER_DISABLE", nullptr},
        {&m_bind,
         IDC_BIND,
         "IDC_BIND",
         "IDPNG_TOOLBAR_BIND_NOBIND" + labelled,
         {},
         "IDPNG_TOOLBAR_BIND_BINDED" + labelled,
         nullptr},
        {&m_stop,
         IDC_STOP,
         "IDC_STOP",
         "IDPNG_TOOLBAR_STOP_NORMAL",
         "IDPNG_TOOLBAR_STOP_HOVER",
         {},
         m_actions.Stop()},
    };
    for (const ButtonSpec& spec : buttons) {
        CSkinButton& button = *spec.button;
        button.setObjectName(QString::fromLatin1(spec.objectName));
        // Reached with Tab (a click leaves the focus where it was); the skin draws the focus.
        button.setFocusPolicy(Qt::TabFocus);
        button.SetDlgCtrlID(spec.id);
        button.setAutoDefault(false);  // Enter is the toolbar's, not the focused button's
        button.SetLook({.m_nKind = SKIN_PUSH, .m_bTransparent = true, .m_hParentDC = GetMemDC()});
        button.SetImages(spec.normal, spec.hover, {}, {}, spec.disabled, kImageType);
        if (spec.action != nullptr) {
            qlclient::BindButtonToAction(button, *spec.action);
        }
    }
    NameControls();
    // The browser starts loading at once: stop is shown, refresh hidden, until the browser says
    // otherwise.
    ShowLoading(m_actions.Stop()->isEnabled());

    CSkinManager* skin = CSkinManager::GetInstance();
    skin->AddFont(20, /*bold=*/false, /*underline=*/false);
    m_address.setFont(skin->m_fonts.at(0));

    m_layoutReady = true;
    OnSize(width(), height());
    return true;
}

void CToolBarDialog::NameControls() {
    // What a screen reader says of each control: the command's name, and where the picture says
    // more (the home buttons' sites, the bind button's state) a description.
    m_back.setAccessibleName(m_actions.Back()->text());
    m_forward.setAccessibleName(m_actions.Forward()->text());
    m_refresh.setAccessibleName(m_actions.Reload()->text());
    m_stop.setAccessibleName(m_actions.Stop()->text());
    m_homePrimary.setAccessibleName(m_actions.HomePrimary()->text());
    m_homePrimary.setAccessibleDescription(tr("打开 %1 的首页").arg(PrimarySite().wwwHost));
    m_homeSecondary.setAccessibleName(m_actions.HomeSecondary()->text());
    m_homeSecondary.setAccessibleDescription(tr("打开 %1 的首页").arg(SecondarySite().wwwHost));
    m_address.setAccessibleName(m_actions.FocusAddress()->text());
    m_enter.setAccessibleName(tr("转到"));
    m_enter.setAccessibleDescription(tr("打开地址栏中的网址"));
    m_bind.setAccessibleName(tr("绑定本机"));
    DescribeBound();

    // Tab goes along the strip from left to right.
    QWidget* order[] = {&m_back,          &m_forward, &m_refresh,  &m_stop,  &m_homePrimary,
                        &m_homeSecondary, &m_address, &m_download, &m_enter, &m_bind};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void CToolBarDialog::DescribeBound() {
    m_bind.setAccessibleDescription(m_bind.m_bDisabledLook ? tr("本机已绑定到您的账号")
                                                           : tr("本机尚未绑定到您的账号"));
}

void CToolBarDialog::DrawBackground(QPainter* painter, int cx, int cy) {
    CSkinManager::FillRect(painter, QRect(0, 0, cx, cy), kBackground);
}

void CToolBarDialog::resizeEvent(QResizeEvent* event) {
    CSkinDialog::resizeEvent(event);
    OnSize(width(), height());
}

void CToolBarDialog::OnSize(int cx, int cy) {
    if (!m_layoutReady) {
        return;
    }
    const int y = (cy - 30) / 2;
    m_back.setGeometry(10, y, 31, 31);
    m_forward.setGeometry(50, y, 31, 31);
    m_refresh.setGeometry(90, y, 31, 31);
    m_stop.setGeometry(90, y, 31, 31);
    m_homePrimary.setGeometry(130, y, 96, 31);
    m_homeSecondary.setGeometry(235, y, 96, 31);
    // The download indicator, once there is one, takes the address box's right end.
    const int downloadRoom = m_download.isVisibleTo(this) ? 41 : 0;
    m_address.setGeometry(340, y, cx - 510 - downloadRoom, 31);
    m_download.setGeometry(cx - 201, y, 31, 31);
    m_enter.setGeometry(cx - 160, y, 31, 31);
    m_bind.setGeometry(cx - 110, y, 86, 31);
    update();
}

void CToolBarDialog::focusInEvent(QFocusEvent* event) {
    CSkinDialog::focusInEvent(event);
    m_address.setFocus(Qt::OtherFocusReason);
}

void CToolBarDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnOK();
            event->accept();
            return;
        case Qt::Key_Escape:
            OnCancel();
            event->accept();
            return;
        default:
            CSkinDialog::keyPressEvent(event);
    }
}

void CToolBarDialog::ShowLoading(bool loading) {
    m_refresh.setVisible(!loading);
    m_stop.setVisible(loading);
}

void CToolBarDialog::ShowAddress(const QString& address) {
    if (address.isEmpty()) {
        return;
    }
    m_shownAddress = address;
    if (!IsEditingAddress() && m_address.text() != address) {
        m_address.setText(address);
    }
}

bool CToolBarDialog::IsEditingAddress() const {
    return m_address.hasFocus() && m_address.isModified();
}

void CToolBarDialog::ShowZoom(int percent) {
    m_address.ShowZoom(percent);
}

void CToolBarDialog::ShowDownloads(const qlclient::DownloadSummary& summary) {
    const bool wasVisible = m_download.isVisibleTo(this);
    m_download.ShowSummary(summary);
    if (m_download.isVisibleTo(this) != wasVisible) {
        OnSize(width(), height());
    }
}

void CToolBarDialog::FocusAddress() {
    m_address.setFocus(Qt::ShortcutFocusReason);
    m_address.SelectAllFromStart();
}

void CToolBarDialog::RestoreAddress() {
    if (!m_shownAddress.isEmpty()) {
        m_address.setText(m_shownAddress);
    }
    m_address.SelectAllFromStart();
}

void CToolBarDialog::ShowBound(bool bound) {
    if (m_bind.m_bDisabledLook != bound) {
        m_bind.m_bDisabledLook = bound;
        m_bind.update();
    }
    m_bind.setEnabled(!bound);
    DescribeBound();
}

void CToolBarDialog::UrlTypeFromAddress() {
    urlType = ::UrlTypeFromAddress(m_submittedAddress);
}

void CToolBarDialog::SaveUrlType() {
    if (const platform::Status written = qlclient::WriteSavedUrlType(urlType); !written) {
        qCWarning(lcClientApp).noquote()
            << "the site chosen could not be saved:" << written.Error().Text().c_str();
    }
}

void CToolBarDialog::DoDataExchange() {
    m_submittedAddress = m_address.text();
}

void CToolBarDialog::OnOK() {
    // The control that has (or, in an inactive window, last had) the keyboard focus.
    if (window()->focusWidget() == &m_address) {
        OnEnter();
    } else {
        SaveUrlType();
    }
}

void CToolBarDialog::OnCancel() {
    // Escape: the toolbar stays; in the address box the address shown comes back.
    if (window()->focusWidget() == &m_address) {
        RestoreAddress();
    }
}

void CToolBarDialog::OnEnter() {
    DoDataExchange();
    if (!m_submittedAddress.isEmpty()) {
        // Submitted: the address the browser reports from now on replaces the text.
        m_address.setModified(false);
        emit navigateRequested(m_submittedAddress);
    }
    UrlTypeFromAddress();
    SaveUrlType();
}
