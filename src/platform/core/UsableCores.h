#pragma once

namespace tessaly {

// The cores this process may run on (taskset, cgroups' cpusets), not the machine's: at least 1.
int usableCores();

} // namespace tessaly
