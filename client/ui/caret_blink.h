// Lets the text cursor stop blinking after a while without input, as GTK desktops do. Each
// blink repaints a text box, and in a window that holds the browser every repaint recomposes the
// whole window (without a graphics card: on the processor), so a cursor left blinking in the
// address box keeps an idle client busy. The cursor stays visible while it rests; the next key
// press, click or focus change makes it blink again.
#pragma once

#include <QObject>
#include <QTimer>

class CCaretBlinkLimit : public QObject {
    Q_OBJECT
public:
    // Rests the cursor `restAfterMs` after the last input of the application.
    explicit CCaretBlinkLimit(int restAfterMs, QObject* parent = nullptr);
    // Gives the cursor its blinking back.
    ~CCaretBlinkLimit() override;

    bool Resting() const { return m_bResting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rest();
    void Wake();

    int m_flashTime;  // the blinking period the platform asks for
    bool m_bResting = false;
    QTimer m_restTimer;
};
