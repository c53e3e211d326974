// The HAL against what it is built from, all in one run on the same stand-ins:
//
//   BM_FourThreadRing           four threads passing a token round with a mutex and a condition
//                               variable each: the four hand-offs a round trip cannot avoid (host
//                               -> PAL thread -> board -> TAL thread -> host)
//   BM_RoundTripThroughHal      one payload-free request at a time through the running HAL, with
//                               the default trace settings (its event dumps on) and the output to a
//                               file
//   BM_RoundTripPassThrough     the same through the least a HAL could do (one thread turns each
//                               request into a TAL event, another each TAL answer into the host's
//                               completion)
//   BM_PipelinedThroughHal,     requests streamed with 1 000 outstanding, through the HAL (trace
//   BM_PipelinedPassThrough     as above) and through the pass-through
//   BM_PipelinedThroughHalNoOutput  the same through the HAL with the default settings and the
//                               output "none": what the writing of the lines costs the above
//   BM_StreamMemoryThroughHal   1 000 000 requests streamed with 1 000 outstanding: how much the
//                               process grew after a warm-up, and what is alive at the end
//   BM_RequestsInFlightAddRemove the HAL's set of requests in flight: one Add and its Remove, the
//                               price every request pays for it
//
// Round trips report their median and 99th percentile (p50_ns, p99_ns) besides the mean, and the
// CPU time all threads of the process spent per round trip.
//
// The ring hands its token on with condition variables alone; the stand-in board library's
// TAL_WaitEvent watches its queue for a moment before it sleeps (platform/tal/Library.cpp), so a
// round trip through it wakes fewer sleeping threads than the ring does. The pass-through pays
// the same hand-offs as the HAL: the HAL against the pass-through is what the HAL itself adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "Hal.h"
#include "ProcessCpu.h"
#include "RequestsInFlight.h"
#include "mirrdlld/TnwkLog.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"
#include "mtcore/HostSide.h"
#include "mtcore/MT_OEM.h"
#include "mtcore/MT_PalApi.h"
#include "tal/BoardSide.h"
#include "tal/tal.h"
#include "tarnwick_store.h"

namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr std::size_t kOutstanding = 1000;
// The figures that are compared with a reference run several times, in an order shuffled with
// their references' runs (make bench asks for random interleaving): the summary takes each one's
// median, so that a burst of load on the machine falls on both sides of a ratio alike.
constexpr int kRepetitions = 5;
namespace ids = MTCore::ids;
using Clock = std::chrono::steady_clock;

// A throw-away system store for the HAL's registry setting, and the trace file.
struct Environment {
    Environment() {
        char pattern[] = "/tmp/hal_bench_XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) directory = dir;
        const std::string store = directory + "/system.db";
        ::setenv("TARNWICK_SYSTEM_DB", store.c_str(), 1);
        TarnwickStore_Open(store.c_str());
        tal::BoardSide::instance().detach();
    }
    ~Environment() {
        TnwkLogSetOutput("none");
        TarnwickStore_Close();
        for (const char* name : {"system.db", "system.db-wal", "system.db-shm", "trace.log"}) {
            ::unlink((directory + "/" + name).c_str());
        }
        ::rmdir(directory.c_str());
    }
    // The HAL's lines go to a fresh file (what a deployment writes), with the default settings.
    void TraceToFile() {
        const std::string path = directory + "/trace.log";
        TnwkLogSetOutput("none");
        ::unlink(path.c_str());
        TnwkLogSetOutput(("file:" + path).c_str());
    }
    // The default settings, but nothing reads the lines (output "none"): nothing is made.
    void TraceNowhere() {
        TnwkLogSetOutput("none");
        ::unlink((directory + "/trace.log").c_str());
    }
    std::string directory;
};

Environment& environment() {
    static Environment env;
    return env;
}

void Release(MTCore::Core_TransInfo* object) {
    MTCore::MT_OEM().MToem_DeleteObj(object);
}

// Submits one request and waits for its answer; false when none came.
bool RoundTrip(MTCore::HostSide& host, uint32_t id) {
    host.submit(MTCore::MT_OEM().MToem_CreateObj(id));
    MTCore::Core_TransInfo* answer = host.waitPosted(kWait);
    if (answer == nullptr) return false;
    Release(answer);
    return true;
}

using bench::ProcessCpuNs;

