#include "compose/text/SlideTextReader.h"

#include <algorithm>
#include <optional>

#include "platform/core/Error.h"
#include "platform/core/UsableCores.h"

namespace tessaly {

namespace {

// An engine holds about 35 MB a language; the run's other memory is what the render needs later,
// when the engines are gone. This many keeps reading within some 150 MB.
constexpr int kEngineLanguageBudget = 4;

} // namespace

SlideTextReader::SlideTextReader(QString languages, int workers)
    : languages_(std::move(languages)), workers_(std::max(1, workers))
{
}

SlideTextReader::~SlideTextReader()
{
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    wake_.notify_all();
}

int SlideTextReader::workersFor(const QString& languages)
{
    const int languageCount = int(languages.count(QLatin1Char('+'))) + 1;
    return std::clamp(std::min(usableCores(), kEngineLanguageBudget / languageCount), 1, kEngineLanguageBudget);
}

void SlideTextReader::read(const std::filesystem::path& picture)
{
    {
        const std::lock_guard lock(mutex_);
        if (closing_ || !order_.emplace(picture, texts_.size()).second) {
            return;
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
            text = engine->read(picture);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (text) {
            texts_[index] = std::move(*text);
        }
        failures_[index] = failure;
        ++done_;
        wake_.notify_all();
    }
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
