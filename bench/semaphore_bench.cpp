// The event semaphores, side by side in one run: the layer's (an atomic
// state and a futex word), the form they had before (a table lookup under
// a mutex, then a mutex, a condition variable, a count and a posted flag),
// and a bare futex, the least any wait that sleeps can cost. Uncontended:
// post and reset, a wait on a posted semaphore. Contended: a round trip
// between two threads, and the Obtain Thread's case at 1280x720, a post
// every millisecond from another thread that the waiter wakes for, waits
// and resets; there the figure is the waiting thread's CPU time per wake-up
// and what 1000 wake-ups a second cost of one core.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/best_reporter.h"
#include "platform/control_program.h"

namespace {

// The semaphore as it was, reduced to what these benchmarks call.
struct CondEvent {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false;
    ULONG count = 0;
};
std::mutex tableMutex;
std::map<HEV, std::shared_ptr<CondEvent>> table;

std::shared_ptr<CondEvent> Find(HEV hev) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto it = table.find(hev);
    return it == table.end() ? nullptr : it->second;
}

struct Before {
    static HEV Create() {
        static HEV next = 1;
        std::lock_guard<std::mutex> lock(tableMutex);
        table[next] = std::make_shared<CondEvent>();
        return next++;
    }
    static void Close(HEV hev) {
        std::lock_guard<std::mutex> lock(tableMutex);
        table.erase(hev);
    }
    static void Post(HEV hev) {
        auto e = Find(hev);
        std::lock_guard<std::mutex> lock(e->m);
        ++e->count;
        e->posted = true;
        e->cv.notify_all();
    }
    static ULONG Reset(HEV hev) {
        auto e = Find(hev);
        std::lock_guard<std::mutex> lock(e->m);
        ULONG n = e->count;
        e->posted = false;
        e->count = 0;
        return n;
    }
    static void Wait(HEV hev) {
        auto e = Find(hev);
        std::unique_lock<std::mutex> lock(e->m);
        while (!e->posted) e->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
};

struct Layer {
    static HEV Create() {
        HEV hev = 0;
        DosCreateEventSem(nullptr, &hev, 0, 0);
        return hev;
    }
    static void Close(HEV hev) { DosCloseEventSem(hev); }
    static void Post(HEV hev) { DosPostEventSem(hev); }
    static ULONG Reset(HEV hev) {
        ULONG n = 0;
        DosResetEventSem(hev, &n);
        return n;
    }
    static void Wait(HEV hev) { DosWaitEventSem(hev, SEM_INDEFINITE_WAIT); }
};

// A futex word that counts posts; the waiter sleeps while it holds what it
// last saw. No count kept, no reset, no timeout: only the sleep and wake.
// Every benchmark run takes words of its own, so that each thread's last
// seen value starts at 0 with the word.
struct BareFutex {
    static constexpr HEV kWords = 4096;
    static std::atomic<uint32_t>& Word(HEV hev) {
        static std::atomic<uint32_t> words[kWords];
        return words[hev];
    }
    static uint32_t& Seen(HEV hev) {
        thread_local uint32_t seen[kWords];
        return seen[hev];
    }
    static HEV Create() {
        static HEV next = 0;
        return next++ % kWords;
    }
    static void Close(HEV) {}
    static void Post(HEV hev) {
        Word(hev).fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Word(hev)), FUTEX_WAKE_PRIVATE, INT_MAX,
                nullptr, nullptr, 0);
    }
    static ULONG Reset(HEV hev) {
        uint32_t now = Word(hev).load(std::memory_order_acquire);
        ULONG n = now - Seen(hev);
        Seen(hev) = now;
        return n;
    }
    static void Wait(HEV hev) {
        while (Word(hev).load(std::memory_order_acquire) == Seen(hev))
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&Word(hev)), FUTEX_WAIT_PRIVATE,
                    Seen(hev), nullptr, nullptr, 0);
    }
};

double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <class S>
void PostReset(benchmark::State& state) {
    HEV hev = S::Create();
    for (auto _ : state) {
        S::Post(hev);
        benchmark::DoNotOptimize(S::Reset(hev));
    }
    S::Close(hev);
}

template <class S>
void WaitPosted(benchmark::State& state) {
    HEV hev = S::Create();
    S::Post(hev);
    for (auto _ : state) S::Wait(hev);
    S::Reset(hev);
    S::Close(hev);
}