// Median and 99th percentile of per-iteration latencies.
class Latencies {
  public:
    void Reserve(benchmark::State& state) {
        samples_.clear();
        samples_.reserve(static_cast<std::size_t>(state.max_iterations));
    }
    void Add(Clock::duration d) {
        samples_.push_back(std::chrono::duration<double, std::nano>(d).count());
    }
    void Report(benchmark::State& state) {
        if (samples_.empty()) return;
        std::sort(samples_.begin(), samples_.end());
        auto at = [&](double q) {
            return samples_[std::min(
                samples_.size() - 1,
                static_cast<std::size_t>(q * static_cast<double>(samples_.size())))];
        };
        state.counters["p50_ns"] = at(0.50);
        state.counters["p99_ns"] = at(0.99);
    }
    // CPU of every thread of the process (the trace writer's included) per iteration.
    void ReportCpu(benchmark::State& state, double cpuNs) {
        if (state.iterations() > 0) {
            state.counters["cpu_ns_per_round_trip"] =
                cpuNs / static_cast<double>(state.iterations());
        }
    }

  private:
    std::vector<double> samples_;
};

// ---- the reference hand-offs --------------------------------------------------------------------

struct RingSlot {
    std::mutex mutex;
    std::condition_variable ready;
    bool token = false;
    bool stop = false;
};

void Pass(RingSlot& slot) {
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.token = true;
    }
    slot.ready.notify_one();
}

bool Await(RingSlot& slot) {
    std::unique_lock<std::mutex> lock(slot.mutex);
    slot.ready.wait(lock, [&] { return slot.token || slot.stop; });
    if (!slot.token) return false;
    slot.token = false;
    return true;
}

void BM_FourThreadRing(benchmark::State& state) {
    constexpr int kThreads = 4;
    RingSlot slots[kThreads];
    std::vector<std::thread> threads;
    for (int i = 1; i < kThreads; ++i) {
        threads.emplace_back([&slots, i] {
            while (Await(slots[i])) Pass(slots[(i + 1) % kThreads]);
        });
    }
    Latencies latencies;
    latencies.Reserve(state);
    const double cpuBefore = ProcessCpuNs();
    for (auto _ : state) {
        const auto start = Clock::now();
        Pass(slots[1]);
        Await(slots[0]);
        latencies.Add(Clock::now() - start);
    }
    latencies.ReportCpu(state, ProcessCpuNs() - cpuBefore);
    for (int i = 1; i < kThreads; ++i) {
        {
            std::lock_guard<std::mutex> lock(slots[i].mutex);
            slots[i].stop = true;
        }
        slots[i].ready.notify_one();
    }
    for (auto& t : threads) t.join();
    latencies.Report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FourThreadRing)->UseRealTime()->MinTime(0.5)->Repetitions(kRepetitions);

// ---- the HAL, running ---------------------------------------------------------------------------

// hal_Init, the delivery of all traffic opened (started, handles requested); hal_Exit at the end.
class RunningHal {
  public:
    enum class Trace { ToFile, Nowhere };
    explicit RunningHal(benchmark::State& state, Trace trace = Trace::ToFile)
        : host_(MTCore::HostSide::instance()) {
        if (trace == Trace::ToFile) {
            environment().TraceToFile();
        } else {
            environment().TraceNowhere();
        }
        if (hal_Init() != 0) {
            state.SkipWithError("hal_Init failed");
            return;
        }
        up_ = RoundTrip(host_, ids::req_PAL_STARTPAL) && RoundTrip(host_, ids::req_PAL_REQHNDLS);
        if (!up_) state.SkipWithError("the HAL did not start");
    }
    ~RunningHal() {
        if (up_) RoundTrip(host_, ids::req_PAL_STOPPAL);
        hal_Exit();
        for (auto* late : host_.drainPosted()) Release(late);
    }
    bool Up() const { return up_; }

  private:
    MTCore::HostSide& host_;
    bool up_ = false;
};

// The pass-through: the same stand-ins, two threads, nothing else.
class PassThrough {
  public:
    explicit PassThrough(benchmark::State& state) {
        if (TAL_Init() != 0) {
            state.SkipWithError("TAL_Init failed");
            return;
        }
        pal_ = new MTCore::MT_PAL();
        requests_ = std::thread([this] {
            MTCore::MT_OEM oem;
            for (;;) {
                MTCore::Core_TransInfo* request = pal_->MTpal_GetNextEvent();
                if (request->eventId == ids::req_PAL_STOPPAL) {
                    oem.MToem_DeleteObj(request);
                    return;
                }
                TAL_EVENT ev = TAL_Event_Create(0x6001);
                TAL_Event_SetACT(ev, request);
                TAL_SendEvent(ev);
            }
        });
        completions_ = std::thread([this] {
            MTCore::MT_OEM oem;
            while (!stop_.load()) {
                TAL_EVENT ev = 0;
                const int result = TAL_WaitEvent(100, &ev);
                if (result == TAL_ERR_STOPPED) return;
                if (result != TAL_OK) continue;
                auto* request = static_cast<MTCore::Core_TransInfo*>(TAL_Event_GetACT(ev));
                TAL_Event_Destroy(ev);
                if (request == nullptr) continue;
                pal_->MTpal_PostEventToServer(oem.MToem_CreateCompletionObj(request));
                oem.MToem_DeleteObj(request);
            }
        });
        up_ = true;
    }
    ~PassThrough() {
        if (!up_) return;
        auto& host = MTCore::HostSide::instance();
        host.submit(MTCore::MT_OEM().MToem_CreateObj(ids::req_PAL_STOPPAL));
        requests_.join();
        stop_ = true;
        TAL_Fini();
        completions_.join();
        delete pal_;
        for (auto* late : host.drainPosted()) Release(late);
    }
    bool Up() const { return up_; }

