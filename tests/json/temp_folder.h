// A fresh folder that is the current directory while one test runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/support/test_files.h"

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
        m_inFolder.emplace(m_folder);
    }

    void TearDown() override { m_inFolder.reset(); }

    // Names of everything in the folder.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::filesystem::path m_folder;

private:
    qltest::TempFolder m_temp{"ql_json"};
    std::optional<qltest::CurrentFolder> m_inFolder;
};
