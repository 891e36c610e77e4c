#include "client/ui/find_bar.h"

#include "common/skin/skin_manager.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

const QString kImageType = QStringLiteral("PNG");

// The toolbar's background, and a line that parts the bar from the toolbar above.
const QColor kBackground(239, 239, 239);
const QColor kTopLine(0xd3, 0xd6, 0xdb);

// Height of the count's text in pixels.
constexpr int kCountFontHeight = 14;

}  // namespace

CFindBar::CFindBar(QWidget* parent)
    : CSkinDialog(parent, Qt::Widget),
      m_editFind(this),
      m_btnPrevious(this),
      m_btnNext(this),
      m_labelCount(this),
      m_btnClose(this) {
    if (parent != nullptr) {
        setWindowFlags(Qt::Widget);  // a strip inside the main window, not a window of its own
    }
    setObjectName(QStringLiteral("FindBar"));
    setFixedHeight(kHeight);
    setFocusProxy(&m_editFind);
    m_editFind.setObjectName(QStringLiteral("FindText"));
    m_editFind.setPlaceholderText(QStringLiteral("在页面中查找"));
    m_labelCount.setObjectName(QStringLiteral("FindCount"));
    m_labelCount.setStyleSheet(QStringLiteral("color: #4a4f57;"));

    connect(&m_editFind, &QLineEdit::textEdited, this, [this] { Find(/*backward=*/false); });
    connect(&m_btnPrevious, &QPushButton::clicked, this, [this] { Find(/*backward=*/true); });
    connect(&m_btnNext, &QPushButton::clicked, this, [this] { Find(/*backward=*/false); });
    connect(&m_btnClose, &QPushButton::clicked, this, &CFindBar::Close);
}

CFindBar::~CFindBar() = default;

bool CFindBar::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    const struct {
        CSkinButton* button;
        const char* objectName;
        const char* normal;
        const char* hover;
        const char* disabled;
        const char* tip;
    } buttons[] = {
        {&m_btnPrevious, "FindPrevious", "IDPNG_FIND_PREV_NORMAL", "IDPNG_FIND_PREV_HOVER",
         "IDPNG_FIND_PREV_DISABLE", "上一项 (Shift+Enter)"},
        {&m_btnNext, "FindNext", "IDPNG_FIND_NEXT_NORMAL", "IDPNG_FIND_NEXT_HOVER",
         "IDPNG_FIND_NEXT_DISABLE", "下一项 (Enter)"},
        {&m_btnClose, "FindClose", "IDPNG_FIND_CLOSE_NORMAL", "IDPNG_FIND_CLOSE_HOVER", "",
         "关闭 (Esc)"},
    };
    for (const auto& spec : buttons) {
        spec.button->setObjectName(QString::fromLatin1(spec.objectName));
        spec.button->setAutoDefault(false);
        spec.button->setFocusPolicy(Qt::NoFocus);
        spec.button->setToolTip(QString::fromUtf8(spec.tip));
        spec.button->SetLook(
            {.m_nKind = SKIN_PUSH, .m_bTransparent = true, .m_hParentDC = GetMemDC()});
        spec.button->SetImages(QString::fromLatin1(spec.normal), QString::fromLatin1(spec.hover),
                               {}, {}, QString::fromLatin1(spec.disabled), kImageType);
    }
    CSkinManager* skin = CSkinManager::GetInstance();
    // The toolbar's font (the address box's), added there first; the count in a smaller size.
    m_editFind.setFont(skin->m_fonts.empty() ? CSkinManager::MakeFont(20) : skin->m_fonts.at(0));
    m_labelCount.setFont(CSkinManager::MakeFont(kCountFontHeight));
    ShowResult(0, 0);
    m_bLayoutReady = true;
    OnSize(width(), height());
    return true;
}

void CFindBar::Open() {
    InitDialog();
    show();
    m_editFind.setFocus(Qt::ShortcutFocusReason);
    m_editFind.selectAll();
    if (!m_editFind.text().isEmpty()) {
        Find(/*backward=*/false);
    }
}

void CFindBar::Close() {
    if (isHidden()) {
        return;
    }
    hide();
    emit findRequested(QString(), false);
    emit closed();
}

void CFindBar::ShowResult(int active, int total) {
    const bool any = total > 0;
    for (CSkinButton* button : {&m_btnPrevious, &m_btnNext}) {
        button->m_bDisabledLook = !any;
        button->setEnabled(any);
        button->update();
    }
    if (m_editFind.text().isEmpty()) {
        m_labelCount.clear();
    } else if (!any) {
        m_labelCount.setText(QStringLiteral("无匹配项"));
    } else {
        m_labelCount.setText(QStringLiteral("第 %1 项，共 %2 项").arg(active).arg(total));
    }
}

void CFindBar::Find(bool backward) {
    const QString text = m_editFind.text();
    if (text.isEmpty()) {
        ShowResult(0, 0);
    }
    emit findRequested(text, backward);
}

void CFindBar::DrawBackground(QPainter* pDC, int cx, int cy) {
    CSkinManager::FillRect(pDC, QRect(0, 0, cx, cy), kBackground);
    CSkinManager::FillRect(pDC, QRect(0, 0, cx, 1), kTopLine);
}

void CFindBar::resizeEvent(QResizeEvent* event) {
    CSkinDialog::resizeEvent(event);
    OnSize(width(), height());
}

void CFindBar::OnSize(int cx, int cy) {
    if (!m_bLayoutReady) {
        return;
    }
    const int y = (cy - 30) / 2;
    m_editFind.setGeometry(10, y, 260, 31);
    m_btnPrevious.setGeometry(276, y, 31, 31);
    m_btnNext.setGeometry(311, y, 31, 31);
    m_labelCount.setGeometry(352, y, std::max(0, cx - 352 - 51), 31);
    m_btnClose.setGeometry(cx - 41, y, 31, 31);
    update();
}

void CFindBar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Find(/*backward=*/(event->modifiers() & Qt::ShiftModifier) != 0);
            event->accept();
            return;
        case Qt::Key_Escape:
            Close();
            event->accept();
            return;
        default:
            CSkinDialog::keyPressEvent(event);
    }
}
