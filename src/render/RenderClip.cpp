/*
 * Builds clips from files by reading their headers. A media file yields a list of its sound
 * tracks, the played one first, and its opened input is then offered for the render to reuse. An
 * image yields its pixel size and the time it is shown.
 */
#include "render/RenderClip.h"

#include "platform/av/LibAv.h"
#include "platform/av/MediaFile.h"
#include "platform/av/SoundPlacement.h"
#include "platform/core/Error.h"
#include "render/picture/SlidePicture.h"

namespace tessaly {

RenderClip RenderClip::createFromFile(const LocalFile& file)
{
    av::Input input = av::openInput(file.path().string());
    RenderClip clip(file);
    // The track a player plays first, then the others in the file's order.
    std::vector<int> order;
    const int played = chooseSoundStream(input.get());
    if (played >= 0) {
        order.push_back(played);
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        // The played stream is already at the front and must not be listed twice.
        if (int(i) != played && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            order.push_back(int(i));
        }
    }
    for (const int i : order) {
        const AVCodecParameters* codec = input->streams[i]->codecpar;
        SoundSettings properties;
        const std::int64_t bitrate = codec->bit_rate > 0 ? codec->bit_rate : 0;
        // Capped before narrowing: 5,000,000,000 becomes 4,294,967,295 rather than wrapping round
        // to 705,032,704.
        properties.Bitrate = static_cast<std::uint32_t>(std::min<std::int64_t>(bitrate, UINT32_MAX));
        clip.audioTracks_.emplace_back(file, i, properties);
    }
    // Only the streams' parameters were read: the render that lists these tracks opens the file next.
    offerForReopening(std::move(input));
    return clip;
}

RenderClip RenderClip::createFromImageFile(const LocalFile& file, TimeSpan duration)
{
    // Checked before the file is read; zero is accepted.
    if (duration < TimeSpan{0}) {
        throw InvalidArgumentError(QStringLiteral("a still clip of %1 cannot last a negative time").arg(file.Path()));
    }
    RenderClip clip(file);
    clip.imageSize_ = readPictureSize(file.path());
    clip.duration_ = duration;
    return clip;
}

} // namespace tessaly
