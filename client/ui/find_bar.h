// The find bar: a strip under the toolbar, skinned like it (the same background and font), that
// finds text in the page. Ctrl+F opens it; typing finds as the text grows (without regard to
// letter case), Enter or the down button goes to the next match, Shift+Enter or the up button to
// the previous one, and the count shows where the current match stands ("第 3 项，共 12 项").
// Escape or the close button closes it.
//
// The bar never touches the browser: it asks with findRequested, and the main window shows the
// browser's answer with ShowResult. Escape in the bar is the bar's, also while a page loads (when
// it would otherwise stop the load).
//
// The controls are the bar's own; tests find them by their object names: "FindText",
// "FindPrevious", "FindNext", "FindCount" and "FindClose".
#pragma once

#include "common/skin/skin_button.h"
#include "common/skin/skin_dialog.h"

#include <QLabel>
#include <QLineEdit>

namespace qlclient {

class FindBar : public CSkinDialog {
    Q_OBJECT
public:
    explicit FindBar(QWidget* parent = nullptr);
    ~FindBar() override;

    static constexpr int kHeight = 40;

    // Shows the bar with the focus in its text, all of it selected.
    void Open();
    // Hides the bar; emits closed().
    void Close();
    // The match `active` (1-based; 0 for none) of `total` for the text asked last.
    void ShowResult(int active, int total);
    // The count as shown ("第 3 项，共 12 项", "无匹配项", or empty).
    QString CountText() const { return m_count.text(); }
    // The text to find, as typed.
    QString FindText() const { return m_text.text(); }

signals:
    // Find `text` (the next match, or the previous one when `backward`); an empty text clears
    // the marks of an earlier search.
    void findRequested(const QString& text, bool backward);
    // The bar was closed.
    void closed();

protected:
    bool OnInitDialog() override;
    void DrawBackground(QPainter* painter, int cx, int cy) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The bar is closed by Escape and its button only, never as a dialog.
    void accept() override {}
    void reject() override {}

private:
    void OnSize(int cx, int cy);
    void Find(bool backward);

    QLineEdit m_text;
    CSkinButton m_previous;
    CSkinButton m_next;
    QLabel m_count;
    CSkinButton m_close;
    bool m_layoutReady = false;
};

}  // namespace qlclient
