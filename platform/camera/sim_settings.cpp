/*
 * Turns the GLIMPY_SIM_* environment variables into one SimulatedCameraSettings. The reader starts
 * from the struct's defaults and overwrites a field only once its text has parsed, so a bad value
 * costs one line on standard error and never stops the program. The fault list is split at commas
 * and each item is judged alone, so one bad item does not spoil the others.
 */
#include "platform/camera/sim_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/program_lines.h"
#include "platform/stats.h"

namespace platform {

namespace {

// One line on standard error for a setting the camera cannot use, with what
// it does instead.
void SettingProblem(const char* variable, const std::string& value, const std::string& what) {
    Say(std::string(variable) + "=" + value + ": " + what);
}

// A whole decimal or hexadecimal number in [low, high].
bool ParseWhole(const std::string& text, unsigned long low, unsigned long high,
                unsigned long* out) {
    // strtoul would skip leading blanks and take a sign, turning "-1" into a huge value by
    // wrapping, so these are turned away first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // *end is nonzero when text is left over, as in "12x", and errno is set on overflow. *out is
    // written only on success, so callers keep their preset value on failure.
    if (errno || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

// A finite number in [low, high].
bool ParseNumber(const std::string& text, double low, double high, double* out) {
    if (text.empty() || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Written as a negated "inside the range" so that NaN, for which both comparisons are false,
    // is refused as well.
    if (errno || *end || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

const char* const kRequests[] = {"setconfig", "probe", "probequery", "commit", "setinterface",
                                 "start",     "stop",  "release",    "close"};

// Applies a list such as "lose=5,fail=probe:31,seed=7" to s, item by item from left to right. A
// later valid item for the same key replaces an earlier one.
void ReadFaults(const std::string& list, SimulatedCameraSettings& s) {
    const char* var = "GLIMPY_SIM_FAULTS";
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Without '=', find gives npos: substr then takes the whole item as the key and the value
        // is empty, which failfirststart allows.
        auto eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        double percent = 0;
        unsigned long n = 0;
        if (key == "lose" || key == "errbit" || key == "corrupt") {
            if (!ParseNumber(value, 0, 100, &percent)) {
                SettingProblem(
                    var, list,
                    "'" + item + "' needs a percentage from 0 to 100; " + key + " left at 0");
                continue;
            }
            (key == "lose"     ? s.losePercent
             : key == "errbit" ? s.errorBitPercent
                               : s.corruptPercent) = percent;
        } else if (key == "failfirststart") {
            // The return code is optional: a bare "failfirststart" leaves failFirstStartCode at
            // its default, ERROR_GEN_FAILURE.
            if (!value.empty() && !ParseWhole(value, 1, 0xFFFF, &n)) {
                SettingProblem(
                    var, list,
                    "'" + item +
                        "' needs a return code from 1 to 65535; the first start is not failed");
                continue;
            }
            s.failFirstStart = true;
            if (!value.empty()) s.failFirstStartCode = static_cast<APIRET>(n);
        } else if (key == "fail") {
            auto colon = value.find(':');
            std::string request = value.substr(0, colon);
            bool known = false;
            for (const char* r : kRequests) known |= request == r;
            if (!known) {
                SettingProblem(var, list,
                               "'" + item +
                                   "' names no request (setconfig, probe, probequery, commit, "
                                   "setinterface, start, stop, release, close); ignored");
                continue;
            }
            // Preset for an item without a colon: "fail=probe" fails with ERROR_GEN_FAILURE,
            // "fail=probe:31" with 31. A colon with nothing after it is refused, since ParseWhole
            // rejects empty text.
            n = ERROR_GEN_FAILURE;
            if (colon != std::string::npos && !ParseWhole(value.substr(colon + 1), 1, 0xFFFF, &n)) {
                SettingProblem(var, list,
                               "'" + item + "' needs a return code from 1 to 65535; ignored");
                continue;
            }
            s.failures[request] = static_cast<APIRET>(n);
        } else if (key == "seed") {
            // The upper limit keeps the cast to uint32_t below from cutting off bits where
            // unsigned long is wider.
            if (!ParseWhole(value, 0, 0xFFFFFFFFul, &n)) {
                SettingProblem(var, list, "'" + item + "' needs a whole number; the seed stays 1");
                continue;
            }
            s.seed = static_cast<uint32_t>(n);
        } else if (!item.empty()) {
            // Empty items, as in "lose=5,,seed=3", are passed over silently.
            SettingProblem(var, list,
                           "unknown fault '" + item +
                               "' (lose, errbit, corrupt, fail, failfirststart, seed); ignored");
        }
    }
}

}  // namespace

SimulatedCameraSettings SimulatedCameraSettingsFromEnvironment() {
    SimulatedCameraSettings s;
    if (const char* v = std::getenv("GLIMPY_SIM_SOURCE")) s.source = v;
    // An empty variable counts as unset here and for the trace. An empty source is stored as it
    // is, and SimScene plays the test scene for it.
    if (const char* v = std::getenv("GLIMPY_SIM_SPEED"); v && *v) {
        if (!ParseNumber(v, 0.01, 1000, &s.speed)) {
            SettingProblem("GLIMPY_SIM_SPEED", v,
                           "not a speed from 0.01 to 1000; real time (1) is used");
            s.speed = 1.0;
        }
    }
    if (const char* v = std::getenv("GLIMPY_SIM_TRACE"); v && *v) {
        // The trace file must be writable now; otherwise there is no trace.
        std::string why;
        // Opened only as a test and closed again; the camera opens the path itself when it is
        // constructed.
        if (FILE* f = OpenSettingFile(v, &why)) {
            std::fclose(f);
            s.tracePath = v;
        } else {
            SettingProblem("GLIMPY_SIM_TRACE", v,
                           "cannot be written (" + why + "); no trace is kept");
        }
    }
    if (const char* v = std::getenv("GLIMPY_SIM_FAULTS")) ReadFaults(v, s);
    return s;
}

}  // namespace platform
