// One QApplication for the whole test program, set up as the updater sets itself up: the
// updater's skin and its seven fonts.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "skin/skin_manager.h"
#include "update_app.h"

namespace {

class UpdaterQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            qEnvironmentVariableIsEmpty("DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        CSkinManager::GetInstance()->SetProfile(SkinProfile::Updater);
        CupdateApp::AddSkinFonts();
        CupdateApp::InstallButtonTexts();
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "updater_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_qt =
    ::testing::AddGlobalTestEnvironment(new UpdaterQtEnvironment);

}  // namespace
