#include "client/ui/toolbar_dialog.h"

#include "client/resource.h"
#include "client/services/site_profile.h"
#include "common/platform/ini.h"
#include "common/program_folder/program_folder.h"
#include "common/skin/skin_manager.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

const QString kImageType = QStringLiteral("PNG");
using program_folder::kSettingsFile;

// The toolbar's background colour.
const QColor kBackground(239, 239, 239);

// One button's place in the toolbar: images (empty = none) and control id.
struct ButtonSpec {
    CSkinButton CToolBarDialog::*button;
    int id;
    const char* objectName;
    QString normal;
    QString hover;
    QString disabled;
};

}  // namespace

CToolBarDialog::CToolBarDialog(QWidget* parent)
    : CSkinDialog(parent, Qt::Widget),
      m_btnBack(this),
      m_btnForward(this),
      m_btnRefresh(this),
      m_btnHomePrimary(this),
      m_btnHomeSecondary(this),
      m_editAddress(this),
      m_btnEnter(this),
      m_btnBind(this),
      m_btnStop(this),
      m_download(this) {
    if (parent != nullptr) {
        setWindowFlags(Qt::Widget);  // a strip inside the main window, not a window of its own
    }
    setObjectName(QStringLiteral("IDD_TOOLBAR"));
    m_editAddress.setObjectName(QStringLiteral("IDC_ADDRESS"));
    setFocusProxy(&m_editAddress);

    connect(&m_btnBack, &QPushButton::clicked, this, &CToolBarDialog::OnBack);
    connect(&m_btnForward, &QPushButton::clicked, this, &CToolBarDialog::OnForward);
    connect(&m_btnRefresh, &QPushButton::clicked, this, &CToolBarDialog::OnRefresh);
    connect(&m_btnHomePrimary, &QPushButton::clicked, this, &CToolBarDialog::OnHomePrimary);
    connect(&m_btnHomeSecondary, &QPushButton::clicked, this, &CToolBarDialog::OnHomeSecondary);
    connect(&m_btnEnter, &QPushButton::clicked, this, &CToolBarDialog::OnEnter);
    connect(&m_btnBind, &QPushButton::clicked, this, &CToolBarDialog::OnBind);
    connect(&m_btnStop, &QPushButton::clicked, this, &CToolBarDialog::OnStop);
    connect(&m_download, &QAbstractButton::clicked, this,
            [this] { emit openDownloadsRequested(m_download.Summary().folder); });
}

CToolBarDialog::~CToolBarDialog() = default;

bool CToolBarDialog::OnInitDialog() {
    CSkinDialog::OnInitDialog();

    // The browser starts loading at once: stop is shown, refresh hidden.
    m_btnRefresh.hide();

    const ButtonSpec buttons[] = {
        {&CToolBarDialog::m_btnBack, IDC_BACK, "IDC_BACK", "IDPNG_TOOLBAR_BACK_NORMAL",
         "IDPNG_TOOLBAR_BACK_HOVER", "IDPNG_TOOLBAR_BACK_DISABLE"},
        {&CToolBarDialog::m_btnForward, IDC_FORWARD, "IDC_FORWARD", "IDPNG_TOOLBAR_FORWARD_NORMAL",
         "IDPNG_TOOLBAR_FORWARD_HOVER", "IDPNG_TOOLBAR_FORWARD_DISABLE"},
        {&CToolBarDialog::m_btnRefresh,
         IDC_REFRESH,
         "IDC_REFRESH",
         "IDPNG_TOOLBAR_SX_NORMAL",
         "IDPNG_TOOLBAR_SX_HOVER",
         {}},
        {&CToolBarDialog::m_btnHomePrimary,
         IDC_HOME_PRIMARY,
         "IDC_HOME_PRIMARY",
         PrimarySite().homeImage,
         PrimarySite().homeImage,
         {}},
        {&CToolBarDialog::m_btnHomeSecondary,
         IDC_HOME_SECONDARY,
         "IDC_HOME_SECONDARY",
         SecondarySite().homeImage,
         SecondarySite().homeImage,
         {}},
        {&CToolBarDialog::m_btnEnter, IDC_ENTER, "IDC_ENTER", "IDPNG_TOOLBAR_ENTER_NORMAL",
         "IDPNG_TOOLBAR_ENTER_HOVER", "IDPNG_TOOLBAR_ENTER_DISABLE"},
        {&CToolBarDialog::m_btnBind,
         IDC_BIND,
         "IDC_BIND",
         "IDPNG_TOOLBAR_BIND_NOBIND",
         {},
         "IDPNG_TOOLBAR_BIND_BINDED"},
        {&CToolBarDialog::m_btnStop,
         IDC_STOP,
         "IDC_STOP",
         "IDPNG_TOOLBAR_STOP_NORMAL",
         "IDPNG_TOOLBAR_STOP_HOVER",
         {}},
    };
    for (const ButtonSpec& spec : buttons) {
        CSkinButton& button = this->*spec.button;
        button.setObjectName(QString::fromLatin1(spec.objectName));
        button.SetDlgCtrlID(spec.id);
        button.setAutoDefault(false);  // Enter is the toolbar's, not the focused button's
        button.SetLook({.m_nKind = SKIN_PUSH, .m_bTransparent = true, .m_hParentDC = GetMemDC()});
        button.SetImages(spec.normal, spec.hover, {}, {}, spec.disabled, kImageType);
    }

    CSkinManager* skin = CSkinManager::GetInstance();
    skin->AddFont(20, /*bold=*/false, /*underline=*/false);
    m_editAddress.setFont(skin->m_fonts.at(0));

    m_bLayoutReady = true;
    OnSize(width(), height());
    return true;
}

