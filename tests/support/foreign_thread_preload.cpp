// A library preloaded into a program that starts a thread of its own before
// main, as some libraries' constructors do: the thread has the ending
// signals unblocked, and once the file GLIMPY_FOREIGN_SIGNAL_FILE names is
// there it sends SIGTERM to itself, so that the signal reaches the process
// on a thread the program did not start.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void* Foreign(void* arg) {
    const std::string file = static_cast<const char*>(arg);
    while (access(file.c_str(), F_OK) != 0) usleep(20000);
    raise(SIGTERM);  // this thread's own
    for (;;) pause();
    return nullptr;
}

__attribute__((constructor)) void StartForeignThread() {
    const char* file = std::getenv("GLIMPY_FOREIGN_SIGNAL_FILE");
    if (!file) return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Foreign, const_cast<char*>(file)) == 0) {
        pthread_setname_np(thread, "foreign");
        pthread_detach(thread);
    }
}

}  // namespace
