#pragma once

#include "common/skin/skin.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include "tests/support/widget_probes.h"

// Sets the state a skin button tracks itself from the mouse and the focus, so that a test can
// draw each state without driving the events (CSkinButton lets this class in).
class CSkinButtonStateProbe {
public:
    struct State {
        bool pressed = false;
        bool hover = false;
        bool focus = false;
        bool closeHot = false;
    };
    static void Set(CSkinButton& button, const State& state) {
        button.m_bPressed = state.pressed;
        button.m_bHover = state.hover;
        button.m_bFocus = state.focus;
        button.m_bCloseHot = state.closeHot;
        button.update();
    }
};

inline void SetButtonState(CSkinButton& button, const CSkinButtonStateProbe::State& state) {
    CSkinButtonStateProbe::Set(button, state);
}

// Changes some members of a button's look and keeps the others.
template <class Change>
void Restyle(CSkinButton& button, Change change) {
    SkinButtonLook look = button.Look();
    change(look);
    button.SetLook(look);
}

using qltest::Px;
using qltest::Render;
using qltest::Rgb;
using qltest::SendMouse;

// Fixture with a folder for image files made by the test and the skin manager reset to the
// given program setting.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Skin()->SetProfile(SkinProfile::Client);
    }
    void TearDown() override { Skin()->SetProfile(SkinProfile::Client); }

    static CSkinManager* Skin() { return CSkinManager::GetInstance(); }

    // Writes an image file and returns its absolute path (usable as a cache name with an empty
    // resource type).
    QString Save(const QString& name, const QImage& image) const {
        const QString path = m_dir.filePath(name + ".png");
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QString Solid(const QString& name, const QColor& color, QSize size = QSize(31, 31)) const {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        return Save(name, image);
    }

    QTemporaryDir m_dir;
};