void CToolBarDialog::DrawBackground(QPainter* pDC, int cx, int cy) {
    CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), kBackground);
}

void CToolBarDialog::resizeEvent(QResizeEvent* event) {
    CSkinDialog::resizeEvent(event);
    OnSize(width(), height());
}

void CToolBarDialog::OnSize(int cx, int cy) {
    if (!m_bLayoutReady) {
        return;
    }
    const int y = (cy - 30) / 2;
    m_btnBack.setGeometry(10, y, 31, 31);
    m_btnForward.setGeometry(50, y, 31, 31);
    m_btnRefresh.setGeometry(90, y, 31, 31);
    m_btnStop.setGeometry(90, y, 31, 31);
    m_btnHomePrimary.setGeometry(130, y, 96, 31);
    m_btnHomeSecondary.setGeometry(235, y, 96, 31);
    // The download indicator, once there is one, takes the address box's right end.
    const int downloadRoom = m_download.isVisibleTo(this) ? 41 : 0;
    m_editAddress.setGeometry(340, y, cx - 510 - downloadRoom, 31);
    m_download.setGeometry(cx - 201, y, 31, 31);
    m_btnEnter.setGeometry(cx - 160, y, 31, 31);
    m_btnBind.setGeometry(cx - 110, y, 86, 31);
    update();
}

void CToolBarDialog::focusInEvent(QFocusEvent* event) {
    CSkinDialog::focusInEvent(event);
    m_editAddress.setFocus(Qt::OtherFocusReason);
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

void CToolBarDialog::ShowNavState(const NavState& state) {
    // Repainted with the next frame, not at once, and only when the look changes: in a window
    // that holds the browser every repaint recomposes the whole window.
    const auto showHistoryButton = [](CSkinButton& button, bool available) {
        if (button.m_bDisabledLook != !available) {
            button.m_bDisabledLook = !available;
            button.update();
        }
        button.setEnabled(available);
    };
    showHistoryButton(m_btnForward, state.canGoForward != 0);
    showHistoryButton(m_btnBack, state.canGoBack != 0);
    m_btnRefresh.setVisible(state.isLoading == 0);
    m_btnStop.setVisible(state.isLoading != 0);
}

void CToolBarDialog::ShowAddress(const QString& address) {
    if (address.isEmpty()) {
        return;
    }
    m_strShownAddress = address;
    if (!(m_editAddress.hasFocus() && m_editAddress.isModified()) &&
        m_editAddress.text() != address) {
        m_editAddress.setText(address);
    }
}

void CToolBarDialog::ShowZoom(int percent) {
    m_editAddress.ShowZoom(percent);
}

void CToolBarDialog::ShowDownloads(const DownloadSummary& summary) {
    const bool wasVisible = m_download.isVisibleTo(this);
    m_download.ShowSummary(summary);
    if (m_download.isVisibleTo(this) != wasVisible) {
        OnSize(width(), height());
    }
}

void CToolBarDialog::FocusAddress() {
    m_editAddress.setFocus(Qt::ShortcutFocusReason);
    m_editAddress.selectAll();
}

void CToolBarDialog::RestoreAddress() {
    if (!m_strShownAddress.isEmpty()) {
        m_editAddress.setText(m_strShownAddress);
    }
    m_editAddress.selectAll();
}

void CToolBarDialog::ShowBound(bool bound) {
    if (m_btnBind.m_bDisabledLook != bound) {
        m_btnBind.m_bDisabledLook = bound;
        m_btnBind.update();
    }
    m_btnBind.setEnabled(!bound);
}

void CToolBarDialog::UrlTypeFromAddress() {
    urlType = ::UrlTypeFromAddress(m_strAddress);
}

void CToolBarDialog::SaveUrlType() {
    platform::WritePrivateProfileString(u"Setting", u"urlType",
                                        QString::number(urlType).toStdU16String(), kSettingsFile);
}

void CToolBarDialog::DoDataExchange() {
    m_strAddress = m_editAddress.text();
}

void CToolBarDialog::OnOK() {
    // The control that has (or, in an inactive window, last had) the keyboard focus.
    if (window()->focusWidget() == &m_editAddress) {
        OnEnter();
    } else {
        SaveUrlType();
    }
}

void CToolBarDialog::OnCancel() {
    // Escape: the toolbar stays; in the address box the address shown comes back.
    if (window()->focusWidget() == &m_editAddress) {
        RestoreAddress();
    }
}

void CToolBarDialog::OnBack() {
    emit backRequested();
    UrlTypeFromAddress();
    SaveUrlType();
}

void CToolBarDialog::OnForward() {
    emit forwardRequested();
    UrlTypeFromAddress();
    SaveUrlType();
}

void CToolBarDialog::OnRefresh() {
    emit reloadRequested();
}

void CToolBarDialog::OnStop() {
    emit stopRequested();
}

void CToolBarDialog::OnHomePrimary() {
    emit homeRequested(PrimarySite().urlType);
    urlType = PrimarySite().urlType;
    SaveUrlType();
}

void CToolBarDialog::OnHomeSecondary() {
    emit homeRequested(SecondarySite().urlType);
    urlType = SecondarySite().urlType;
    SaveUrlType();
}

void CToolBarDialog::OnEnter() {
    DoDataExchange();
    if (!m_strAddress.isEmpty()) {
        // Submitted: the address the browser reports from now on replaces the text.
        m_editAddress.setModified(false);
        emit navigateRequested(m_strAddress);
    }
    UrlTypeFromAddress();
    SaveUrlType();
}

void CToolBarDialog::OnBind() {
    emit bindRequested();
}
