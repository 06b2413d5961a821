/*
 * Counts the CPUs in the calling thread's affinity mask.
 */
#include "platform/core/UsableCores.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace tessaly {

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    // hardware_concurrency gives 0 when the count is unknown.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace tessaly
