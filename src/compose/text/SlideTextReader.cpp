#include "compose/text/SlideTextReader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/core/Error.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/UsableCores.h"
#include "render/picture/SlidePicture.h"

namespace tessaly {

namespace {

// What reading takes, measured with three to eight engines on lectures of 720p and 1080p slides, of a
// title and four lines and of a title and sixteen (bench/ocr): the program's own memory while it
// reads, about 80 MiB, and each engine's, about 10 MiB a language loaded and, on slides full of text,
// 10 bytes a pixel of the page at its peak. As many engines as keep that within 180 MiB, some 10 %
// below the 200 MB that reading may take: five for English at 720p (full slides peaked at 169 MiB,
// where six reached 190), three at 1080p (154; four reached 190), three for English and German at 720p.
// Lighter slides leave room for more, which the peak measured while they are read shows.
// (The render comes after, when the engines are gone.)
constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kReadingBytes = 180 * kMiB;
constexpr std::int64_t kProgramBytes = 80 * kMiB;
constexpr std::int64_t kEngineLanguageBytes = 10 * kMiB;
constexpr std::int64_t kEngineBytesPerPixel = 10;
// A page as large as any is read at, for a first picture whose size cannot be read.
constexpr std::int64_t kLargestPagePixels = std::int64_t{1920} * 1080;

int languageCountOf(const QString& languages)
{
    return int(languages.count(QLatin1Char('+'))) + 1;
}

std::int64_t engineBytesFor(int languageCount, std::int64_t pagePixels)
{
    return languageCount * kEngineLanguageBytes + pagePixels * kEngineBytesPerPixel;
}

int enginesFitting(std::int64_t engineBytes)
{
    return int(std::max<std::int64_t>(1, (kReadingBytes - kProgramBytes) / engineBytes));
}

std::int64_t pagePixelsOf(const std::filesystem::path& picture)
{
    try {
        const QSize page = OcrEngine::pageSize(readPictureSize(picture));
        return std::int64_t{page.width()} * page.height();
    } catch (const std::exception&) {
        return kLargestPagePixels; // the reading reports the picture
    }
}

} // namespace

SlideTextReader::SlideTextReader(QString languages, int workers)
    : languages_(std::move(languages)), mostWorkers_(std::max(1, workers)), workers_(mostWorkers_)
{
}

SlideTextReader::~SlideTextReader()
{
    std::vector<std::jthread> threads;
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        cancelled_ = true;
        queue_.clear();
        threads.swap(threads_); // no engine is added once closing
    }
    wake_.notify_all();
    threads.clear(); // joined: the engines are gone
    OcrEngine::releaseSharedData();
    releaseKeptPictureMemory();
    releaseFreedMemory();
}

int SlideTextReader::workersFor(const QString& languages)
{
    return std::clamp(std::min(usableCores(), enginesFitting(engineBytesFor(languageCountOf(languages), 0))), 1,
                      kMostEngines);
}

void SlideTextReader::read(const std::filesystem::path& picture)
{
    {
        const std::lock_guard lock(mutex_);
        if (closing_ || !order_.emplace(picture, texts_.size()).second) {
            return;
        }
        if (texts_.empty()) {
            // A lecture's slides are of one size: the first one's says how many engines fit.
            engineBytes_ = engineBytesFor(languageCountOf(languages_), pagePixelsOf(picture));
            workers_ = std::min(workers_, enginesFitting(engineBytes_));
        }
        texts_.emplace_back();
        failures_.emplace_back();
        queue_.push_back(picture);
        // Workers start as there is work for them, so a run whose slides are few starts few engines.
        if (threads_.size() < std::size_t(workers_) && threads_.size() < texts_.size() - done_) {
            threads_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
}

void SlideTextReader::work()
{
    std::optional<OcrEngine> engine;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        const std::filesystem::path picture = queue_.front();
        queue_.pop_front();
        const std::size_t index = order_.at(picture);
        lock.unlock();
        std::optional<SlideText> text;
        std::exception_ptr failure;
        try {
            if (!engine) {
                engine.emplace(languages_);
            }
            text = engine->read(picture, cancelled_);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (text) {
            texts_[index] = std::move(*text);
        }
        failures_[index] = failure;
        ++done_;
        if (mayStartAnotherEngine()) {
            doneWhenLastStarted_ = done_;
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to be had: the engines there are read on, as they would have without it.
            }
        }
        wake_.notify_all();
    }
}

// The engines' count is planned for slides full of text. Where the slides read so far took less, the
// process's peak so far says whether one more engine fits: once every engine has read two slides
// since the last one was added (so that the peak holds it), while a round of slides is left for it.
bool SlideTextReader::mayStartAnotherEngine() const
{
    const std::size_t engines = threads_.size();
    if (closing_ || engines >= std::size_t(mostWorkers_) || queue_.size() <= engines ||
        done_ < doneWhenLastStarted_ + 2 * engines) {
        return false;
    }
    const std::optional<std::int64_t> peak = peakResidentBytes();
    return peak && *peak + engineBytes_ <= kReadingBytes;
}

void SlideTextReader::finish(const SlideList& slides, std::stop_token stop, const Progress& progress)
{
    for (const auto& slide : slides) {
        if (slide && slide->File) {
            read(slide->File->path());
        }
    }
    const std::stop_callback stopping(stop, [this] {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            cancelled_ = true;
            queue_.clear();
        }
        wake_.notify_all();
    });
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> told; // the count progress was last given
    const auto untold = [&] { return progress && !closing_ && told != done_; };
    for (;;) {
        if (untold()) {
            told = done_;
            const std::size_t total = texts_.size();
            lock.unlock();
            progress(*told, total);
            lock.lock();
        } else if (done_ == texts_.size() || closing_) {
            break;
        } else {
            wake_.wait(lock, [&] { return done_ == texts_.size() || closing_ || untold(); });
        }
    }
    closing_ = true;
    lock.unlock();
    wake_.notify_all();
    if (stop.stop_requested()) {
        throw OperationCanceledError(std::string("reading the slides' text was stopped"));
    }
    for (const std::exception_ptr& failure : failures_) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    for (const auto& slide : slides) {
        if (slide && slide->File) {
            const SlideText& text = texts_[order_.at(slide->File->path())];
            slide->Title = text.title;
            slide->Text = text.text;
        }
    }
}

} // namespace tessaly
