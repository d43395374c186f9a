// Threads on POSIX: creation, priority, suspension and exit. A suspended
// thread parks at its next call into the layer (or in the blocking call it
// is in) and never comes back from it. A parked thread can be ended for
// real (platform::EndSuspendedThread): it leaves the park point as
// pthread_exit leaves, its stack and record given back, so that a process
// that stops and starts its workers again and again keeps nothing of them.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/control_program.h"
#include "platform/rexx.h"

namespace {

struct ThreadRec {
    TID tid = 0;
    PFNTHREAD entry = nullptr;
    ULONG arg = 0;
    std::atomic<bool> suspended{false};
    std::atomic<int> blocking{0};
    std::atomic<bool> parked{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> endAsked{false};  // a parked thread leaves its park point and ends
    std::atomic<bool> exiting{false};   // on its way out: parks no more
    std::atomic<ULONG> priorityClass{0};
    std::atomic<std::atomic<uint32_t>*> sleepsOn{nullptr};  // a semaphore's futex word
};

// Never destroyed: parked threads may wait on these until the process ends.
std::mutex& threadsMutex = *new std::mutex;
std::condition_variable& threadsCv = *new std::condition_variable;
auto& threads = *new std::map<TID, std::shared_ptr<ThreadRec>>;
TID nextTid = 2;  // 1 is the main thread
unsigned suspendGraceMs = 5000;
thread_local ThreadRec* currentThread = nullptr;

// Marks the record ended and gives it back; threadsMutex held.
void Ended(ThreadRec* rec) {
    rec->ended = true;
    threads.erase(rec->tid);
    threadsCv.notify_all();
}

[[noreturn]] void Park() {
    std::unique_lock<std::mutex> lock(threadsMutex);
    ThreadRec* rec = currentThread;
    rec->parked = true;
    threadsCv.notify_all();
    threadsCv.wait(lock, [rec] { return rec->endAsked.load(); });
    // Ended as pthread_exit ends a thread: the frames above unwound, the
    // stack given back. The record lives on in the trampoline's hold
    // until its frame goes too.
    rec->exiting = true;
    Ended(rec);
    lock.unlock();
    pthread_exit(nullptr);
}

void* ThreadTrampoline(void* p) {
    auto rec = *static_cast<std::shared_ptr<ThreadRec>*>(p);
    delete static_cast<std::shared_ptr<ThreadRec>*>(p);
    currentThread = rec.get();
    char name[16];
    std::snprintf(name, sizeof name, "thread-%u", static_cast<unsigned>(rec->tid));
    pthread_setname_np(pthread_self(), name);
    rec->entry(rec->arg);
    std::lock_guard<std::mutex> lock(threadsMutex);
    Ended(rec.get());
    return nullptr;
}

}  // namespace

namespace platform {

BlockingScope::BlockingScope() {
    ParkIfSuspended();
    if (currentThread) ++currentThread->blocking;
}

BlockingScope::~BlockingScope() noexcept(false) {
    if (currentThread) --currentThread->blocking;
    ParkIfSuspended();
}

void ParkIfSuspended() {
    if (currentThread && currentThread->suspended.load() && !currentThread->exiting.load()) Park();
}

bool SuspendRequested() {
    return currentThread && currentThread->suspended.load();
}

void SleepsOn(std::atomic<uint32_t>* word) {
    if (currentThread) currentThread->sleepsOn.store(word);
}

void SetSuspendGraceMs(unsigned ms) {
    suspendGraceMs = ms;
}

bool EndSuspendedThread(TID tid, unsigned waitMs) {
    std::unique_lock<std::mutex> lock(threadsMutex);
    auto it = threads.find(tid);
    if (it == threads.end()) return true;  // ended already
    auto rec = it->second;
    if (!rec->suspended.load() || rec.get() == currentThread) return false;
    rec->endAsked = true;
    threadsCv.notify_all();
    return threadsCv.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [&] { return rec->ended.load(); });
}

ULONG RequestedPriorityClass(TID tid) {
    if (tid == 0) return currentThread ? currentThread->priorityClass.load() : 0;
    std::lock_guard<std::mutex> lock(threadsMutex);
    auto it = threads.find(tid);
    return it == threads.end() ? 0 : it->second->priorityClass.load();
}

}  // namespace platform

