// One QApplication for the whole test program, set up as the updater sets itself up: the
// updater's skin and its seven fonts.
#include "qt_test_environment.h"
#include "skin/skin_manager.h"
#include "update_app.h"

namespace {

[[maybe_unused]] ::testing::Environment* const g_qt =
    qltest::AddQtEnvironment("updater_test", qltest::QtDisplay::XWhenPresent, [] {
        CSkinManager::GetInstance()->SetProfile(SkinProfile::Updater);
        CupdateApp::AddSkinFonts();
        CupdateApp::InstallButtonTexts();
    });

}  // namespace
