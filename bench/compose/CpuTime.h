#pragma once

#include <algorithm>
#include <ctime>

// CPU time of this thread, so that other work on the machine does not count against a stage.
inline double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The least CPU time of `repeats` runs of `work`: the run least disturbed by caches and the scheduler.
template <class Work>
double fastest(int repeats, Work&& work)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double start = cpuMilliseconds();
        work();
        best = std::min(best, cpuMilliseconds() - start);
    }
    return best;
}
