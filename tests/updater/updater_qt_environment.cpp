// One QApplication for the whole test program, set up as the updater sets itself up: the
// updater's skin, its seven fonts, and Qt's own texts in Chinese.
#include "tests/support/qt_test_environment.h"

#include <QApplication>

#include "common/skin/program_look.h"
#include "common/skin/skin_manager.h"
#include "updater/update_app.h"

namespace {

[[maybe_unused]] ::testing::Environment* const g_qt =
    qltest::AddQtEnvironment("qltest", qltest::QtDisplay::XWhenPresent, [] {
        CSkinManager::GetInstance()->SetProfile(SkinProfile::Updater);
        CupdateApp::AddSkinFonts();
        PrepareProgramLook(*qApp);
    });

}  // namespace
