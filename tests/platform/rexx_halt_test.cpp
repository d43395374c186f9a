// HaltScripts, asked from another thread, stops a script on its own thread:
// one that computes, one that waits for a command, one that traps the halt
// (its command then killed at a second call); while scripts are halted none
// starts; after ResumeScripts the next script on the same thread runs
// whole. The interpreter's lines about the halt are not shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/rexx.h"

namespace {

struct Ran {
    LONG rc;
    std::string answer;
};

Ran RunScript(const std::string& path) {
    RXSTRING arg{0, nullptr}, result{0, nullptr};
    SHORT code = 0;
    std::string name = path;
    LONG rc = RexxStart(1, &arg, name.data(), nullptr, nullptr, RXCOMMAND, nullptr, &code, &result);
    Ran ran{rc, std::string(result.strptr ? result.strptr : "", result.strlength)};
    if (result.strptr) DosFreeMem(result.strptr);
    return ran;
}

TEST(RexxHalt, AScriptStopsAtTheHaltOnItsOwnThreadAndTheNextRunsWhole) {
    char dir[] = "/tmp/glimpy-rexx-halt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/glimpy.cmd",
                      marker = std::string(dir) + "/started";
    struct Case {
        const char* what;
        const char* body;
        int halts;  // calls of HaltScripts
    };
    const Case cases[] = {
        // A loop that calls a function: ThreadSanitizer holds a signal for a
        // thread that runs only uninstrumented code until it calls into the
        // C library, so an empty loop would never see the halt there.
        {"a loop", "do forever; x = time(); end", 1},
        {"a command", "'sleep 60'", 1},
        {"a command that ignores SIGTERM, in a script that traps the halt",
         "signal on halt\n'trap \"\" TERM; sleep 60'\nreturn 'trapped'\nhalt: return 'trapped'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(marker.c_str());
        std::ofstream(script) << "/* */\n'touch " << marker << "'\n"
                              << c.body << "\nreturn 'never'\n";
        // One thread runs the script, then (once scripts may run again) a
        // quick one.
        std::promise<void> resumed;
        std::shared_future<void> mayGoOn = resumed.get_future().share();
        std::promise<Ran> first;
        std::future<Ran> halted = first.get_future();
        Ran after{};
        ::testing::internal::CaptureStderr();
        std::thread worker([&] {
            first.set_value(RunScript(script));
            mayGoOn.wait();
            std::ofstream(script) << "/* */\nreturn 'whole'\n";
            after = RunScript(script);
        });
        for (int i = 0; i < 6000 && access(marker.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the script did not start within 60 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto began = std::chrono::steady_clock::now();
        for (int h = 0; h < c.halts; ++h) {
            platform::HaltScripts();
            if (h + 1 < c.halts) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // Meanwhile no script starts.
        std::remove(marker.c_str());
        std::string other = std::string(dir) + "/other.cmd";
        std::ofstream(other) << "/* */\n'touch " << marker << "'\nreturn 'ran'\n";
        EXPECT_EQ(RunScript(other).rc, -4);
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
        if (halted.wait_for(std::chrono::seconds(45)) != std::future_status::ready) {
            // Its thread runs on: the test cannot go past it.
            ADD_FAILURE() << "the script did not stop";
            std::fflush(stdout);
            std::_Exit(1);
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const Ran ran = halted.get();
        platform::ResumeScripts();
        resumed.set_value();
        worker.join();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(took, 30.0) << "not the minute its command would take: it was ended";
        if (c.halts == 1) {
            EXPECT_EQ(ran.rc, -4);
        } else {
            EXPECT_EQ(ran.rc, 0);
            EXPECT_EQ(ran.answer, "trapped");
        }
        EXPECT_EQ(after.rc, 0);
        EXPECT_EQ(after.answer, "whole");
        EXPECT_EQ(err, "");
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
