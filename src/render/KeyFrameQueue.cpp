/*
 * Worker threads claim slides in index order, decode each picture, encode it as a key frame within
 * its budget and leave the result, or the exception, in ready_, where take() collects it. Taking a
 * slide moves the window on and lets the workers claim another. One mutex guards the shared
 * counters, the idle encoders and the results. One condition variable serves quite different
 * waits, so changes are announced with notify_all: notify_one could wake a thread whose own
 * condition still fails.
 */
#include "render/KeyFrameQueue.h"

#include <algorithm>
#include <memory>

#include <pthread.h>

#include <QFile>
#include <QImageReader>

#include "platform/core/Error.h"
#include "platform/core/QtFile.h"
#include "render/picture/PngDecoding.h"

namespace tessaly {

// Workers never outnumber the items: 8 asked for with 3 items gives 3, and no items still gives
// one, which finds nothing to prepare and ends. A window of 0 becomes 1, since no slide could be
// claimed under it and take() would wait forever.
KeyFrameQueue::KeyFrameQueue(std::vector<Item> items, PictureLayout layout, KeyFrameSettings settings,
                             std::vector<std::uint8_t> parameterSets, Limits limits,
                             std::unique_ptr<KeyFrameEncoder> opened)
    : items_(std::move(items)), layout_(layout), settings_(std::move(settings)),
      parameterSets_(std::move(parameterSets)), limits_{std::clamp<int>(limits.workers, 1,
                                                                        int(std::max<std::size_t>(items_.size(), 1))),
                                                        std::max(limits.encoders, 1),
                                                        std::max<std::size_t>(limits.window, 1),
                                                        limits.decodeBytes,
                                                        std::max(limits.decodes, 1),
                                                        limits.inflation}
{
    keepRowMemoryFor(std::size_t(limits_.decodes));
    if (opened) {
        idleEncoders_.push_back(std::move(opened));
        // Counted like one a worker opens, so it takes one place of limits_.encoders.
        encodersOpened_ = 1;
    }
    workers_.reserve(std::size_t(limits_.workers));
    for (int i = 0; i < limits_.workers; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

KeyFrameQueue::~KeyFrameQueue()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker that has just checked its condition cannot go to sleep
        // and miss the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    // Destroying the jthreads joins them. A slide being decoded or encoded is finished first;
    // after the join the idle encoders can be touched without the lock.
    workers_.clear();
    idleEncoders_.clear();
    // What the workers kept for their next pictures is not kept by a window that goes on running.
    releaseKeptRowMemory();
    releaseKeptPictureMemory();
}

void KeyFrameQueue::work()
{
    pthread_setname_np(pthread_self(), "slide-encoder"); // for profilers and top

    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            // With a window of 2 and nothing taken, slides 0 and 1 are claimed and slide 2 waits
            // until take(0) sets nextToTake_ to 1.
            changed_.wait(lock, [this] {
                return stopping_ || nextToPrepare_ >= items_.size() || nextToPrepare_ < nextToTake_ + limits_.window;
            });
            if (stopping_ || nextToPrepare_ >= items_.size()) {
                return;
            }
            index = nextToPrepare_++;
        }
        Result result;
        try {
            result.slide = prepare(index);
        } catch (...) {
            // Kept under the slide's index, so the error surfaces in take() at that slide's turn
            // while this worker goes on with the next.
            result.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            ready_.emplace(index, std::move(result));
        }
        changed_.notify_all();
    }
}

std::unique_ptr<KeyFrameEncoder> KeyFrameQueue::borrowEncoder(std::size_t index)
{
    {
        std::unique_lock lock(mutex_);
        waitingForEncoder_.insert(index);
        // The set is ordered, so its first element is the earliest slide waiting. If slides 4 and
        // 5 wait and one encoder comes back, 5 may wake first but sleeps again.
        changed_.wait(lock, [&] {
            return stopping_ || (*waitingForEncoder_.begin() == index &&
                                 (!idleEncoders_.empty() || encodersOpened_ < limits_.encoders));
        });
        waitingForEncoder_.erase(index);
        if (stopping_) {
            throw OperationCanceledError(std::string("the slides' workers were stopped"));
        }
        if (!idleEncoders_.empty()) {
            std::unique_ptr<KeyFrameEncoder> encoder = std::move(idleEncoders_.back());
            idleEncoders_.pop_back();
            lock.unlock();
            changed_.notify_all(); // the next slide waiting may find another one
            return encoder;
        }
        // Counted before the lock is dropped, so other workers cannot exceed the limit while this
        // encoder is still being opened.
        ++encodersOpened_;
    }
    changed_.notify_all();
    // Opened here, not under the lock: 3-4 ms at 720p.
    try {
        auto encoder = std::make_unique<KeyFrameEncoder>(settings_);
        if (encoder->parameterSets() != parameterSets_) {
            throw MediaError(std::string("two x264 encoders with the same settings wrote different parameter sets"));
        }
        return encoder;
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // Gives the place back; otherwise, with a limit of one, the slides still waiting would
            // never get an encoder.
            --encodersOpened_;
        }
        changed_.notify_all();
        throw;
    }
}

