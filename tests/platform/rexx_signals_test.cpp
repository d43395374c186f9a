// RexxStart leaves the process's dispositions of SIGHUP, SIGINT and SIGTERM
// as it found them: the interpreter installs handlers of its own, which a
// signal after the script would run on a thread without interpreter state.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/rexx.h"

namespace {

void Marker(int) {}

TEST(RexxSignals, TheProcessKeepsItsOwnHandlersAfterEachScript) {
    char dir[] = "/tmp/glimpy-rexx-signals-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string script = std::string(dir) + "/glimpy.cmd";
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("/* */\nreturn 'done'\n", f);
    std::fclose(f);

    const int signals[3] = {SIGHUP, SIGINT, SIGTERM};
    struct sigaction mine {
    }, before[3];
    mine.sa_handler = Marker;
    sigemptyset(&mine.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], i == 1 ? &mine : nullptr, &before[i]);
    // SIGINT has a handler of the process, SIGHUP and SIGTERM the default.
    for (int run = 0; run < 2; ++run) {
        RXSTRING arg{0, nullptr}, result{0, nullptr};
        SHORT rc = 0;
        std::string name = script;
        ASSERT_EQ(
            RexxStart(1, &arg, name.data(), nullptr, nullptr, RXCOMMAND, nullptr, &rc, &result), 0);
        EXPECT_EQ(std::string(result.strptr, result.strlength), "done");
        DosFreeMem(result.strptr);
        for (int i = 0; i < 3; ++i) {
            struct sigaction now {};
            sigaction(signals[i], nullptr, &now);
            EXPECT_EQ(now.sa_handler, i == 1 ? Marker : SIG_DFL)
                << "signal " << signals[i] << ", run " << run;
        }
    }
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
    unlink(script.c_str());
    rmdir(dir);
}

}  // namespace
