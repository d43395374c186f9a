// Event semaphores, threads and files on POSIX.
#include "platform/control_program.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>

#include "platform/camera_device.h"

namespace {

// ---------------------------------------------------------------- threads

struct ThreadRec {
    TID tid = 0;
    PFNTHREAD entry = nullptr;
    ULONG arg = 0;
    // Set by DosSuspendThread and cleared nowhere, so a suspension is final.
    std::atomic<bool> suspended{false};
    // A counter, not a flag, because BlockingScope objects can nest. Above zero it tells
    // DosSuspendThread that the thread is inside a waiting call and will park on its way out.
    std::atomic<int> blocking{0};
    std::atomic<bool> parked{false};
    std::atomic<bool> ended{false};
    std::atomic<ULONG> priorityClass{0};
};

// Never destroyed: parked threads wait on these until the process ends.
std::mutex& threadsMutex = *new std::mutex;
// Signalled when a thread parks or ends. DosSuspendThread waits on it for that news, and parked
// threads sleep on it.
std::condition_variable& threadsCv = *new std::condition_variable;
// A record is erased only when pthread_create fails. Ended threads keep theirs, so the ended flag,
// not absence from the map, tells that a thread is gone.
auto& threads = *new std::map<TID, std::shared_ptr<ThreadRec>>;
TID nextTid = 2;  // 1 is the main thread
unsigned suspendGraceMs = 5000;
// Null on every thread that DosCreateThread did not start, the main thread included. Such threads
// do not park, and DosExit on one of them ends the process.
thread_local ThreadRec* currentThread = nullptr;

// Needs a non-null currentThread. The flag is set under threadsMutex, so DosSuspendThread cannot
// miss the change between testing its condition and going to sleep. Each notify wakes the parked
// threads too, and the loop sends them back to sleep.
[[noreturn]] void Park() {
    std::unique_lock<std::mutex> lock(threadsMutex);
    currentThread->parked = true;
    threadsCv.notify_all();
    for (;;) threadsCv.wait(lock);
}

// Owns the heap-allocated shared_ptr it is passed. The local copy keeps the record alive, and with
// it the raw currentThread pointer, for as long as the entry function runs.
void* ThreadTrampoline(void* p) {
    auto rec = *static_cast<std::shared_ptr<ThreadRec>*>(p);
    delete static_cast<std::shared_ptr<ThreadRec>*>(p);
    currentThread = rec.get();
    // Linux limits a thread name to 16 bytes with its terminator. "thread-" takes 7, which leaves
    // room for 8 digits; snprintf cuts off anything longer.
    char name[16];
    std::snprintf(name, sizeof name, "thread-%u", static_cast<unsigned>(rec->tid));
    pthread_setname_np(pthread_self(), name);
    rec->entry(rec->arg);
    // Reached when the entry function returns. A thread that leaves through DosExit does not get
    // here, so DosExit sets the flag itself.
    std::lock_guard<std::mutex> lock(threadsMutex);
    rec->ended = true;
    threadsCv.notify_all();
    return nullptr;
}

// ------------------------------------------------------------- semaphores

struct EventSem {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    // Posts since the last reset, including those made while already posted. It is cleared
    // together with posted, so a count above zero implies a posted semaphore.
    ULONG count = 0;
    // Tells a caller that found the semaphore just before it left the map that its handle is no
    // longer valid.
    bool closed = false;
    int waiters = 0;
};

// Guards the map and nextHev, not the state inside a semaphore, which has its own mutex.
// DosCloseEventSem holds both and takes this one first; code that needs both must keep that order
// to avoid a deadlock.
std::mutex& semMutex = *new std::mutex;
auto& semaphores = *new std::map<HEV, std::shared_ptr<EventSem>>;
HEV nextHev = 0x1000;
constexpr ULONG kMaxPosts = 0xFFFF;

// The returned shared_ptr keeps the semaphore alive after semMutex is released, but a close may
// come in between. Callers therefore test closed again once they hold the semaphore's own mutex.
std::shared_ptr<EventSem> FindSem(HEV hev) {
    std::lock_guard<std::mutex> lock(semMutex);
    auto it = semaphores.find(hev);
    return it == semaphores.end() ? nullptr : it->second;
}

// ------------------------------------------------------------------ files

struct OpenFile {
    // Stays -1 for the camera. An entry uses either the descriptor or the device, and the calls
    // below test device to tell which.
    int fd = -1;
    std::unique_ptr<platform::CameraDevice> device;
};

// Guards the handle table and nextHfile as well as cameraOpen, cameraMode and cameraFactory.
std::mutex& fileMutex = *new std::mutex;
auto& openFiles = *new std::map<HFILE, std::shared_ptr<OpenFile>>;
HFILE nextHfile = 3;
bool cameraOpen = false;
platform::CameraFactory& cameraFactory = *new platform::CameraFactory;

std::shared_ptr<OpenFile> FindFile(HFILE hf) {
    std::lock_guard<std::mutex> lock(fileMutex);
    auto it = openFiles.find(hf);
    return it == openFiles.end() ? nullptr : it->second;
}

// Handles come from a counter and are separate from descriptors, so handle 3 need not be
// descriptor 3. The function takes fileMutex itself: the caller must not hold it.
HFILE AddFile(std::shared_ptr<OpenFile> f) {
    std::lock_guard<std::mutex> lock(fileMutex);
    HFILE h = nextHfile++;
    openFiles[h] = std::move(f);
    return h;
}

APIRET ErrnoToApiret(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC: return ERROR_DISK_FULL;
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        default: return ERROR_OPEN_FAILED;
    }
}

