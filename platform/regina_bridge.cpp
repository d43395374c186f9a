#include "platform/regina_bridge.h"

#define INCL_REXXSAA
#include <rexxsaa.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>

extern char** environ;

namespace platform::regina {

namespace {

// Runs one command of the script through the shell. The command starts with
// no signal blocked and the ending signals at their defaults, whatever this
// process does with them, so that Ctrl+C and kill reach it as usual.
APIRET APIENTRY ShellCommand(PRXSTRING command, PUSHORT flags, PRXSTRING returned) {
    std::string text(command && command->strptr ? command->strptr : "", command ? command->strlength : 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char shell[] = "sh", dashC[] = "-c";
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = 0;
    int rc = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawnattr_destroy(&attr);
    *flags = rc < 0 ? RXSUBCOM_FAILURE : rc > 0 ? RXSUBCOM_ERROR : RXSUBCOM_OK;
    if (returned && returned->strptr) {
        // Regina hands over a buffer of RXAUTOBUFLEN bytes for the code.
        int n = std::snprintf(returned->strptr, RXAUTOBUFLEN, "%d", rc);
        returned->strlength = static_cast<ULONG>(n);
    }
    return 0;
}

// Regina keeps command environments per thread: each thread that runs a
// script registers the shell's once. (Regina's own SYSTEM environment only
// serves the first script of a process.)
void RegisterCommandEnvironment() {
    thread_local bool registered = false;
    if (registered) return;
    APIRET r = RexxRegisterSubcomExe(const_cast<char*>(kCommandEnvironment), ShellCommand, nullptr);
    registered = r == RXSUBCOM_OK || r == RXSUBCOM_DUP;
}

}  // namespace

long RunScript(long argc, const unsigned long* argLengths, char** argPointers,
               const char* programName, const char* envName, long callType, short* returnCode,
               unsigned long* resultLength, char** resultPointer) {
    RXSTRING args[8];
    if (argc < 0 || argc > 8) return -1;
    for (long i = 0; i < argc; ++i) {
        args[i].strlength = argLengths[i];
        args[i].strptr = argPointers[i];
    }
    RXSTRING result;
    result.strlength = *resultLength;
    result.strptr = *resultPointer;
    SHORT rc = 0;
    RegisterCommandEnvironment();
    long r = RexxStart(argc, args, programName, nullptr, envName, callType, nullptr, &rc, &result);
    *returnCode = rc;
    *resultLength = result.strlength;
    *resultPointer = result.strptr;
    return r;
}

unsigned long FreeResult(void* p) { return RexxFreeMemory(p); }

}  // namespace platform::regina
