// Event semaphores on Linux, without a lock. Each semaphore is one slot of a
// fixed table: a 64-bit state word changed by compare-and-swap (its handle,
// the number of waiting threads, the posted state and the post count) and a
// 32-bit futex word that waiters sleep on. Post, reset and a wait on a
// posted semaphore are a few atomic operations and no system call; a post
// makes one (FUTEX_WAKE) only when a thread waits.
//
// Why no post is lost and no waiter sleeps through one:
// - Every change of a semaphore's state is a read-modify-write of its state
//   word, so all of them fall in one order (the word's modification order),
//   and each reads the value the one before it left.
// - A waiter first reads the futex word (the value `before`), then adds
//   itself to the waiter count with a read-modify-write. If that finds the
//   semaphore posted, the wait is over. Otherwise every later post reads the
//   state the registration wrote, or a later one: it sees a waiter, and it
//   increments the futex word and wakes its sleepers. Its compare-and-swap
//   acquires what the registration released, so the waiter's read of
//   `before` happens before that increment and (by coherence) read an older
//   value. The waiter sleeps only while the futex word still holds `before`
//   (the kernel compares and sleeps as one step against FUTEX_WAKE), so it
//   either sees the word changed or is asleep when the wake comes.
// - A waiter thus returns NO_ERROR for every post made while it waits, even
//   if a reset follows at once: a post releases every thread waiting then.
// - A post adds 2 to the futex word; its lowest bit is the suspension's.
//   A waiter of the program's threads names the word it sleeps on in its
//   thread record, reads the word, then whether it is suspended, and sleeps
//   only while the word holds what it read; DosSuspendThread marks the
//   thread suspended, then reads the name, flips that bit and wakes the
//   sleepers (all sequentially consistent). Either the waiter sees the mark,
//   or the suspender sees the name and the flip comes after the waiter's
//   read, so that the waiter does not sleep through it. No waiter looks
//   for a suspension on a clock; the others, woken for nothing, sleep on.
// Memory order: every read-modify-write of the state word is acquire-release
// and the futex word's increment, which follows the post, is a release. A
// thread returning from a wait has read either the posted state (an acquire
// of the post, through the chain of read-modify-writes) or the increment (an
// acquire load); a reset reads the count with an acquire. Either way, what
// the poster wrote before posting is visible to that thread.
//
// Handles are never reused: a slot is found from its handle, and the handle
// stands in the state word, so a call with the handle of a closed semaphore
// fails even when its slot serves a new one. A semaphore with waiters is not
// closed (ERROR_SEM_BUSY), so no thread sleeps on a slot that changes hands.
//
// DC_SEM_SHARED is accepted: the process's threads share every semaphore,
// and no other process opens them.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/control_program.h"