  private:
    MTCore::MT_PAL* pal_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread requests_;
    std::thread completions_;
    bool up_ = false;
};

void RoundTrips(benchmark::State& state) {
    auto& host = MTCore::HostSide::instance();
    Latencies latencies;
    latencies.Reserve(state);
    const double cpuBefore = ProcessCpuNs();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!RoundTrip(host, ids::req_PAL_PPAUSE)) {
            state.SkipWithError("no completion");
            break;
        }
        latencies.Add(Clock::now() - start);
    }
    latencies.ReportCpu(state, ProcessCpuNs() - cpuBefore);
    latencies.Report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripThroughHal(benchmark::State& state) {
    environment();
    RunningHal hal(state);
    if (hal.Up()) RoundTrips(state);
}
BENCHMARK(BM_RoundTripThroughHal)->UseRealTime()->MinTime(0.5)->Repetitions(kRepetitions);

void BM_RoundTripPassThrough(benchmark::State& state) {
    environment();
    PassThrough passThrough(state);
    if (passThrough.Up()) RoundTrips(state);
}
BENCHMARK(BM_RoundTripPassThrough)->UseRealTime()->MinTime(0.5)->Repetitions(kRepetitions);

// Streams `count` requests keeping `kOutstanding` in flight; false when an answer did not come.
bool Stream(MTCore::HostSide& host, std::size_t count) {
    MTCore::MT_OEM oem;
    std::size_t outstanding = 0;
    for (std::size_t sent = 0; sent < count; ++sent) {
        if (outstanding == kOutstanding) {
            MTCore::Core_TransInfo* answer = host.waitPosted(kWait);
            if (answer == nullptr) return false;
            oem.MToem_DeleteObj(answer);
            --outstanding;
        }
        host.submit(oem.MToem_CreateObj(ids::req_PAL_PPAUSE));
        ++outstanding;
    }
    for (; outstanding > 0; --outstanding) {
        MTCore::Core_TransInfo* answer = host.waitPosted(kWait);
        if (answer == nullptr) return false;
        oem.MToem_DeleteObj(answer);
    }
    return true;
}

