/*
 * Watches the whole application's events and switches the global cursor flash time between zero
 * and the value read at construction. Each watched input event wakes the cursor and restarts a
 * single-shot timer, whose expiry rests it. Events are passed on to the base filter, never
 * swallowed here.
 */
#include "client/ui/caret_blink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CCaretBlinkLimit::CCaretBlinkLimit(int restAfterMs, QObject* parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_restTimer.setSingleShot(true);
    m_restTimer.setInterval(restAfterMs);
    connect(&m_restTimer, &QTimer::timeout, this, &CCaretBlinkLimit::Rest);
    QCoreApplication::instance()->installEventFilter(this);
    m_restTimer.start();
}

CCaretBlinkLimit::~CCaretBlinkLimit() {
    QCoreApplication::instance()->removeEventFilter(this);
    Wake();
}

bool CCaretBlinkLimit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::FocusIn:
        case QEvent::InputMethod:
            Wake();
            m_restTimer.start();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void CCaretBlinkLimit::Rest() {
    // A flash time of zero means the cursor does not blink anyway, so there is nothing to stop or
    // to restore.
    if (!m_bResting && m_flashTime > 0) {
        m_bResting = true;
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
}

void CCaretBlinkLimit::Wake() {
    if (m_bResting) {
        m_bResting = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
}
