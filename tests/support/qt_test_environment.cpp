#include "tests/support/qt_test_environment.h"

#include <QApplication>

#include <memory>
#include <string>
#include <utility>

namespace qltest {

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    QtEnvironment(const char* name, QtDisplay display, std::function<void()> setUp)
        : m_name(name), m_display(display), m_setUp(std::move(setUp)) {}

    void SetUp() override {
        const bool offscreen =
            m_display == QtDisplay::Offscreen || qEnvironmentVariableIsEmpty("DISPLAY");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && offscreen) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_argv[0] = m_name.data();
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        if (m_setUp) {
            m_setUp();
        }
    }
    void TearDown() override { m_app.reset(); }

private:
    std::string m_name;
    QtDisplay m_display;
    std::function<void()> m_setUp;
    // QApplication keeps references to both for its whole life.
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> m_app;
};

}  // namespace

::testing::Environment* AddQtEnvironment(const char* name, QtDisplay display,
                                         std::function<void()> setUp) {
    return ::testing::AddGlobalTestEnvironment(new QtEnvironment(name, display, std::move(setUp)));
}

}  // namespace qltest
