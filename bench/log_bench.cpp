// Cost of the interest test that guards every trace call, against spdlog's test of a disabled
// level in the same program: the HAL's own test (CTraceObject::IsInterested, a load of the
// object's word) and the logging library's (TnwkLogIsInterested, a call and a table look-up).
// Beside them, what a wanted event dump costs the thread that traces it, with the output to a
// file (the text is made by the library's writer thread).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Figures.h"
#include "ProcessCpu.h"
#include "TraceObject.h"
#include "mirrdlld/TnwkLog.h"
#include "mirrdlld/TnwkLogControl.h"
#include "mtcore/Events.h"

namespace {

std::size_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Registers `count` filters with the trace object's settings (level 7 off); removes them at the
// end.
class Filters {
  public:
    explicit Filters(std::size_t count) : keys_(count) {
        TnwkLogSetOutput("none");
        TNWKLOG_FILTER t = TnwkLogFilterNew("Trace Object", "TIM Events", 1, 0, nullptr, nullptr);
        for (char& k : keys_) {
            TnwkLogAddFilter(&k, t);
            TnwkLogFilterAppendSetting(&k, 1, "FILTER_ERROR", 1);
            TnwkLogFilterAppendSetting(&k, 7, "FILTER_FUNCTION_ENTER", 0);
        }
        TnwkLogFilterDelete(t);
    }
    ~Filters() {
        for (char& k : keys_) {
            TnwkLogRemoveFilter(&k);
        }
    }
    Filters(const Filters&) = delete;
    Filters& operator=(const Filters&) = delete;

    const std::vector<char>& keys() const { return keys_; }

  private:
    std::vector<char> keys_;
};

void BM_TnwkLogIsInterested_FilteredOut(benchmark::State& state) {
    Filters filters(1);
    const void* key = &filters.keys()[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(TnwkLogIsInterested(key, 7));
    }
}
BENCHMARK(BM_TnwkLogIsInterested_FilteredOut);

// The HAL registers about 150 filters; each call asks for another one, as traced code does.
void BM_TnwkLogIsInterested_FilteredOut_150Filters(benchmark::State& state) {
    Filters filters(150);
    const auto& keys = filters.keys();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TnwkLogIsInterested(&keys[i], 7));
        i = (i + 1 == keys.size()) ? 0 : i + 1;
    }
}
BENCHMARK(BM_TnwkLogIsInterested_FilteredOut_150Filters);

void BM_TnwkLogIsInterested_Wanted(benchmark::State& state) {
    Filters filters(1);
    const void* key = &filters.keys()[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(TnwkLogIsInterested(key, 1));
    }
}
BENCHMARK(BM_TnwkLogIsInterested_Wanted);

void BM_TnwkLogIsInterested_FilteredOut_Threads(benchmark::State& state) {
    static Filters* filters = nullptr;
    if (state.thread_index() == 0) {
        filters = new Filters(150);
    }
    // The harness starts every thread's loop together, after thread 0's setup.
    for (auto _ : state) {
        benchmark::DoNotOptimize(TnwkLogIsInterested(
            &filters->keys()[static_cast<std::size_t>(state.thread_index())], 7));
    }
    if (state.thread_index() == 0) {
        delete filters;
        filters = nullptr;
    }
}
BENCHMARK(BM_TnwkLogIsInterested_FilteredOut_Threads)->Threads(2);

// A HAL object with the default settings (level 7, function entry, off), something reading the
// lines (an output).
class BenchObject : public CTraceObject {
  public:
    BenchObject() : CTraceObject(0, "TIM_MANAGER") {
        SetFilterName("%s", "BenchObject");
        AddSetting(TRACE_EVENT_SENT, "FILTER_EVENT_SENT", 1);
    }
};

void BM_TraceObjectIsInterested_FilteredOut(benchmark::State& state) {
    TnwkLogSetOutput("stderr");  // the lines would be read: only the filter says no
    BenchObject object;
    for (auto _ : state) {
        benchmark::DoNotOptimize(object.IsInterested(TRACE_FUNCTION_ENTER));
    }
    TnwkLogSetOutput("none");
}
// About a cycle each, this check and spdlog's: one run of each is a coin toss; the summary takes
// the median of several, shuffled among each other's runs (make bench asks for interleaving).
constexpr int kCheckRepetitions = 5;
BENCHMARK(BM_TraceObjectIsInterested_FilteredOut)->Repetitions(kCheckRepetitions);

