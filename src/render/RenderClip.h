#pragma once

#include <cstdint>
#include <vector>

#include <QSize>
#include <QString>

#include "platform/core/TimeSpan.h"
#include "platform/storage/Storage.h"

namespace tessaly {

struct SoundSettings {
    // Bits per second; 0 when neither the stream nor its container states it.
    std::uint32_t Bitrate = 0;
};

// One audio stream of a media file.
class RecordingSound {
public:
    RecordingSound(LocalFile file, int streamIndex, SoundSettings properties)
        : file_(std::move(file)), streamIndex_(streamIndex), properties_(std::move(properties))
    {
    }

    SoundSettings soundSettings() const { return properties_; }
    const LocalFile& file() const { return file_; }
    int streamIndex() const { return streamIndex_; }

private:
    LocalFile file_;
    int streamIndex_;
    SoundSettings properties_;
};

// A piece of a composition: a still image shown for a set time, or a media file whose audio tracks can
// become background audio. Creating a clip reads the file's header, so a file that is not what it
// should be fails here, naming the file, before any rendering starts.
class RenderClip {
public:
    // Both block: the composer creates its clips on a worker.
    static RenderClip createFromFile(const LocalFile& file);
    static RenderClip createFromImageFile(const LocalFile& file, TimeSpan duration);

    const LocalFile& file() const { return file_; }
    // The shown time of an image clip. A media clip's length is the probe's (probeMedia), which
    // measures where its sound ends; the clip does not repeat it.
    TimeSpan duration() const { return duration_; }
    // Pixel size of an image clip; empty for a media clip.
    QSize imageSize() const { return imageSize_; }
    // The file's sound tracks: first the one a player plays (the first marked default, else the
    // first), then the others in the file's order.
    const std::vector<RecordingSound>& soundTracks() const { return audioTracks_; }

private:
    explicit RenderClip(LocalFile file) : file_(std::move(file)) {}

    LocalFile file_;
    TimeSpan duration_{0};
    QSize imageSize_;
    std::vector<RecordingSound> audioTracks_;
};

// Audio played under the whole composition from its start, untrimmed.
class SoundTrack {
public:
    static SoundTrack fromRecordingSound(const RecordingSound& track) { return SoundTrack(track); }
    const RecordingSound& source() const { return source_; }

private:
    explicit SoundTrack(RecordingSound source) : source_(std::move(source)) {}
    RecordingSound source_;
};

} // namespace tessaly
