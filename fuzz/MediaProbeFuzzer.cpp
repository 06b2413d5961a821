// The recording's duration probe: any file gives a duration (zero when it is not media), never a
// crash or a negative length.
extern "C" {
#include <libavutil/log.h>
}

#include "FuzzSupport.h"
#include "platform/core/MediaProbe.h"

namespace {
const tessaly::fuzz::InputFile inputFile("recording");
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tessaly::TimeSpan duration = tessaly::probeMediaDuration(inputFile.write(data, size));
    if (duration.count() < 0) {
        tessaly::fuzz::fail("negative duration");
    }
    return 0;
}
