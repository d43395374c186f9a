// The snapshot tests' fixture: each test in a directory of its own, with
// message boxes and interpreter calls recorded instead of shown.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pm_window.h"
#include "platform/rexx.h"

namespace glimpy_test {

// Runs each test in a directory of its own, with message boxes and
// interpreter calls recorded instead of shown.
class SnapshotDir : public ::testing::Test {
  protected:
    struct Box {
        std::string text, caption;
        ULONG style;
    };
    void SetUp() override {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("glimpy-snap-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        platform::SetMessageBoxHook([this](const std::string& t, const std::string& c, ULONG s) {
            boxes_.push_back({t, c, s});
            return MBID_OK;
        });
        platform::SetRexxStartObserver(
            [this](const platform::RexxCall& call) { calls_.push_back(call); });
    }
    void TearDown() override {
        platform::SetMessageBoxHook(nullptr);
        platform::SetRexxStartObserver(nullptr);
        std::filesystem::current_path(old_);
        chmod(dir_.c_str(), 0755);
        std::filesystem::remove_all(dir_);
    }
    static std::vector<uint8_t> Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    std::filesystem::path old_, dir_;
    std::vector<Box> boxes_;
    std::vector<platform::RexxCall> calls_;
};

}  // namespace glimpy_test