void KeyFrameQueue::returnEncoder(std::unique_ptr<KeyFrameEncoder> encoder)
{
    {
        std::lock_guard lock(mutex_);
        // encodersOpened_ stays as it is, since it counts idle and lent encoders alike.
        idleEncoders_.push_back(std::move(encoder));
    }
    changed_.notify_all();
}

KeyFrameQueue::EncoderLease::EncoderLease(KeyFrameQueue& queue, std::size_t index)
    : queue_(queue), encoder_(queue.borrowEncoder(index))
{
}

KeyFrameQueue::EncoderLease::~EncoderLease()
{
    queue_.returnEncoder(std::move(encoder_));
}

std::int64_t KeyFrameQueue::decodingBytes(const std::filesystem::path& file, const PictureLayout& layout,
                                          RowInflation inflation)
{
    QFile device;
    // A file that cannot be opened has no stated size; decoding it says why.
    openForReading(device, file);
    // The header's last byte says whether the rows are interlaced: those are decoded whole.
    constexpr qint64 kInterlaceAt = 28;
    // Peeking leaves the read position at the start for QImageReader. In a PNG, 8 signature bytes,
    // 8 of chunk length and type and 12 of other IHDR fields come before the interlace byte.
    const QByteArray header = device.peek(kInterlaceAt + 1);
    QImageReader reader(&device);
    const QSize size = reader.size();
    const QSize counted = size.isValid() && !size.isEmpty() ? size : layout.frame;
    if (inflation == RowInflation::InBands && reader.format() == "png" && header.size() > kInterlaceAt &&
        header[kInterlaceAt] == 0 && (counted == layout.content || counted == layout.frame)) {
        return kBandDecodingBytes;
    }
    // An 8-bit indexed picture counts as 4 bytes a pixel, one of 64 bits as 8.
    const int bytesPerPixel = std::max(4, int(QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel() / 8));
    // A PNG's compressed data is joined into one piece for libdeflate: at most the file's size.
    const std::int64_t joined = reader.format() == "png" ? device.size() : 0;
    return std::int64_t{counted.width()} * counted.height() * bytesPerPixel + joined;
}

av::Frame KeyFrameQueue::decode(const Item& item)
{
    const DecodeSlot slot(*this, decodingBytes(item.file, layout_, limits_.inflation));
    return loadPicture(item.file, layout_, limits_.inflation);
}

PreparedSlide KeyFrameQueue::prepare(std::size_t index)
{
    const Item& item = items_[index];
    const av::Frame picture = decode(item);
    // Asked for only once decode() has given up its slot, so no thread holds a slot while it waits
    // for an encoder, or the reverse.
    EncoderLease lease(*this, index);
    KeyFrameEncoder& encoder = lease.encoder();
    PreparedSlide slide;
    slide.keyFrame = encoder.encodeKeyFrame(*picture);
    slide.tried = {encoder.firstQp(), std::int64_t(slide.keyFrame.size())};
    if (slide.tried.bytes > item.budgetBytes) {
        slide.keyFrame = encoder.refitKeyFrame(*picture, slide.tried, item.budgetBytes);
    }
    return slide;
}

std::vector<std::uint8_t> KeyFrameQueue::refit(std::size_t index, KeyFrameTry& tried, std::int64_t budgetBytes)
{
    // Runs on the caller's thread and competes with the workers for a slot. Its index is lower
    // than those still being prepared, so it comes first for an encoder.
    const av::Frame picture = decode(items_.at(index));
    EncoderLease lease(*this, index);
    return lease.encoder().refitKeyFrame(*picture, tried, budgetBytes);
}

KeyFrameQueue::DecodeSlot::DecodeSlot(KeyFrameQueue& queue, std::int64_t bytes) : queue_(queue), bytes_(bytes)
{
    queue_.admitDecode(bytes_);
}

KeyFrameQueue::DecodeSlot::~DecodeSlot()
{
    queue_.endDecode(bytes_);
}

void KeyFrameQueue::admitDecode(std::int64_t bytes)
{
    std::unique_lock lock(mutex_);
    // With 16 million bytes allowed, two pictures of 8 million decode together and a third waits.
    // One of 20 million would never fit, so it is let in when nothing else is being decoded.
    changed_.wait(lock, [&] { return decoding_ == 0 || decodingBytes_ + bytes <= limits_.decodeBytes; });
    ++decoding_;
    decodingBytes_ += bytes;
}

void KeyFrameQueue::endDecode(std::int64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        --decoding_;
        decodingBytes_ -= bytes;
    }
    changed_.notify_all();
}

PreparedSlide KeyFrameQueue::take(std::size_t index)
{
    Result result;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.count(index) != 0; });
        auto found = ready_.find(index);
        result = std::move(found->second);
        // Each slide can be taken once; a second take() of the same index would wait without end.
        ready_.erase(found);
        nextToTake_ = index + 1;
    }
    changed_.notify_all();
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    // A member of a local is not moved implicitly; without std::move the key frame would be
    // copied.
    return std::move(result.slide);
}

} // namespace tessaly
