// The control-program services: event semaphores, threads and files, on
// POSIX. Every call returns an OS/2-style return code; none throws.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os2_types.h"

// Event semaphores.
APIRET DosCreateEventSem(PSZ name, HEV* phev, ULONG attr, BOOL32 state);
APIRET DosPostEventSem(HEV hev);
APIRET DosResetEventSem(HEV hev, ULONG* pulPostCt);
APIRET DosWaitEventSem(HEV hev, ULONG timeoutMs);
APIRET DosCloseEventSem(HEV hev);

// Threads. A suspended thread parks at its next call into this layer (or in
// the blocking call it is in) and never comes back from it; the program's
// shutdown leaves it parked, and the process's end ends it.
APIRET DosCreateThread(TID* ptid, PFNTHREAD entry, ULONG arg, ULONG flags, ULONG stackSize);
APIRET DosSetPriority(ULONG scope, ULONG priorityClass, LONG delta, ULONG id);
APIRET DosSuspendThread(TID tid);
[[noreturn]] void DosExit(ULONG action, ULONG result);

// Files and devices. "$CHICON$" names the camera driver.
APIRET DosOpen(PSZ name, HFILE* phf, ULONG* pulAction, ULONG size, ULONG attr, ULONG openFlags,
               ULONG openMode, PVOID eaop);
APIRET DosWrite(HFILE hf, PVOID buffer, ULONG length, ULONG* pulWritten);
APIRET DosDevIOCtl(HFILE hf, ULONG category, ULONG function, PVOID parm, ULONG parmLenMax,
                   ULONG* pParmLen, PVOID data, ULONG dataLenMax, ULONG* pDataLen);
APIRET DosClose(HFILE hf);

// Layer internals the other platform parts use.
namespace platform {
// Marks the calling thread as blocked in a layer call for the duration of a
// scope, so that a suspension need not wait for it to come back.
class BlockingScope {
  public:
    BlockingScope();
    // Parks a thread suspended meanwhile; an end of the parked thread
    // unwinds through here, so it may not be noexcept.
    ~BlockingScope() noexcept(false);
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
};
// Parks the calling thread for good if it has been suspended.
void ParkIfSuspended();
// Whether the calling thread has been suspended and should park.
bool SuspendRequested();
// A suspended thread ended for real once it parks: it leaves its park
// point as pthread_exit leaves (its frames unwound, its stack and record
// given back), so that a process that stops and starts its workers again
// and again keeps nothing of them. True once it has ended (or had ended
// before); false when it is not suspended or did not reach a park point
// within waitMs (a blocking call that never came back).
bool EndSuspendedThread(TID tid, unsigned waitMs);
// The futex word the calling thread sleeps on in a semaphore wait (null:
// none any more), so that a suspension of the thread wakes it there.
void SleepsOn(std::atomic<uint32_t>* word);
// Wakes the threads sleeping on a semaphore's futex word for a suspension
// (platform/event_semaphores.cpp): they look whether they are suspended.
void WakeSuspendedSleeper(std::atomic<uint32_t>* word);
// How long DosSuspendThread waits for the thread to reach a park point.
void SetSuspendGraceMs(unsigned ms);
// The system's reason for a failed file call of the calling thread, in
// words ("Permission denied", "in use by another program").
std::string FailureReason(APIRET rc);
// Why no new file can be made in the folder dir, in words, for the calling
// thread: empty when one can. A folder whose mode grants nobody write access
// takes none, for root either, as DosOpen has it.
std::string WhyNoNewFiles(const std::string& dir);
// The folder of the running executable ("/usr/bin"); "." when the system
// does not say.
std::string ExecutableFolder();
// The priority class a thread last asked for with DosSetPriority, whether
// or not the system granted it; 0 when it never asked. Tid 0 names the
// calling thread.
ULONG RequestedPriorityClass(TID tid);
}  // namespace platform