APIRET DosCreateThread(TID* ptid, PFNTHREAD entry, ULONG arg, ULONG flags, ULONG stackSize) {
    platform::ParkIfSuspended();
    if (!ptid || !entry || (flags & ~STACK_COMMITTED & ~1u) != 0) return ERROR_INVALID_PARAMETER;
    auto rec = std::make_shared<ThreadRec>();
    rec->entry = entry;
    rec->arg = arg;
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        rec->tid = nextTid++;
        threads[rec->tid] = rec;
    }
    // The requested size is a floor: the interpreter, the window layer and
    // the sanitizers need more than the program's own frames.
    size_t stack = stackSize;
    const size_t kMinStack = size_t{1} << 20;
    if (stack < kMinStack) stack = kMinStack;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* arg0 = new std::shared_ptr<ThreadRec>(rec);
    int rc = pthread_create(&thread, &attr, ThreadTrampoline, arg0);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg0;
        std::lock_guard<std::mutex> lock(threadsMutex);
        threads.erase(rec->tid);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ptid = rec->tid;
    return NO_ERROR;
}

APIRET DosSetPriority(ULONG scope, ULONG priorityClass, LONG delta, ULONG id) {
    platform::ParkIfSuspended();
    if (scope != PRTYS_THREAD || id != 0 || priorityClass > PRTYC_FOREGROUNDSERVER || delta < -31 ||
        delta > 31)
        return ERROR_INVALID_PARAMETER;
    if (currentThread && priorityClass != PRTYC_NOCHANGE)
        currentThread->priorityClass = priorityClass;
    int nice = 0;
    switch (priorityClass) {
        case PRTYC_NOCHANGE:
            return NO_ERROR;
        case PRTYC_IDLETIME:
            nice = 19;
            break;
        case PRTYC_REGULAR:
            nice = 0;
            break;
        case PRTYC_TIMECRITICAL:
            nice = -10 - delta / 8;
            break;
        case PRTYC_FOREGROUNDSERVER:
            nice = -5;
            break;
    }
    // Time-critical is a real-time class where the system grants it; best
    // effort otherwise: without the right to raise it, the priority stays.
    if (priorityClass == PRTYC_TIMECRITICAL) {
        sched_param param{};
        param.sched_priority = 1 + (delta > 0 ? delta : 0) / 4;
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return NO_ERROR;
    } else {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

APIRET DosSuspendThread(TID tid) {
    platform::ParkIfSuspended();
    std::unique_lock<std::mutex> lock(threadsMutex);
    auto it = threads.find(tid);
    if (it == threads.end()) return ERROR_INVALID_THREADID;
    auto rec = it->second;
    if (rec.get() == currentThread) return ERROR_INVALID_THREADID;
    if (rec->ended) return ERROR_INVALID_THREADID;
    rec->suspended = true;
    // A thread asleep in a semaphore wait wakes to park.
    if (std::atomic<uint32_t>* word = rec->sleepsOn.load()) platform::WakeSuspendedSleeper(word);
    // Wait until the thread sits in a park point or a blocking call, so that
    // it does not touch shared state once this call has returned.
    threadsCv.wait_for(lock, std::chrono::milliseconds(suspendGraceMs), [&] {
        return rec->parked.load() || rec->ended.load() || rec->blocking.load() > 0;
    });
    return NO_ERROR;
}

void DosExit(ULONG action, ULONG result) {
    if (action == EXIT_PROCESS || !currentThread) {
        // Nothing a script started outlives the program.
        platform::EndScriptCommands(platform::kEndingCommandGraceMs);
        std::fflush(nullptr);
        _exit(static_cast<int>(result));
    }
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        currentThread->exiting = true;
        Ended(currentThread);
    }
    pthread_exit(nullptr);
}
