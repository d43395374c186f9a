// The camera driver's settings with values it cannot use: each gives one
// line on standard error that names the variable, and the documented
// default (or no camera at all); good values are taken as they stand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/camera/sim_settings.h"
#include "platform/camera_device.h"

namespace {

// Sets one environment variable for the length of a scope. The destructor removes it instead of
// putting an earlier value back, so no case leaks into the next one. Only the pointer to the name
// is kept, so that string must outlive the object.
struct Env {
    const char* name;
    explicit Env(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~Env() { unsetenv(name); }
};

// Counts newline characters, so text after the last newline is not counted: "a\nb" gives 1.
int Lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// The checks are plain function pointers, which works because the lambdas in the table capture
// nothing; their auto parameter is deduced as the const settings type.
struct Case {
    const char* variable;
    const char* value;
    const char* says;  // a part of the line, empty when no line is due
    bool (*holds)(const platform::SimulatedCameraSettings& s);
};

// The refused speeds cover different ways to fail: "2x" has a number in front and rest behind it,
// "1e9" is a well-formed number that is too large, and "nan" compares false with any bound, so a
// range check has to be written to reject it.
const Case kCases[] = {
    {"GLIMPY_SIM_SPEED", "4", "", [](auto& s) { return s.speed == 4; }},
    {"GLIMPY_SIM_SPEED", "fast", "real time (1)", [](auto& s) { return s.speed == 1; }},
    {"GLIMPY_SIM_SPEED", "-3", "real time (1)", [](auto& s) { return s.speed == 1; }},
    {"GLIMPY_SIM_SPEED", "0", "real time (1)", [](auto& s) { return s.speed == 1; }},
    {"GLIMPY_SIM_SPEED", "1e9", "real time (1)", [](auto& s) { return s.speed == 1; }},
    {"GLIMPY_SIM_SPEED", "nan", "real time (1)", [](auto& s) { return s.speed == 1; }},
    {"GLIMPY_SIM_SPEED", "2x", "real time (1)", [](auto& s) { return s.speed == 1; }},
    {"GLIMPY_SIM_TRACE", "/nonexistent-dir/trace", "no trace is kept",
     [](auto& s) { return s.tracePath.empty(); }},
    {"GLIMPY_SIM_TRACE", "/", "no trace is kept", [](auto& s) { return s.tracePath.empty(); }},
    {"GLIMPY_SIM_FAULTS", "lose=2.5,errbit=1,corrupt=0,fail=close:5,failfirststart=7,seed=9", "",
     [](auto& s) {
         // All the faults come from one comma-separated value, so this also checks that none hides
         // another. If "close" were absent, at() would throw, and the test would fail rather than
         // pass by accident.
         return s.losePercent == 2.5 && s.errorBitPercent == 1 && s.failures.at("close") == 5 &&
                s.failFirstStart && s.failFirstStartCode == 7 && s.seed == 9;
     }},
    {"GLIMPY_SIM_FAULTS", "lose=abc", "percentage from 0 to 100",
     [](auto& s) { return s.losePercent == 0; }},
    {"GLIMPY_SIM_FAULTS", "corrupt=-5", "percentage from 0 to 100",
     [](auto& s) { return s.corruptPercent == 0; }},
    {"GLIMPY_SIM_FAULTS", "errbit=150", "percentage from 0 to 100",
     [](auto& s) { return s.errorBitPercent == 0; }},
    {"GLIMPY_SIM_FAULTS", "fail=open:5", "names no request",
     [](auto& s) { return s.failures.empty(); }},
    {"GLIMPY_SIM_FAULTS", "fail=close:x", "return code from 1 to 65535",
     [](auto& s) { return s.failures.empty(); }},
    {"GLIMPY_SIM_FAULTS", "fail=close:0", "return code from 1 to 65535",
     [](auto& s) { return s.failures.empty(); }},
    {"GLIMPY_SIM_FAULTS", "fail=stop:-1", "return code from 1 to 65535",
     [](auto& s) { return s.failures.empty(); }},
    {"GLIMPY_SIM_FAULTS", "failfirststart=99999999", "return code",
     [](auto& s) { return !s.failFirstStart; }},
    {"GLIMPY_SIM_FAULTS", "seed=-1", "whole number", [](auto& s) { return s.seed == 1; }},
    {"GLIMPY_SIM_FAULTS", "drop=5", "unknown fault 'drop=5'",
     [](auto& s) { return s.losePercent == 0; }},
};

TEST(CameraSettings, ValuesTheCameraCannotUseGiveOneLineAndTheDefault) {
    for (const Case& c : kCases) {
        // Must be in place before the settings are read, and lasts for this round of the loop
        // only.
        Env env(c.variable, c.value);
        testing::internal::CaptureStderr();
        platform::SimulatedCameraSettings s = platform::SimulatedCameraSettingsFromEnvironment();
        std::string err = testing::internal::GetCapturedStderr();
        // Serves twice: it names the case in a failure and is itself the text, such as
        // GLIMPY_SIM_SPEED=fast, that the line must contain.
        std::string label = std::string(c.variable) + "=" + c.value;
        EXPECT_TRUE(c.holds(s)) << label;
        // An empty text marks a value that is good, and then even one stray character on standard
        // error fails the case.
        if (*c.says) {
            EXPECT_EQ(Lines(err), 1) << label << ": " << err;
            EXPECT_NE(err.find(label), std::string::npos) << label << ": " << err;
            EXPECT_NE(err.find(c.says), std::string::npos) << label << ": " << err;
        } else {
            EXPECT_EQ(err, "") << label;
        }
    }
}

TEST(CameraSettings, AnUnknownCameraIsNoCameraWithOneLine) {
    // Either way no camera, and one line that names the setting's value.
    for (const char* value : {"nonsense", "none"}) {
        // The variable is read while the camera is made, so it is set before that call and gone
        // again before the next value is tried.
        Env env("GLIMPY_CAMERA", value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::MakeDefaultCamera(), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_NE(err.find(std::string("GLIMPY_CAMERA=") + value), std::string::npos) << err;
    }
}

}  // namespace
