// One QApplication for the whole test program, painting offscreen.
#include "tests/support/qt_test_environment.h"

namespace {

[[maybe_unused]] ::testing::Environment* const g_qt =
    qltest::AddQtEnvironment("skin_test", qltest::QtDisplay::Offscreen);

}  // namespace