// The system's reason for the calling thread's last failed file call.
thread_local APIRET failedRc = 0;
// Zero means that the system gave no reason. The pair stays as it is until the next call of Failed
// on this thread, which is why FailureReason compares the code first.
thread_local int failedErrno = 0;

// Returns rc so that a caller can record and return in one statement. The error number is a
// parameter because cleanup such as close may overwrite errno before this runs.
APIRET Failed(APIRET rc, int e) {
    failedRc = rc;
    failedErrno = e;
    return rc;
}
APIRET Failed(int e) { return Failed(ErrnoToApiret(e), e); }

bool IsCameraName(PSZ name) { return strcasecmp(name, "$CHICON$") == 0; }

// A read-only file or directory is one whose mode bits grant nobody write
// access; this holds for every user, root included.
bool ModeIsReadOnly(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", so the result can be passed to
// stat in each case.
std::string ParentDir(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The open flags and mode a file or device accepts.
bool ValidOpenArguments(ULONG openFlags, ULONG openMode) {
    // The low four bits say what to do with an existing file (0 fail, 1 open, 2 replace), the next
    // four what to do with a missing one (0 fail, 1 create). So 0x12 replaces or creates, and 0x11
    // opens or creates.
    const ULONG ifExists = openFlags & 0x0F;
    const ULONG ifNew = (openFlags >> 4) & 0x0F;
    const ULONG access = openMode & 0x07;
    // A share mode must be given: zero in these bits is refused. Mode 0x42 passes with access 2
    // and share 0x40, while 0x02 fails.
    const ULONG share = openMode & 0x70;
    return ifExists <= 2 && ifNew <= 1 && access <= 2 && share >= 0x10 && share <= 0x40;
}

// Whether an open with the given mode may share an object held with the
// other mode: neither denies what the other one does.
bool SharingAllows(ULONG heldMode, ULONG newMode) {
    // Read-write access counts as both reading and writing. If the held mode is read-only with
    // DENYWRITE, a new read-only DENYNONE open is compatible, but a read-write one is not, because
    // the holder denies its writing.
    auto reads = [](ULONG mode) { return (mode & 0x07) != OPEN_ACCESS_WRITEONLY; };
    auto writes = [](ULONG mode) { return (mode & 0x07) != OPEN_ACCESS_READONLY; };
    auto deniesRead = [](ULONG mode) {
        ULONG share = mode & 0x70;
        return share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD;
    };
    auto deniesWrite = [](ULONG mode) {
        ULONG share = mode & 0x70;
        return share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE;
    };
    return !(deniesRead(heldMode) && reads(newMode)) && !(deniesWrite(heldMode) && writes(newMode)) &&
           !(deniesRead(newMode) && reads(heldMode)) && !(deniesWrite(newMode) && writes(heldMode));
}

// Means something only while cameraOpen is true.
ULONG cameraMode = 0;

APIRET OpenCamera(HFILE* phf, ULONG* pulAction, ULONG openFlags, ULONG openMode) {
    if (!ValidOpenArguments(openFlags, openMode)) return ERROR_INVALID_PARAMETER;
    // The device always exists: it is opened, never created or replaced.
    if ((openFlags & 0x0F) != OPEN_ACTION_OPEN_IF_EXISTS) return ERROR_OPEN_FAILED;
    std::unique_ptr<platform::CameraDevice> dev;
    {
        // Held across the factory and the device's Open, so that two threads cannot both find the
        // camera free. Neither of them may call back into code that takes fileMutex.
        std::lock_guard<std::mutex> lock(fileMutex);
        if (cameraOpen) {
            // The driver serves one handle at a time.
            return SharingAllows(cameraMode, openMode) ? ERROR_DEVICE_IN_USE : ERROR_SHARING_VIOLATION;
        }
        dev = cameraFactory ? cameraFactory() : platform::MakeDefaultCamera();
        if (!dev) return ERROR_FILE_NOT_FOUND;
        // On failure the device is destroyed on return and cameraOpen is still false, so a later
        // open can try again.
        APIRET rc = dev->Open(openFlags, openMode);
        if (rc != NO_ERROR) return rc;
        cameraOpen = true;
        cameraMode = openMode;
    }
    // The block above has released fileMutex, which AddFile needs to take.
    auto f = std::make_shared<OpenFile>();
    f->device = std::move(dev);
    *phf = AddFile(std::move(f));
    if (pulAction) *pulAction = FILE_EXISTED;
    return NO_ERROR;
}

}  // namespace

// --------------------------------------------------------- layer internals

namespace platform {

// Parks before counting, so a thread that is already suspended does not start a wait.
BlockingScope::BlockingScope() {
    ParkIfSuspended();
    if (currentThread) ++currentThread->blocking;
}

// The count drops first, then the thread parks if it was suspended during the call. This is what
// lets DosSuspendThread accept a blocked thread without waiting for it to wake.
BlockingScope::~BlockingScope() {
    if (currentThread) --currentThread->blocking;
    ParkIfSuspended();
}

void ParkIfSuspended() {
    if (currentThread && currentThread->suspended.load()) Park();
}

void SetSuspendGraceMs(unsigned ms) { suspendGraceMs = ms; }

std::string FailureReason(APIRET rc) {
    if (rc == ERROR_SHARING_VIOLATION) return "in use by another program";
    // The recorded errno is used only if rc matches the last recorded code. A missing parent
    // folder gives the system's text for ENOENT, while a bad handle, which DosWrite returns
    // without recording it, falls through to the fixed words below.
    if (rc == failedRc && failedErrno != 0) return std::strerror(failedErrno);
    switch (rc) {
        case ERROR_FILE_NOT_FOUND: return "file not found";
        case ERROR_PATH_NOT_FOUND: return "path not found";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_DISK_FULL: return "disk full";
        case ERROR_WRITE_FAULT: return "write fault";
        case ERROR_OPEN_FAILED: return "open failed";
        case ERROR_INVALID_HANDLE: return "invalid handle";
        default: return "error " + std::to_string(rc);
    }
}

ULONG RequestedPriorityClass(TID tid) {
    // A thread reads its own record without the lock. Threads without a record and unknown ids
    // give 0.
    if (tid == 0) return currentThread ? currentThread->priorityClass.load() : 0;
    std::lock_guard<std::mutex> lock(threadsMutex);
    auto it = threads.find(tid);
    return it == threads.end() ? 0 : it->second->priorityClass.load();
}

void SetCameraFactory(CameraFactory factory) {
    std::lock_guard<std::mutex> lock(fileMutex);
    cameraFactory = std::move(factory);
}

}  // namespace platform

// ------------------------------------------------------------- semaphores

APIRET DosCreateEventSem(PSZ name, HEV* phev, ULONG attr, BOOL32 state) {
    platform::ParkIfSuspended();
    if (!phev || name != nullptr || (attr & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
    auto sem = std::make_shared<EventSem>();
    // The count stays 0 even if the semaphore starts out posted, so its first post returns
    // ERROR_ALREADY_POSTED and a reset after that reports 1.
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
    // A post on a posted semaphore still counts, although the return code is not NO_ERROR. Three
    // posts on a fresh unposted semaphore return NO_ERROR, then ERROR_ALREADY_POSTED twice, and
    // the next reset reports 3.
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
    // Stored before the posted test, so the caller gets a count with ERROR_ALREADY_RESET too; it
    // is 0 then.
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
    // From here until the matching decrement, DosCloseEventSem answers ERROR_SEM_BUSY.
    ++sem->waiters;
    auto ready = [&] {
        return sem->posted || sem->closed || (currentThread && currentThread->suspended.load());
    };
    bool ok = true;
    if (timeoutMs == SEM_INDEFINITE_WAIT) {
        while (!ready()) {
            // Wake now and then so that a suspension is noticed while waiting.
            sem->cv.wait_for(lock, std::chrono::milliseconds(50));
        }
    } else {
        // The deadline is a fixed point in time, so early wakeups do not lengthen the wait. With a
        // timeout of 0, a posted semaphore still gives NO_ERROR, because ready is tested before
        // any waiting.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ready()) {
            // The state is tested once more after a timeout, so a post that arrives right at the
            // deadline counts as a success.
            if (sem->cv.wait_until(lock, deadline) == std::cv_status::timeout && !ready()) {
                ok = false;
                break;
            }
        }
    }
    // Must come before the park below: a parked thread does not return, and its count would keep
    // the semaphore busy for good.
    --sem->waiters;
    bool closed = sem->closed;
    // Parking with this mutex held would block every later call on the semaphore.
    lock.unlock();
    platform::ParkIfSuspended();
    if (closed) return ERROR_INVALID_HANDLE;
    return ok ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET DosCloseEventSem(HEV hev) {
    platform::ParkIfSuspended();
    // Declared outside the block so that erasing the map entry cannot destroy the semaphore while
    // semLock still holds its mutex.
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

// ---------------------------------------------------------------- threads

APIRET DosCreateThread(TID* ptid, PFNTHREAD entry, ULONG arg, ULONG flags, ULONG stackSize) {
    platform::ParkIfSuspended();
    if (!ptid || !entry || (flags & ~STACK_COMMITTED & ~1u) != 0) return ERROR_INVALID_PARAMETER;
    auto rec = std::make_shared<ThreadRec>();
    rec->entry = entry;
    rec->arg = arg;
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        // The record gets its id and enters the map before the thread starts, since
        // ThreadTrampoline builds the thread's name from the id.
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
    // A heap copy carries shared ownership through the void pointer. ThreadTrampoline frees it if
    // the thread starts; if pthread_create fails, it is freed here.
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
    if (scope != PRTYS_THREAD || id != 0 || priorityClass > PRTYC_FOREGROUNDSERVER ||
        delta < -31 || delta > 31)
        return ERROR_INVALID_PARAMETER;
    // Recorded before the system is asked, so RequestedPriorityClass reports the wish even when
    // this call returns ERROR_ACCESS_DENIED.
    if (currentThread && priorityClass != PRTYC_NOCHANGE) currentThread->priorityClass = priorityClass;
    int nice = 0;
    switch (priorityClass) {
        case PRTYC_NOCHANGE: return NO_ERROR;
        case PRTYC_IDLETIME: nice = 19; break;
        case PRTYC_REGULAR: nice = 0; break;
        // The division drops the fraction: delta 31 gives -13, 0 gives -10 and -31 gives -7.
        case PRTYC_TIMECRITICAL: nice = -10 - delta / 8; break;
        case PRTYC_FOREGROUNDSERVER: nice = -5; break;
    }
    // Time-critical is a real-time class where the system grants it; best
    // effort otherwise: without the right to raise it, the priority stays.
    if (priorityClass == PRTYC_TIMECRITICAL) {
        sched_param param{};
        // Runs from 1 for a delta of zero or less to 8 for 31 (1 + 31 / 4), within the 1 to 99
        // that Linux allows for SCHED_RR.
        param.sched_priority = 1 + (delta > 0 ? delta : 0) / 4;
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return NO_ERROR;
    } else {
        sched_param param{};
        // Takes the thread out of the real-time class that an earlier time-critical request may
        // have given it.
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    // On Linux the nice value belongs to a thread, and setpriority wants the kernel's thread id,
    // not a pthread_t.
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
    // Set before the wait, which releases threadsMutex and so lets the target enter Park. The
    // result of the wait is not used: when the grace time runs out the call still returns
    // NO_ERROR, and the flag parks the thread at its next call into this layer.
    rec->suspended = true;
    // Wait until the thread sits in a park point or a blocking call, so that
    // it does not touch shared state once this call has returned.
    threadsCv.wait_for(lock, std::chrono::milliseconds(suspendGraceMs), [&] {
        return rec->parked.load() || rec->ended.load() || rec->blocking.load() > 0;
    });
    return NO_ERROR;
}

void DosExit(ULONG action, ULONG result) {
    // Flushes the stdio streams, then leaves with _exit, which runs no static destructors or
    // atexit handlers while other threads may still be active. The parent sees only the low 8 bits
    // of result: 256 arrives as 0.
    if (action == EXIT_PROCESS || !currentThread) {
        std::fflush(nullptr);
        _exit(static_cast<int>(result));
    }
    {
        // pthread_exit does not return to the end of ThreadTrampoline, so the ending is announced
        // here. The block frees the mutex before the thread goes.
        std::lock_guard<std::mutex> lock(threadsMutex);
        currentThread->ended = true;
        threadsCv.notify_all();
    }
    pthread_exit(nullptr);
}

// ------------------------------------------------------------------ files

APIRET DosOpen(PSZ name, HFILE* phf, ULONG* pulAction, ULONG size, ULONG attr, ULONG openFlags,
               ULONG openMode, PVOID eaop) {
    platform::ParkIfSuspended();
    (void)attr;
    if (!name || !phf || eaop) return ERROR_INVALID_PARAMETER;
    if (IsCameraName(name)) return OpenCamera(phf, pulAction, openFlags, openMode);

    const ULONG ifExists = openFlags & 0x0F;
    const ULONG ifNew = (openFlags >> 4) & 0x0F;
    const ULONG access = openMode & 0x07;
    const ULONG share = openMode & 0x70;
    if (!ValidOpenArguments(openFlags, openMode)) return ERROR_INVALID_PARAMETER;
    const bool writes = access != OPEN_ACCESS_READONLY;
    int accFlags = access == OPEN_ACCESS_READONLY   ? O_RDONLY
                   : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                     : O_RDWR;
    if (openMode & OPEN_FLAGS_NOINHERIT) accFlags |= O_CLOEXEC;

    std::string path(name);
    struct stat st;
    int fd = -1;
    ULONG action = 0;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, EISDIR);
        if (ifExists == 0) return ERROR_OPEN_FAILED;
        if (writes && ModeIsReadOnly(st.st_mode)) return Failed(ERROR_ACCESS_DENIED, EACCES);
        fd = open(path.c_str(), accFlags);
        if (fd < 0) return Failed(errno);
        action = ifExists == 2 ? FILE_TRUNCATED : FILE_EXISTED;
    } else {
        if (errno != ENOENT) return Failed(errno);
        if (ifNew == 0) return Failed(ERROR_OPEN_FAILED, ENOENT);
        struct stat dst;
        std::string dir = ParentDir(path);
        // Looking at the parent tells a missing folder (ERROR_PATH_NOT_FOUND) from a missing file.
        if (stat(dir.c_str(), &dst) != 0) return Failed(ERROR_PATH_NOT_FOUND, errno);
        if (ModeIsReadOnly(dst.st_mode)) return Failed(ERROR_ACCESS_DENIED, EACCES);
        // With O_EXCL the open fails if someone else made the file since the stat above, so
        // FILE_CREATED is reported only for a file this call made.
        fd = open(path.c_str(), accFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return Failed(errno);
        action = FILE_CREATED;
    }
    // Sharing: every opener through this layer takes a lock on the open file
    // (other processes included); a denying mode takes it exclusively.
    int lockOp = (share == OPEN_SHARE_DENYNONE ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (flock(fd, lockOp) != 0) {
        // Saved first because close may change errno.
        int e = errno;
        close(fd);
        return e == EWOULDBLOCK ? Failed(ERROR_SHARING_VIOLATION, 0) : Failed(e);
    }
    // Only now, with the lock held, is an existing file cut to its new size.
    if (action == FILE_TRUNCATED || action == FILE_CREATED) {
        // Size applies to new and replaced files only. Size 100 leaves a file of 100 zero bytes,
        // as ftruncate fills the extension with zeros.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int e = errno;
            close(fd);
            return Failed(e);
        }
    }
    auto f = std::make_shared<OpenFile>();
    f->fd = fd;
    *phf = AddFile(std::move(f));
    if (pulAction) *pulAction = action;
    return NO_ERROR;
}

APIRET DosWrite(HFILE hf, PVOID buffer, ULONG length, ULONG* pulWritten) {
    platform::ParkIfSuspended();
    auto f = FindFile(hf);
    if (!f) return ERROR_INVALID_HANDLE;
    if (pulWritten) *pulWritten = 0;
    if (length > 0 && !buffer) return ERROR_INVALID_PARAMETER;
    if (f->device) {
        // The device takes the whole buffer as one command, so the reported count is either length
        // or 0.
        APIRET rc = f->device->Control(static_cast<uint8_t*>(buffer), length);
        if (rc == NO_ERROR && pulWritten) *pulWritten = length;
        return rc;
    }
    const char* p = static_cast<const char*>(buffer);
    ULONG done = 0;
    while (done < length) {
        // The system may accept fewer bytes than asked: if 4 of 10 are taken, the next round
        // writes 6 from offset 4. A length of 0 skips the loop and succeeds.
        ssize_t n = write(f->fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (pulWritten) *pulWritten = done;
            return Failed(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT, errno);
        }
        done += static_cast<ULONG>(n);
    }
    if (pulWritten) *pulWritten = done;
    return NO_ERROR;
}

APIRET DosDevIOCtl(HFILE hf, ULONG category, ULONG function, PVOID parm, ULONG parmLenMax,
                   ULONG* pParmLen, PVOID data, ULONG dataLenMax, ULONG* pDataLen) {
    platform::ParkIfSuspended();
    (void)pParmLen;
    (void)pDataLen;
    auto f = FindFile(hf);
    if (!f) return ERROR_INVALID_HANDLE;
    if (!f->device || category != platform::kCameraIoctlCategory) return ERROR_INVALID_FUNCTION;
    switch (function) {
        case platform::kCameraStart:
            return f->device->Start(static_cast<const uint8_t*>(parm), parmLenMax,
                                    static_cast<uint8_t*>(data), dataLenMax);
        case platform::kCameraStop: return f->device->Stop();
        case platform::kCameraRelease: return f->device->Release();
        default: return ERROR_INVALID_FUNCTION;
    }
}

APIRET DosClose(HFILE hf) {
    platform::ParkIfSuspended();
    std::shared_ptr<OpenFile> f;
    {
        std::lock_guard<std::mutex> lock(fileMutex);
        auto it = openFiles.find(hf);
        if (it == openFiles.end()) return ERROR_INVALID_HANDLE;
        f = it->second;
        // Removing the entry under the lock lets only one caller close a given handle; a second
        // DosClose gets ERROR_INVALID_HANDLE.
        openFiles.erase(it);
    }
    if (f->device) {
        // Runs without fileMutex, while cameraOpen stays true until the device is destroyed, so a
        // DosOpen in the meantime is refused instead of creating a second device. The camera is
        // freed even if Close reports an error.
        APIRET rc = f->device->Close();
        f->device.reset();
        std::lock_guard<std::mutex> lock(fileMutex);
        cameraOpen = false;
        return rc;
    }
    return close(f->fd) == 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}
