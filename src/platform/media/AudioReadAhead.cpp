/*
 * Moves packets from the source to the muxer through a bounded queue filled by a reader thread.
 * The reader blocks while the queue is full; next() empties it in one swap and then serves that
 * batch without locking. End and error are reported only after the packets queued before them.
 */
#include "platform/media/AudioReadAhead.h"

#include <pthread.h>

namespace tessaly {

AudioReadAhead::AudioReadAhead(AudioSource& source, std::size_t capacity)
    : source_(source), capacity_(capacity), reader_([this] { read(); })
{
}

AudioReadAhead::~AudioReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the reader can't test the flag, miss the notification and then
        // sleep for good while the jthread's destructor joins it.
        stopping_ = true;
    }
    changed_.notify_all();
}

void AudioReadAhead::read()
{
    pthread_setname_np(pthread_self(), "audio-reader");
    try {
        for (;;) {
            av::Packet packet = av::allocPacket();
            const bool more = source_.next(packet.get());
            std::unique_lock lock(mutex_);
            if (!more) {
                ended_ = true;
                break;
            }
            // The packet is read before waiting for room, so the reader may hold one beyond
            // capacity_.
            changed_.wait(lock, [this] { return stopping_ || packets_.size() < capacity_; });
            if (stopping_) {
                return;
            }
            packets_.push_back(std::move(packet));
            // Wake the muxer only when it may be waiting; it takes everything queued at once.
            const bool wasEmpty = packets_.size() == 1;
            lock.unlock();
            if (wasEmpty) {
                changed_.notify_all();
            }
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
    }
    changed_.notify_all();
}

bool AudioReadAhead::next(AVPacket* packet)
{
    if (taken_.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !packets_.empty() || ended_ || error_; });
        if (packets_.empty()) {
            if (error_) {
                std::rethrow_exception(error_);
            }
            return false;
        }
        // One lock per batch rather than per packet: a lecture has a hundred thousand of them.
        taken_.swap(packets_);
        lock.unlock();
        changed_.notify_all();
    }
    // Overwrites the caller's packet without releasing it, so it must come in blank.
    av_packet_move_ref(packet, taken_.front().get());
    taken_.pop_front();
    return true;
}

} // namespace tessaly
