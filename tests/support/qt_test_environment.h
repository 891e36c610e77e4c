// One QApplication for a whole GoogleTest program: made before the first test, gone after the last.
#pragma once

#include <gtest/gtest.h>

#include <functional>

namespace qltest {

// Where the application paints when the run names no platform of its own (QT_QPA_PLATFORM).
enum class QtDisplay {
    Offscreen,     // always offscreen
    XWhenPresent,  // on the X display when DISPLAY names one, else offscreen
};

// Registers the application with GoogleTest under the program name `name`; `setUp` runs once the
// application exists (program-wide settings: a skin profile, fonts...). Call it from the
// initialiser of a variable at namespace scope in the test program.
::testing::Environment* AddQtEnvironment(const char* name, QtDisplay display,
                                         std::function<void()> setUp = {});

}  // namespace qltest