// Two threads hand a turn back and forth: post the other's semaphore, wait
// for one's own and reset it.
template <class S>
void RoundTrip(benchmark::State& state) {
    HEV ping = S::Create(), pong = S::Create();
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (;;) {
            S::Wait(ping);
            S::Reset(ping);
            if (done.load()) break;
            S::Post(pong);
        }
    });
    for (auto _ : state) {
        S::Post(ping);
        S::Wait(pong);
        S::Reset(pong);
    }
    done = true;
    S::Post(ping);
    other.join();
    S::Close(ping);
    S::Close(pong);
}

// A post every millisecond, the waiter's CPU time per wake-up.
template <class S>
void WakeEveryMillisecond(benchmark::State& state) {
    HEV hev = S::Create();
    std::atomic<bool> done{false};
    std::thread poster([&] {
        auto next = std::chrono::steady_clock::now();
        while (!done.load()) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            S::Post(hev);
        }
    });
    long wakes = 0;
    double cpu = 0;
    for (auto _ : state) {
        double t0 = ThreadCpuSeconds();
        S::Wait(hev);
        wakes += long(S::Reset(hev) > 0);
        cpu += ThreadCpuSeconds() - t0;
    }
    done = true;
    poster.join();
    S::Close(hev);
    state.counters["us/wake"] = wakes > 0 ? cpu / double(wakes) * 1e6 : 0.0;
    state.counters["%core@1000/s"] = wakes > 0 ? cpu / double(wakes) * 1e3 * 100 : 0.0;
}

const char* const kForms[] = {"layer", "before", "bare_futex"};

template <class S>
void Register(const char* form) {
    auto name = [&](const char* what) { return std::string(what) + "/" + form; };
    benchmark::RegisterBenchmark(name("sem_post_reset").c_str(), PostReset<S>);
    benchmark::RegisterBenchmark(name("sem_wait_posted").c_str(), WaitPosted<S>);
    benchmark::RegisterBenchmark(name("sem_round_trip").c_str(), RoundTrip<S>)->UseRealTime();
    benchmark::RegisterBenchmark(name("sem_wake_1ms").c_str(), WakeEveryMillisecond<S>)
        ->Iterations(1000)
        ->Unit(benchmark::kMicrosecond);
}

// One table: the best figure of each benchmark, in nanoseconds, the forms
// side by side.
class TableReporter : public BestReporter {
    double Figure(const Run& r) const override {
        const std::string name = r.run_name.function_name;
        if (name.rfind("sem_wake_1ms", 0) == 0) return r.counters.at("us/wake").value * 1e3;
        double t =
            name.rfind("sem_round_trip", 0) == 0 ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
        return t / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
    }
    void Table() const override {
        std::printf("\n%-44s %10s %10s %10s %8s\n", "ns (best of the repetitions)", "layer",
                    "before", "bare futex", "before/layer");
        const std::pair<const char*, const char*> rows[] = {
            {"sem_post_reset", "post + reset, uncontended (CPU)"},
            {"sem_wait_posted", "wait on a posted semaphore (CPU)"},
            {"sem_round_trip", "round trip between two threads (wall)"},
            {"sem_wake_1ms", "waiter's CPU per wake, a post every 1 ms"},
        };
        for (auto [key, what] : rows) {
            double v[3];
            for (int f = 0; f < 3; ++f) v[f] = Best(std::string(key) + "/" + kForms[f]);
            if (v[0] == 0 && v[1] == 0) continue;
            // The bare futex always wakes and never sleeps on a posted word:
            // it stands for the sleep and the wake only.
            char bare[16] = "-";
            if (std::string(key) == "sem_round_trip" || std::string(key) == "sem_wake_1ms")
                std::snprintf(bare, sizeof bare, "%.0f", v[2]);
            std::printf("%-44s %10.0f %10.0f %10s %8.2f\n", what, v[0], v[1], bare,
                        v[0] > 0 ? v[1] / v[0] : 0.0);
        }
        double wake = Best("sem_wake_1ms/layer");
        if (wake > 0)
            std::printf(
                "1000 wake-ups a second (the Obtain Thread at 1280x720): %.2f %% of one core "
                "(bare futex %.2f %%)\n",
                wake / 1e4, Best("sem_wake_1ms/bare_futex") / 1e4);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // As in the program, more threads than one have run: from then on the
    // C++ library makes shared pointers' counts atomic (it skips that while
    // a process has only ever had one thread).
    std::thread([] {}).join();
    Register<Layer>("layer");
    Register<Before>("before");
    Register<BareFutex>("bare_futex");
    TableReporter reporter;
    return RunBenchmarks(argc, argv, &reporter);
}
