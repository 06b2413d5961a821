#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <QString>

#include "compose/text/OcrEngine.h"
#include "platform/core/ProcessMemory.h"
#include "slides/Slide.h"

namespace tessaly {

// How the slides' text is read, as the window and the command line choose it.
struct SlideTextOptions {
    bool enabled = true;
    QString languages; // Tesseract's form, "eng+deu"; empty: defaultOcrLanguages of the installed ones
};

// Reads slides' text on worker threads as their pictures arrive, so that a download hides the cost.
// Thread-safe. Each worker holds an engine of its own (its language data loaded once), so the workers
// are few enough to keep the memory bounded.
class SlideTextReader {
public:
    // languages: checked, in Tesseract's form. workers: at least one.
    SlideTextReader(QString languages, int workers);
    // Stops the workers after the slide each is reading, and hands what their engines and pictures held
    // back to the system, for the render that follows.
    ~SlideTextReader();
    SlideTextReader(const SlideTextReader&) = delete;
    SlideTextReader& operator=(const SlideTextReader&) = delete;

    // Queues a picture to read; one already queued is read once.
    void read(const std::filesystem::path& picture);

    // How many of the slides queued have been read, of how many: on the thread that called finish.
    using Progress = std::function<void(std::size_t read, std::size_t total)>;

    // Reads what of `slides` was not queued, waits for every read and writes each slide's Title and
    // Text, telling `progress` as reads end (and once at the start). Blocks: run it off the UI thread.
    // Fails with the first failing read in the order they were queued, or with OperationCanceledError
    // when `stop` is requested first.
    void finish(const SlideList& slides, std::stop_token stop = {}, const Progress& progress = {});

    // How many engines a run may use: one a core, as many as the memory they take allows for the
    // smallest pages (the first slide's size may lower it).
    static int workersFor(const QString& languages);

private:
    void work();
    bool mayStartAnotherEngine() const; // under mutex_

    static constexpr int kMostEngines = 8;

    const QString languages_;
    const int mostWorkers_; // what the cores allow
    int workers_; // lowered to what fits the first slide's pages when it is queued
    std::int64_t engineBytes_ = 0; // an engine's memory at its peak, for the first slide's pages
    std::size_t doneWhenLastStarted_ = 0; // reads ended when the last engine that was added started
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::filesystem::path> queue_;
    std::map<std::filesystem::path, std::size_t> order_; // every picture queued, by when
    std::vector<SlideText> texts_;
    std::vector<std::exception_ptr> failures_;
    std::size_t done_ = 0;
    bool closing_ = false;
    std::atomic<bool> cancelled_{false}; // the slides being read are no longer wanted
    const TightArenaEnds tightArenaEnds_; // while the engines' threads free what they held
    std::vector<std::jthread> threads_; // last: they go first, while what they use is still there
};

} // namespace tessaly
