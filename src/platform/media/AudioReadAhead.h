#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/media/AudioSource.h"
#include "platform/media/LibAv.h"

namespace tessaly {

// Reads (and, for non-AAC recordings, encodes) the audio on a thread of its own, a bounded number of
// packets ahead of the muxer: a lecture's audio is a hundred thousand packets or more, and the muxer
// thread should only write them.
class AudioReadAhead {
public:
    AudioReadAhead(AudioSource& source, std::size_t capacity);
    ~AudioReadAhead();
    AudioReadAhead(const AudioReadAhead&) = delete;
    AudioReadAhead& operator=(const AudioReadAhead&) = delete;

    // Like AudioSource::next: the next packet, or false at the end; rethrows the reader's error.
    bool next(AVPacket* packet);

private:
    void read();

    AudioSource& source_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<av::Packet> packets_;
    std::deque<av::Packet> taken_; // the muxer's batch, touched by the muxer only
    bool ended_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::jthread reader_; // last: joined before the rest goes
};

} // namespace tessaly
