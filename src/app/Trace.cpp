/*
 * Prints activation steps to stderr when an environment variable, read once at the first call,
 * enables it.
 */
#include "app/Trace.h"

#include <cstdio>

namespace tessaly {

void traceActivation(const QString& line)
{
    static const bool enabled = qEnvironmentVariableIntValue("TESSALY_TRACE_ACTIVATIONS") == 1;
    if (enabled) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
    }
}

} // namespace tessaly
