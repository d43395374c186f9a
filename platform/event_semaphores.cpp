// Event semaphores on POSIX: a post count, the posted state and waiters
// woken through a condition variable.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/control_program.h"

namespace {

struct EventSem {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    ULONG count = 0;
    bool closed = false;
    int waiters = 0;
};

std::mutex& semMutex = *new std::mutex;
auto& semaphores = *new std::map<HEV, std::shared_ptr<EventSem>>;
HEV nextHev = 0x1000;
constexpr ULONG kMaxPosts = 0xFFFF;

std::shared_ptr<EventSem> FindSem(HEV hev) {
    std::lock_guard<std::mutex> lock(semMutex);
    auto it = semaphores.find(hev);
    return it == semaphores.end() ? nullptr : it->second;
}

}  // namespace

APIRET DosCreateEventSem(PSZ name, HEV* phev, ULONG attr, BOOL32 state) {
    platform::ParkIfSuspended();
    if (!phev || name != nullptr || (attr & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
    auto sem = std::make_shared<EventSem>();
    sem->posted = state != 0;
    std::lock_guard<std::mutex> lock(semMutex);
    *phev = nextHev++;
    semaphores[*phev] = std::move(sem);
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
    platform::ParkIfSuspended();
    auto sem = FindSem(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(sem->m);
    if (sem->closed) return ERROR_INVALID_HANDLE;
    if (sem->count >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
    ++sem->count;
    bool was = sem->posted;
    sem->posted = true;
    sem->cv.notify_all();
    return was ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, ULONG* pulPostCt) {
    platform::ParkIfSuspended();
    auto sem = FindSem(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(sem->m);
    if (sem->closed) return ERROR_INVALID_HANDLE;
    if (pulPostCt) *pulPostCt = sem->count;
    if (!sem->posted) return ERROR_ALREADY_RESET;
    sem->posted = false;
    sem->count = 0;
    return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG timeoutMs) {
    platform::BlockingScope blocking;
    auto sem = FindSem(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> lock(sem->m);
    if (sem->closed) return ERROR_INVALID_HANDLE;
    ++sem->waiters;
    auto ready = [&] {
        return sem->posted || sem->closed || platform::SuspendRequested();
    };
    bool ok = true;
    if (timeoutMs == SEM_INDEFINITE_WAIT) {
        while (!ready()) {
            // Wake now and then so that a suspension is noticed while waiting.
            sem->cv.wait_for(lock, std::chrono::milliseconds(50));
        }
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ready()) {
            if (sem->cv.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
                ok = false;
                break;
            }
        }
    }
    --sem->waiters;
    bool closed = sem->closed;
    lock.unlock();
    platform::ParkIfSuspended();
    if (closed) return ERROR_INVALID_HANDLE;
    return ok ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET DosCloseEventSem(HEV hev) {
    platform::ParkIfSuspended();
    std::shared_ptr<EventSem> sem;
    {
        std::lock_guard<std::mutex> lock(semMutex);
        auto it = semaphores.find(hev);
        if (it == semaphores.end()) return ERROR_INVALID_HANDLE;
        sem = it->second;
        std::lock_guard<std::mutex> semLock(sem->m);
        if (sem->waiters > 0) return ERROR_SEM_BUSY;
        sem->closed = true;
        semaphores.erase(it);
    }
    sem->cv.notify_all();
    return NO_ERROR;
}

