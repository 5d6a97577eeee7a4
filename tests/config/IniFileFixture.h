#pragma once
// A temporary folder holding conf.ini for one test (files are written and
// read with the test support library's helpers), and a capture of reported
// file errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "platform/text/FileError.h"
#include "tests/support/TestFiles.h"

class IniFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_temp = std::make_unique<CTempFolder>("pravoly-ini-", "/tmp");
        ASSERT_FALSE(m_temp->Root().empty());
        m_folder = m_temp->Root();
        m_path = m_folder + "/conf.ini";
        m_store.SetFileName(m_path.c_str());
        Reports().clear();
        m_oldReporter = SetFileErrorReporter(&Capture);
    }

    void TearDown() override {
        SetFileErrorReporter(m_oldReporter);
        m_temp.reset();
    }

    static std::vector<std::string>& Reports() {
        static std::vector<std::string> s_reports;
        return s_reports;
    }

    static void Capture(const std::string& message) { Reports().push_back(message); }

    std::unique_ptr<CTempFolder> m_temp;  // removed after the test
    std::string m_folder;                 // its path
    std::string m_path;
    CIniFile m_store{CP_UTF8};
    FileErrorReporter m_oldReporter = nullptr;
};
