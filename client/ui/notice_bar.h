// The notice bar: a strip under the toolbar that tells the member what the client kept a page
// from doing (windows it opened without a click, downloads nobody asked for), as browsers tell
// it. It stays until the member closes it or another page is shown; a new notice replaces the
// text. Its controls are its own ("NoticeText", "NoticeClose").
#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace qlclient {

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    explicit NoticeBar(QWidget* parent = nullptr);

    // The height of a notice on one line; a longer one wraps and the bar grows.
    static constexpr int kHeight = 32;

    // Shows the bar with `text`.
    void ShowNotice(const QString& text);
    // Hides the bar; emits closed().
    void Close();
    // The text shown; empty while the bar is hidden.
    QString Text() const { return isVisibleTo(parentWidget()) ? m_text.text() : QString(); }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // As tall as the text needs at the bar's width, and never less than kHeight.
    void FitHeight();

    QLabel m_text;
    QToolButton m_close;
};

}  // namespace qlclient