namespace {

// The state word: handle (bits 32-63), waiters (17-31), posted (16) and the
// post count (0-15). A free slot holds 0.
constexpr uint64_t kCountMask = 0xFFFF;
constexpr uint64_t kPosted = uint64_t{1} << 16;
constexpr int kWaiterShift = 17;
constexpr uint64_t kOneWaiter = uint64_t{1} << kWaiterShift;
constexpr uint64_t kWaiterMask = ((uint64_t{1} << 15) - 1) << kWaiterShift;
constexpr ULONG kMaxPosts = 0xFFFF;

constexpr HEV HandleOf(uint64_t s) {
    return static_cast<HEV>(s >> 32);
}
constexpr ULONG CountOf(uint64_t s) {
    return static_cast<ULONG>(s & kCountMask);
}
constexpr bool HasWaiters(uint64_t s) {
    return (s & kWaiterMask) != 0;
}

struct alignas(64) Slot {
    std::atomic<uint64_t> state{0};
    // The futex word: 2 more for each post that found waiters; bit 0 flipped
    // by each suspension of a waiter.
    std::atomic<uint32_t> wakes{0};
};
constexpr uint32_t kPostWake = 2, kSuspensionWake = 1;

// Whether the futex word has moved on from `before` by a post.
constexpr bool PostedSince(uint32_t now, uint32_t before) {
    return ((now ^ before) & ~kSuspensionWake) != 0;
}
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

constexpr uint32_t kSlots = 1024;  // semaphores open at one time
Slot table[kSlots];
std::atomic<HEV> nextHev{0x1000};

Slot* SlotOf(HEV hev) {
    return hev == 0 ? nullptr : &table[hev % kSlots];
}

// Wakes every thread sleeping on the futex word.
void WakeAll(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

// Sleeps while the futex word holds `expected`, at most until `until`
// (CLOCK_MONOTONIC; null: no limit). Returns early on a wake, a signal or a
// changed word.
void SleepUntil(std::atomic<uint32_t>* word, uint32_t expected, const timespec* until) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

timespec Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec After(timespec t, long long ns) {
    ns += t.tv_nsec;
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The wait of a registered waiter: NO_ERROR once the futex word moves on
// from `before` by a post, ERROR_TIMEOUT at the deadline. A suspension ends
// it too; the caller then parks.
APIRET Sleep(Slot* slot, uint32_t before, ULONG timeoutMs) {
    const bool timed = timeoutMs != SEM_INDEFINITE_WAIT;
    const timespec deadline = timed ? After(Now(), 1'000'000LL * timeoutMs) : timespec{};
    platform::SleepsOn(&slot->wakes);
    APIRET rc = NO_ERROR;
    for (;;) {
        // The word first, then the suspension (see above).
        const uint32_t now = slot->wakes.load(std::memory_order_seq_cst);
        if (PostedSince(now, before) || platform::SuspendRequested()) break;
        if (timed && !Before(Now(), deadline)) {
            rc = ERROR_TIMEOUT;
            break;
        }
        SleepUntil(&slot->wakes, now, timed ? &deadline : nullptr);
    }
    platform::SleepsOn(nullptr);
    return rc;
}

}  // namespace

void platform::WakeSuspendedSleeper(std::atomic<uint32_t>* word) {
    word->fetch_xor(kSuspensionWake, std::memory_order_seq_cst);
    WakeAll(word);
}

APIRET DosCreateEventSem(PSZ name, HEV* phev, ULONG attr, BOOL32 state) {
    platform::ParkIfSuspended();
    if (!phev || name != nullptr || (attr & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
    for (uint32_t tries = 0; tries < kSlots; ++tries) {
        HEV hev = nextHev.fetch_add(1, std::memory_order_relaxed);
        if (hev == 0) continue;  // 0 is no handle
        uint64_t free = 0;
        uint64_t fresh = (uint64_t{hev} << 32) | (state ? kPosted : 0);
        if (SlotOf(hev)->state.compare_exchange_strong(free, fresh, std::memory_order_acq_rel)) {
            *phev = hev;
            return NO_ERROR;
        }
    }
    return ERROR_NOT_ENOUGH_MEMORY;  // every slot holds an open semaphore
}

APIRET DosPostEventSem(HEV hev) {
    platform::ParkIfSuspended();
    Slot* slot = SlotOf(hev);
    if (!slot) return ERROR_INVALID_HANDLE;
    uint64_t s = slot->state.load(std::memory_order_acquire);
    do {
        if (HandleOf(s) != hev) return ERROR_INVALID_HANDLE;
        if (CountOf(s) >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
    } while (!slot->state.compare_exchange_weak(s, (s + 1) | kPosted, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    if (HasWaiters(s)) {
        slot->wakes.fetch_add(kPostWake, std::memory_order_release);
        WakeAll(&slot->wakes);
    }
    return (s & kPosted) ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, ULONG* pulPostCt) {
    platform::ParkIfSuspended();
    Slot* slot = SlotOf(hev);
    if (!slot) return ERROR_INVALID_HANDLE;
    uint64_t s = slot->state.load(std::memory_order_acquire);
    for (;;) {
        if (HandleOf(s) != hev) return ERROR_INVALID_HANDLE;
        if (!(s & kPosted)) {
            if (pulPostCt) *pulPostCt = CountOf(s);
            return ERROR_ALREADY_RESET;
        }
        if (slot->state.compare_exchange_weak(s, s & ~(kCountMask | kPosted),
                                              std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    if (pulPostCt) *pulPostCt = CountOf(s);
    return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG timeoutMs) {
    // Parks on the way in and, if suspended meanwhile, on the way out, once
    // the thread no longer counts among the waiters.
    platform::BlockingScope blocking;
    Slot* slot = SlotOf(hev);
    if (!slot) return ERROR_INVALID_HANDLE;
    const uint32_t before = slot->wakes.load(std::memory_order_acquire);
    uint64_t s = slot->state.load(std::memory_order_acquire);
    do {
        if (HandleOf(s) != hev) return ERROR_INVALID_HANDLE;
        if (s & kPosted) return NO_ERROR;
        if (timeoutMs == 0) return ERROR_TIMEOUT;
        if ((s & kWaiterMask) == kWaiterMask) return ERROR_NOT_ENOUGH_MEMORY;  // the count is full
    } while (!slot->state.compare_exchange_weak(s, s + kOneWaiter, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    APIRET rc = Sleep(slot, before, timeoutMs);
    slot->state.fetch_sub(kOneWaiter, std::memory_order_acq_rel);
    return rc;
}

APIRET DosCloseEventSem(HEV hev) {
    platform::ParkIfSuspended();
    Slot* slot = SlotOf(hev);
    if (!slot) return ERROR_INVALID_HANDLE;
    uint64_t s = slot->state.load(std::memory_order_acquire);
    do {
        if (HandleOf(s) != hev) return ERROR_INVALID_HANDLE;
        if (HasWaiters(s)) return ERROR_SEM_BUSY;
    } while (!slot->state.compare_exchange_weak(s, 0, std::memory_order_acq_rel,
                                                std::memory_order_acquire));
    return NO_ERROR;
}
