// A script called without an environment name sends its commands to the
// shell: in every script of every thread, with the command's exit status in
// RC, and with the signals a command must get unblocked even when the caller
// blocks them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/rexx.h"

namespace {

class RexxCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/glimpy-rexx-commands-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Runs the script text as glimpy.cmd is run; returns its answer.
    std::string Run(const std::string& text) {
        const std::string script = dir_ + "/glimpy.cmd";
        std::ofstream(script) << "/* */\n" << text << "\n";
        RXSTRING arg{0, nullptr}, result{0, nullptr};
        SHORT rc = 0;
        std::string name = script;
        if (RexxStart(1, &arg, name.data(), nullptr, nullptr, RXCOMMAND, nullptr, &rc, &result) !=
            0)
            return "failed";
        std::string answer(result.strptr ? result.strptr : "", result.strlength);
        if (result.strptr) DosFreeMem(result.strptr);
        return answer;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

TEST_F(RexxCommands, EveryScriptOnEveryThreadReachesTheShell) {
    const std::string append = "'echo $((1 + 1)) >> " + dir_ + "/log'\nreturn address() rc";
    for (int run = 0; run < 3; ++run) EXPECT_EQ(Run(append), "CMD 0") << "run " << run;
    std::string other;
    std::thread([&] { other = Run(append); }).join();
    EXPECT_EQ(other, "CMD 0");
    EXPECT_EQ(Read("log"), "2\n2\n2\n2\n");
}

TEST_F(RexxCommands, ReturnCodeIsTheExitStatus) {
    EXPECT_EQ(Run("'exit 3'\nreturn rc"), "3");
    EXPECT_EQ(Run("'kill -9 $$'\nreturn rc"), "137");
    EXPECT_EQ(Run("'true'\nreturn rc"), "0");
    // An error is the script's to handle, as on any host command.
    EXPECT_EQ(Run("signal on error\n'false'\nreturn 'not caught'\nerror: return 'caught' rc"),
              "caught 1");
}

TEST_F(RexxCommands, CommandsGetTheEndingSignals) {
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    EXPECT_EQ(Run("'grep -E \"^Sig(Blk|Ign)\" /proc/self/status > " + dir_ + "/mask'\nreturn rc"),
              "0");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(Read("mask").c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored),
              2);
    EXPECT_EQ(blocked, 0u);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << sig;
}

}  // namespace
