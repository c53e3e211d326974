// The figures a benchmark program contributes to the summary table of `make bench`.
//
// A figure names one value of one benchmark, the reference it is read against (a value of another
// benchmark of the same program, measured in the same run, or a fixed amount), and the goal for
// their ratio. The program hands its figures to the report as context entries; the summary
// (scripts/bench-summary) reads them from the programs' JSON reports, computes the ratios and
// prints one table.
//
// Values: "real_time" or "cpu_time" (time per iteration, in nanoseconds; the CPU time of a
// single-threaded loop does not count the time the machine gave to others), "items_per_second",
// or the name of a counter the benchmark sets. A benchmark is named without its arguments ("BM_RoundTrip").
#ifndef TARNWICK_BENCH_FIGURES_H
#define TARNWICK_BENCH_FIGURES_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench {

struct Value {
    std::string benchmark;  // empty: a fixed amount
    std::string value;      // "real_time", "items_per_second", a counter; or the amount
    std::string label;      // how the table names it
};

inline std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// goal: "<= 1.1" or ">= 0.8" (the ratio figure / reference); unit: how the values read.
inline void Figure(const std::string& title, const Value& figure, const Value& reference,
                   const std::string& goal, const std::string& unit) {
    static int count = 0;
    auto value = [](const Value& v) {
        return "{\"benchmark\": " + Quoted(v.benchmark) + ", \"value\": " + Quoted(v.value) +
               ", \"label\": " + Quoted(v.label) + "}";
    };
    char key[32];
    std::snprintf(key, sizeof key, "figure.%02d", ++count);
    benchmark::AddCustomContext(
        key, "{\"title\": " + Quoted(title) + ", \"figure\": " + value(figure) +
                 ", \"reference\": " + value(reference) + ", \"goal\": " + Quoted(goal) +
                 ", \"unit\": " + Quoted(unit) + "}");
}

}  // namespace bench

// main() of a benchmark program whose figures DeclareFigures() declares.
void DeclareFigures();

#define TARNWICK_BENCHMARK_MAIN()                                         \
    int main(int argc, char** argv) {                                     \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        DeclareFigures();                                                 \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }

#endif
