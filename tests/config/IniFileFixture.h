#pragma once
// A temporary folder holding conf.ini for one test, with helpers to write
// and read files byte for byte, and a capture of reported file errors.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "FileError.h"
#include "IniFile.h"

class IniFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pravoly-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_path = m_folder + "/conf.ini";
        m_store.SetFileName(m_path.c_str());
        Reports().clear();
        m_oldReporter = SetFileErrorReporter(&Capture);
    }

    void TearDown() override {
        SetFileErrorReporter(m_oldReporter);
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(m_folder);
    }

    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The names in a folder, so a test can see that no temporary file is left.
    static std::set<std::string> Entries(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    static std::vector<std::string>& Reports() {
        static std::vector<std::string> s_reports;
        return s_reports;
    }

    static void Capture(const std::string& message) { Reports().push_back(message); }

    std::string m_folder;
    std::string m_path;
    CIniFile m_store{CP_UTF8};
    FileErrorReporter m_oldReporter = nullptr;
};