using bench::ProcessCpuNs;

// A completion dumped at level 5 with the output to a file: what the tracing thread pays (the
// benchmark's time), and what the line costs all threads, the writer's formatting and writing
// included (cpu_ns_per_line, measured up to the flush that writes the last line).
void BM_TraceEventDump_OutputToFile(benchmark::State& state) {
    char pattern[] = "/tmp/log_bench_XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dir) + "/trace.log";
    TnwkLogSetOutput(("file:" + path).c_str());
    {
        BenchObject object;
        MTCore::Ev_cmp_PAL_PPLAY play;
        play.eventId = MTCore::ids::cmp_PAL_PPLAY;
        play.handle = 0x30008001;
        play.bytes = 4000;
        play.time = 500;
        const double cpuBefore = ProcessCpuNs();
        for (auto _ : state) {
            object.TraceEvent(__FILE__, __LINE__, TRACE_EVENT_SENT, &play);
        }
        TnwkLogFlush();
        state.counters["cpu_ns_per_line"] =
            (ProcessCpuNs() - cpuBefore) / static_cast<double>(state.iterations());
        state.counters["bytes_per_line"] =
            static_cast<double>(FileSize(path)) / static_cast<double>(state.iterations());
    }
    TnwkLogSetOutput("none");
    ::unlink(path.c_str());
    ::rmdir(dir);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceEventDump_OutputToFile);

// The reference for the line above: its bytes alone, written to a file in 256 KiB writes, as the
// writer writes them (one line's worth per iteration; CPU of the process per line).
void BM_WriteLineBytes_OutputToFile(benchmark::State& state) {
    char pattern[] = "/tmp/log_bench_XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dir) + "/bytes.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const auto lineBytes = static_cast<std::size_t>(state.range(0));
    const std::string chunk(std::size_t{256} << 10, 'x');
    std::size_t pending = 0;
    const double cpuBefore = ProcessCpuNs();
    for (auto _ : state) {
        pending += lineBytes;
        if (pending >= chunk.size()) {
            if (::write(fd, chunk.data(), chunk.size()) < 0) state.SkipWithError("write failed");
            pending -= chunk.size();
        }
    }
    state.counters["cpu_ns_per_line"] =
        (ProcessCpuNs() - cpuBefore) / static_cast<double>(state.iterations());
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir);
}
// About the size of the dump line above.
BENCHMARK(BM_WriteLineBytes_OutputToFile)->Arg(185);

void BM_SpdlogShouldLog_Disabled(benchmark::State& state) {
    auto logger =
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::info);
    for (auto _ : state) {
        benchmark::DoNotOptimize(logger->should_log(spdlog::level::debug));
    }
}
BENCHMARK(BM_SpdlogShouldLog_Disabled)->Repetitions(kCheckRepetitions);

}  // namespace

void DeclareFigures() {
    using bench::Figure;
    Figure("Filtered-out trace check of a HAL object",
           {"BM_TraceObjectIsInterested_FilteredOut", "cpu_time", "CTraceObject"},
           {"BM_SpdlogShouldLog_Disabled", "cpu_time", "spdlog"}, "<= 1.0", "ns");
    Figure("Traced dump line to a file: CPU of all threads per line (writer included)",
           {"BM_TraceEventDump_OutputToFile", "cpu_ns_per_line", "traced line"},
           {"BM_WriteLineBytes_OutputToFile", "cpu_ns_per_line", "its bytes written alone"}, "",
           "ns");
    Figure("Filtered-out check through the logging library's call",
           {"BM_TnwkLogIsInterested_FilteredOut_150Filters", "cpu_time", "TnwkLogIsInterested"},
           {"BM_SpdlogShouldLog_Disabled", "cpu_time", "spdlog"}, "", "ns");
}

TARNWICK_BENCHMARK_MAIN();
