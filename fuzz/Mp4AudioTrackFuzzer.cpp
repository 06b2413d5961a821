// The MP4 sound reader on any file: a track, nullptr or a MediaError, never a crash, a hang, or a
// sample that lies outside the file or beyond what the tables count.
#include "FuzzSupport.h"
#include "platform/core/Error.h"
#include "platform/media/Mp4AudioTrack.h"

namespace {
const tessaly::fuzz::InputFile inputFile("recording.m4a");

void readTrack(const std::filesystem::path& path, int streamIndex, std::size_t fileSize)
{
    const std::unique_ptr<tessaly::mp4::Mp4AudioTrack> track = tessaly::mp4::Mp4AudioTrack::open(path, streamIndex);
    if (!track) {
        return;
    }
    const tessaly::mp4::AudioTrackInfo& info = track->info();
    if (info.timescale == 0 || info.fileSize != fileSize || info.decoderSpecificInfo.empty()) {
        tessaly::fuzz::fail("a track without timescale, file size or decoder configuration");
    }
    tessaly::mp4::AudioSample sample;
    std::uint64_t count = 0;
    while (track->next(sample)) {
        if (++count > info.sampleCount) {
            tessaly::fuzz::fail("more samples than the size table counts");
        }
        if (sample.size == 0 || sample.duration == 0 || sample.offset > fileSize || sample.size > fileSize - sample.offset) {
            tessaly::fuzz::fail("a sample that is empty, timeless or outside the file");
        }
    }
    if (count != info.sampleCount) {
        tessaly::fuzz::fail("fewer samples than the size table counts");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& path = inputFile.write(data, size);
    // The first two tracks: the sound alone, or beside a picture track.
    for (int streamIndex = 0; streamIndex < 2; ++streamIndex) {
        try {
            readTrack(path, streamIndex, size);
        } catch (const tessaly::MediaError&) {
            // a damaged file, told as such
        }
    }
    return 0;
}
