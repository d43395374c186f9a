/*
 * Starts the viewer, then waits in one poll loop on two descriptors: a signalfd for the launcher's
 * signals and the child's end, and a pipe for the child's standard error. The signals are blocked
 * before the child starts and the old mask is put back on return, so in between they arrive only
 * as data to read. Bytes from the pipe go through LineKeeper to standard error and into
 * run->lines; the wait status becomes run->end.
 */
#include "tools/viewer_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace glimpy {

namespace {

constexpr size_t kKeptLines = 20;
// A longer line is cut only in the kept copy; standard error gets it whole.
constexpr size_t kKeptLineBytes = 400;
constexpr int kOwnEndingGraceMs = 2000;

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // standard error gone: the lines are still kept
        p += w;
        n -= size_t(w);
    }
}

// The viewer's bytes on standard error: passed on, and split into lines.
struct LineKeeper {
    std::vector<std::string>* lines;
    // Lives across calls of Take, since a read may end in the middle of a line.
    std::string partial;
    void Take(const char* p, size_t n) {
        WriteAll(STDERR_FILENO, p, n);
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != '\n') {
                if (partial.size() < kKeptLineBytes) partial += p[i];
                continue;
            }
            if (lines->size() < kKeptLines) lines->push_back(partial);
            partial.clear();
        }
    }
    // Keeps a last line that came without its newline; called once the pipe has been read out.
    void Finish() {
        if (!partial.empty() && lines->size() < kKeptLines) lines->push_back(partial);
        partial.clear();
    }
};

}  // namespace

bool RunViewer(const std::string& path, const std::string& name, ViewerRun* run,
               std::string* error) {
    sigset_t taken, old;
    sigemptyset(&taken);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&taken, sig);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Blocked before the spawn, so that the SIGCHLD of a viewer that ends at once stays pending
    // for the signalfd.
    sigprocmask(SIG_BLOCK, &taken, &old);
    // The launcher outlives a standard error that goes away; the viewer
    // gets the signals' defaults and the mask the launcher had.
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &taken, SFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry O_CLOEXEC, so the viewer keeps its standard error while
    // both pipe ends close on exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // SIGPIPE is here because an ignored signal stays ignored across exec.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &old);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno; only signalfd's failure is
    // read from errno.
    const int e = signals < 0 ? errno
                  : path.find('/') != std::string::npos
                      ? posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ)
                      : posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the launcher held this write end, the pipe would never report its end.
    close(pipeFds[1]);
    if (e != 0) {
        *error = std::strerror(e);
        close(pipeFds[0]);
        if (signals >= 0) close(signals);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    // Lets the last reading below stop at EAGAIN when another process still holds the pipe open.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

    using Clock = std::chrono::steady_clock;
    LineKeeper keeper{&run->lines, {}};
    bool reaped = false, open = true;
    int forward = 0;  // a signal to pass on once the grace is over
    Clock::time_point forwardAt;
    char buffer[4096];
    // Until the viewer has ended; its last lines are read then. A command
    // its script left running may hold the pipe open: it is not waited for.
    while (!reaped) {
        int timeout = -1;
        if (forward) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(forwardAt - Clock::now());
            timeout = left.count() < 0 ? 0 : int(left.count());
        }
        // poll skips a descriptor of -1; a pipe at its end would otherwise wake every turn. After
        // EINTR, revents are still the zeros set here.
        pollfd fds[2] = {{signals, POLLIN, 0}, {open ? pipeFds[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (forward && Clock::now() >= forwardAt) {
            kill(pid, forward);
            forward = 0;
        }
        // Any event counts, since a hangup may come without POLLIN; the read then returns 0 and
        // ends the pipe's part.
        if (fds[1].revents) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) keeper.Take(buffer, size_t(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        signalfd_siginfo info;
        if (read(signals, &info, sizeof info) != ssize_t(sizeof info)) continue;
        if (info.ssi_signo == SIGCHLD) {
            int status = 0;
            // SIGCHLD also comes when the viewer is stopped or continued; WNOHANG then returns 0
            // and the loop goes on.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                run->end.signalled = WIFSIGNALED(status);
                run->end.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
            }
        } else if (info.ssi_code == SI_USER || info.ssi_code == SI_QUEUE) {
            // Sent by a process; a second one is passed on at once.
            if (forward) {
                // The held signal is dropped for the new one: SIGTERM at 0 ms and SIGINT at 500 ms
                // send the viewer SIGINT alone, at 500 ms.
                kill(pid, int(info.ssi_signo));
                forward = 0;
            } else {
                forward = int(info.ssi_signo);
                forwardAt = Clock::now() + std::chrono::milliseconds(kOwnEndingGraceMs);
            }
        }
    }
    if (!reaped) {  // the wait itself failed: the viewer's end is still its own
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run->end.signalled = WIFSIGNALED(status);
        run->end.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    }
    // Reads what the viewer wrote just before it ended, up to the pipe's end or until it is empty
    // for now.
    while (open) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            keeper.Take(buffer, size_t(n));
        else if (!(n < 0 && errno == EINTR))
            open = false;
    }
    keeper.Finish();
    close(pipeFds[0]);
    close(signals);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return true;
}

}  // namespace glimpy
