// The recording's probe, and with it our reading of libavformat's index entries and packet times
// (which track, where the sound starts, how long it plays): any file gives a duration (zero when it is
// not media or is damaged), never a crash or a negative length.
extern "C" {
#include <libavutil/log.h>
}

#include "FuzzSupport.h"
#include "platform/av/MediaProbe.h"

namespace {
const tessaly::fuzz::InputFile inputFile("recording");
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tessaly::ProbedMedia media = tessaly::probeMedia(inputFile.write(data, size));
    if (media.duration.count() < 0) {
        tessaly::fuzz::fail("negative duration");
    }
    if (!media.damage.empty() && media.duration.count() != 0) {
        tessaly::fuzz::fail("a damaged recording with a length");
    }
    return 0;
}
