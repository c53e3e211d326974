// CPU time of the whole process, for benchmarks that count what every thread spent (a writer or
// pump thread's work as well as the measuring loop's).
#ifndef TARNWICK_BENCH_PROCESSCPU_H
#define TARNWICK_BENCH_PROCESSCPU_H

#include <sys/resource.h>

namespace bench {

// CPU time of every thread of the process so far, user and system, in nanoseconds.
inline double ProcessCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

}  // namespace bench

#endif