void Pipelined(benchmark::State& state) {
    auto& host = MTCore::HostSide::instance();
    const double cpuBefore = ProcessCpuNs();
    for (auto _ : state) {
        if (!Stream(host, static_cast<std::size_t>(state.range(0)))) {
            state.SkipWithError("an answer did not come");
            break;
        }
    }
    const auto requests = static_cast<double>(state.iterations() * state.range(0));
    // What a request costs the machine, whatever else runs on it: CPU of every thread of the
    // process (the trace writer's included) per request.
    if (requests > 0)
        state.counters["cpu_ns_per_request"] = (ProcessCpuNs() - cpuBefore) / requests;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PipelinedThroughHal(benchmark::State& state) {
    environment();
    RunningHal hal(state);
    if (hal.Up()) Pipelined(state);
}
BENCHMARK(BM_PipelinedThroughHal)
    ->Arg(20000)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(kRepetitions);

// What the HAL costs without its lines: the default settings with the output "none" (so nothing is
// made or written). Not a goal: it shows how much of the difference to the pass-through is the
// writing of the trace.
void BM_PipelinedThroughHalNoOutput(benchmark::State& state) {
    environment();
    RunningHal hal(state, RunningHal::Trace::Nowhere);
    if (hal.Up()) Pipelined(state);
}
BENCHMARK(BM_PipelinedThroughHalNoOutput)
    ->Arg(20000)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(kRepetitions);

void BM_PipelinedPassThrough(benchmark::State& state) {
    environment();
    PassThrough passThrough(state);
    if (passThrough.Up()) Pipelined(state);
}
BENCHMARK(BM_PipelinedPassThrough)
    ->Arg(20000)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(kRepetitions);

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_StreamMemoryThroughHal(benchmark::State& state) {
    environment();
    auto& host = MTCore::HostSide::instance();
    auto& board = tal::BoardSide::instance();
    const std::size_t liveObjects = host.liveObjects();
    const std::size_t liveEvents = board.liveEvents();
    std::size_t before = 0;
    std::size_t after = 0;
    {
        RunningHal hal(state);
        if (!hal.Up()) return;
        for (auto _ : state) {
            // Warm-up: every queue, pool and buffer reaches its working size.
            if (!Stream(host, static_cast<std::size_t>(state.range(0)) / 10)) {
                state.SkipWithError("an answer did not come");
                return;
            }
            TnwkLogFlush();
            before = ResidentBytes();
            if (!Stream(host, static_cast<std::size_t>(state.range(0)))) {
                state.SkipWithError("an answer did not come");
                return;
            }
            TnwkLogFlush();
            after = ResidentBytes();
        }
    }
    state.counters["rss_growth_bytes"] = static_cast<double>(after > before ? after - before : 0);
    state.counters["live_host_objects"] = static_cast<double>(host.liveObjects() - liveObjects);
    state.counters["live_tal_events"] = static_cast<double>(board.liveEvents() - liveEvents);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamMemoryThroughHal)->Arg(1000000)->Iterations(1)->UseRealTime();

// ---- the set of requests in flight --------------------------------------------------------------

void BM_RequestsInFlightAddRemove(benchmark::State& state) {
    CRequestsInFlight set;
    // As many others in the set as a pipelined stream keeps there.
    std::vector<MTCore::Core_TransInfo> others(kOutstanding);
    for (auto& other : others) set.Add(&other);
    MTCore::Core_TransInfo request(ids::req_PAL_PPAUSE);
    for (auto _ : state) {
        set.Add(&request);
        benchmark::DoNotOptimize(set.Remove(&request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestsInFlightAddRemove);

}  // namespace

void DeclareFigures() {
    using bench::Figure;
    Figure("Round trip p50 through the HAL (default trace, output to a file)",
           {"BM_RoundTripThroughHal", "p50_ns", "HAL"},
           {"BM_FourThreadRing", "p50_ns", "4-thread ring"}, "<= 1.1", "ns");
    Figure("Round trip p50 through the HAL against the pass-through",
           {"BM_RoundTripThroughHal", "p50_ns", "HAL"},
           {"BM_RoundTripPassThrough", "p50_ns", "pass-through"}, "<= 1.1", "ns");
    Figure("Round trip p50, the pass-through against the 4-thread ring (not a goal)",
           {"BM_RoundTripPassThrough", "p50_ns", "pass-through"},
           {"BM_FourThreadRing", "p50_ns", "4-thread ring"}, "", "ns");
    Figure("Pipelined requests per second through the HAL (1 000 outstanding)",
           {"BM_PipelinedThroughHal", "items_per_second", "HAL"},
           {"BM_PipelinedPassThrough", "items_per_second", "pass-through"}, ">= 0.8", "/s");
    Figure("CPU per pipelined request, all threads (the writer's included)",
           {"BM_PipelinedThroughHal", "cpu_ns_per_request", "HAL"},
           {"BM_PipelinedPassThrough", "cpu_ns_per_request", "pass-through"}, "", "ns");
    Figure("Pipelined requests per second, HAL with the trace output \"none\" (not a goal)",
           {"BM_PipelinedThroughHalNoOutput", "items_per_second", "HAL, no output"},
           {"BM_PipelinedPassThrough", "items_per_second", "pass-through"}, "", "/s");
    Figure("CPU per round trip, all threads: the pass-through against the 4-thread ring",
           {"BM_RoundTripPassThrough", "cpu_ns_per_round_trip", "pass-through"},
           {"BM_FourThreadRing", "cpu_ns_per_round_trip", "4-thread ring"}, "", "ns");
    Figure("Memory growth over 1 000 000 requests streamed (1 000 outstanding)",
           {"BM_StreamMemoryThroughHal", "rss_growth_bytes", "growth"}, {"", "1048576", "1 MiB"},
           "< 1", "bytes");
    Figure("Host objects alive after the stream",
           {"BM_StreamMemoryThroughHal", "live_host_objects", "alive"}, {"", "1", "one"}, "< 1",
           "objects");
    Figure("TAL events alive after the stream",
           {"BM_StreamMemoryThroughHal", "live_tal_events", "alive"}, {"", "1", "one"}, "< 1",
           "events");
    Figure("Set of requests in flight (Add + Remove) against a round trip",
           {"BM_RequestsInFlightAddRemove", "cpu_time", "Add+Remove"},
           {"BM_RoundTripThroughHal", "p50_ns", "HAL round trip"}, "<= 0.05", "ns");
}

TARNWICK_BENCHMARK_MAIN();
