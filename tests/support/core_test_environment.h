// One QCoreApplication for a whole GoogleTest program, made before the first test without any
// display: for code that must run without a window system.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace qltest {

class CoreEnvironment : public ::testing::Environment {
public:
    explicit CoreEnvironment(const char* name) : m_name(name) {}

    void SetUp() override {
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            unsetenv(variable);
        }
        m_argv[0] = m_name.data();
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::string m_name;
    // QCoreApplication keeps references to both for its whole life.
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};

// Registers the application with GoogleTest under the program name `name`. Call it from the
// initialiser of a variable at namespace scope in the test program.
inline ::testing::Environment* AddCoreEnvironment(const char* name) {
    return ::testing::AddGlobalTestEnvironment(new CoreEnvironment(name));
}

}  // namespace qltest
