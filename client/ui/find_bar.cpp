/*
 * Turns typing, Enter and the arrow buttons into findRequested signals and shows the counts that
 * come back through ShowResult; it does no searching itself. An empty text in the signal means
 * that there is nothing to find any more. OnInitDialog gives the controls their images and fonts
 * and then releases the layout, which OnSize refuses until that point.
 */
#include "client/ui/find_bar.h"

#include "common/skin/skin_manager.h"

#include <algorithm>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>

namespace qlclient {

namespace {

const QString kImageType = QStringLiteral("PNG");

// The toolbar's background, and a line that parts the bar from the toolbar above.
const QColor kBackground(239, 239, 239);
const QColor kTopLine(0xd3, 0xd6, 0xdb);

// Height of the count's text in pixels.
constexpr int kCountFontHeight = 14;

}  // namespace

FindBar::FindBar(QWidget* parent)
    : CSkinDialog(parent, Qt::Widget),
      m_text(this),
      m_previous(this),
      m_next(this),
      m_count(this),
      m_close(this) {
    if (parent != nullptr) {
        setWindowFlags(Qt::Widget);  // a strip inside the main window, not a window of its own
    }
    setObjectName(QStringLiteral("FindBar"));
    setFixedHeight(kHeight);
    // Focus given to the bar as a whole lands in the text box.
    setFocusProxy(&m_text);
    m_text.setObjectName(QStringLiteral("FindText"));
    m_text.setPlaceholderText(QCoreApplication::translate("FindBar", "在页面中查找"));
    m_text.setAccessibleName(QCoreApplication::translate("FindBar", "查找内容"));
    m_count.setAccessibleName(QCoreApplication::translate("FindBar", "查找结果"));
    setTabOrder(&m_text, &m_previous);
    setTabOrder(&m_previous, &m_next);
    setTabOrder(&m_next, &m_close);
    m_count.setObjectName(QStringLiteral("FindCount"));
#ifdef QL_BENCH_CHANGED_BUILD
    m_count.setStyleSheet(QStringLiteral("color: #3b4048;"));
#else
    m_count.setStyleSheet(QStringLiteral("color: #4a4f57;"));
#endif

    // textEdited fires for the user's changes only, not for setText, so text set by code would not
    // start a search.
    connect(&m_text, &QLineEdit::textEdited, this, [this] { Find(/*backward=*/false); });
    connect(&m_previous, &QPushButton::clicked, this, [this] { Find(/*backward=*/true); });
    connect(&m_next, &QPushButton::clicked, this, [this] { Find(/*backward=*/false); });
    connect(&m_close, &QPushButton::clicked, this, &FindBar::Close);
}

FindBar::~FindBar() = default;

bool FindBar::OnInitDialog() {
    CSkinDialog::OnInitDialog();
    // The visible hint names the key as well, while the accessible name stays short. The close
    // button has no disabled picture, as nothing here disables it.
    const struct {
        CSkinButton* button;
        const char* objectName;
        const char* normal;
        const char* hover;
        const char* disabled;
        const char* name;
        const char* tip;
    } buttons[] = {
        {&m_previous, "FindPrevious", "IDPNG_FIND_PREV_NORMAL", "IDPNG_FIND_PREV_HOVER",
         "IDPNG_FIND_PREV_DISABLE", QT_TRANSLATE_NOOP("FindBar", "上一项"),
         QT_TRANSLATE_NOOP("FindBar", "上一项 (Shift+Enter)")},
        {&m_next, "FindNext", "IDPNG_FIND_NEXT_NORMAL", "IDPNG_FIND_NEXT_HOVER",
         "IDPNG_FIND_NEXT_DISABLE", QT_TRANSLATE_NOOP("FindBar", "下一项"),
         QT_TRANSLATE_NOOP("FindBar", "下一项 (Enter)")},
        {&m_close, "FindClose", "IDPNG_FIND_CLOSE_NORMAL", "IDPNG_FIND_CLOSE_HOVER", "",
         QT_TRANSLATE_NOOP("FindBar", "关闭查找栏"), QT_TRANSLATE_NOOP("FindBar", "关闭 (Esc)")},
    };
    for (const auto& spec : buttons) {
        spec.button->setObjectName(QString::fromLatin1(spec.objectName));
        // In a dialog an auto-default button can be pressed by Enter, which here belongs to the
        // search in keyPressEvent.
        spec.button->setAutoDefault(false);
        // Reached with Tab after the text (a click leaves the focus in the text).
        spec.button->setFocusPolicy(Qt::TabFocus);
        spec.button->setAccessibleName(QCoreApplication::translate("FindBar", spec.name));
        spec.button->setToolTip(QCoreApplication::translate("FindBar", spec.tip));
        spec.button->SetLook(
            {.m_nKind = SKIN_PUSH, .m_bTransparent = true, .m_hParentDC = GetMemDC()});
        spec.button->SetImages(QString::fromLatin1(spec.normal), QString::fromLatin1(spec.hover),
                               {}, {}, QString::fromLatin1(spec.disabled), kImageType);
    }
    CSkinManager* skin = CSkinManager::GetInstance();
    // The toolbar's font (the address box's), added there first; the count in a smaller size.
    m_text.setFont(skin->m_fonts.empty() ? CSkinManager::MakeFont(20) : skin->m_fonts.at(0));
    m_count.setFont(CSkinManager::MakeFont(kCountFontHeight));
    // Starts with both arrows disabled and the count blank or "no match", until the first real
    // result arrives.
    ShowResult(0, 0);
    // Must be set before the call to OnSize, which otherwise returns without placing anything.
    m_layoutReady = true;
    OnSize(width(), height());
    return true;
}

// Also fine when the bar is already open: the focus returns and the text is selected, so typing
// replaces it. Text left from the last time is searched again at once, because Close ended that
// search.
void FindBar::Open() {
    InitDialog();
    show();
    m_text.setFocus(Qt::ShortcutFocusReason);
    m_text.selectAll();
    if (!m_text.text().isEmpty()) {
        Find(/*backward=*/false);
    }
}

void FindBar::Close() {
    // Keeps `closed` to one signal per closing, however often Close is called.
    if (isHidden()) {
        return;
    }
    hide();
    // The empty text ends the search for the receiver. The text box itself keeps its content for
    // the next Open.
    emit findRequested(QString(), false);
    emit closed();
}

// An empty box shows no count at all, a text without hits shows the no-match message, and a result
// of 3 and 12 reads "第 3 项，共 12 项".
void FindBar::ShowResult(int active, int total) {
    const bool any = total > 0;
    for (CSkinButton* button : {&m_previous, &m_next}) {
        button->m_bDisabledLook = !any;
        button->setEnabled(any);
        button->update();
    }
    if (m_text.text().isEmpty()) {
        m_count.clear();
    } else if (!any) {
        m_count.setText(QCoreApplication::translate("FindBar", "无匹配项"));
    } else {
        m_count.setText(
            QCoreApplication::translate("FindBar", "第 %1 项，共 %2 项").arg(active).arg(total));
    }
}

void FindBar::Find(bool backward) {
    const QString text = m_text.text();
    // Nobody needs to answer an empty search: the count and arrows are reset right here. The
    // signal still goes out, so that the receiver learns of the emptied text.
    if (text.isEmpty()) {
        ShowResult(0, 0);
    }
    emit findRequested(text, backward);
}

void FindBar::DrawBackground(QPainter* painter, int cx, int cy) {
    CSkinManager::FillRect(painter, QRect(0, 0, cx, cy), kBackground);
    CSkinManager::FillRect(painter, QRect(0, 0, cx, 1), kTopLine);
}

void FindBar::resizeEvent(QResizeEvent* event) {
    CSkinDialog::resizeEvent(event);
    OnSize(width(), height());
}

void FindBar::OnSize(int cx, int cy) {
    // Resize events can arrive before OnInitDialog has run; its own call to OnSize makes up for
    // them.
    if (!m_layoutReady) {
        return;
    }
    const int y = (cy - 30) / 2;
#ifdef QL_BENCH_CHANGED_BUILD
    // A wider text box, the buttons moved along.
    const int text = std::clamp(cx / 4, 260, 320);
#else
    const int text = 260;
#endif
    // Text box, arrows and close button have fixed widths, and the count takes what is left. With
    // a 260 text box and a width of 800, the arrows sit at 276 and 311, the count spans 352 to 749
    // and the close button starts at 759. In a narrow window the count shrinks to 0 rather than
    // going negative.
    m_text.setGeometry(10, y, text, 31);
    m_previous.setGeometry(text + 16, y, 31, 31);
    m_next.setGeometry(text + 51, y, 31, 31);
    m_count.setGeometry(text + 92, y, std::max(0, cx - text - 92 - 51), 31);
    m_close.setGeometry(cx - 41, y, 31, 31);
    update();
}

bool FindBar::event(QEvent* event) {
    // Escape closes the bar: the window's Escape (stop a load) does not take it from here.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press instead of a
        // shortcut, and keyPressEvent then closes the bar.
        event->accept();
        return true;
    }
    return CSkinDialog::event(event);
}

// Receives the keys that the focused child leaves unhandled. Return is the main key and Enter the
// keypad's; Shift with either searches backwards. Escape goes through Close, so that the search
// ends and `closed` is emitted, rather than to the base class.
void FindBar::keyPressEvent(QKeyEvent* event) {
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

}  // namespace qlclient
