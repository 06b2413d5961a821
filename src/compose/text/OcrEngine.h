#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include <QSize>
#include <QString>

namespace tesseract {
class TessBaseAPI;
} // namespace tesseract

namespace tessaly {

struct SlideText {
    QString title; // the heading, one line; empty when the slide has none that can be read
    QString text; // every line read, in reading order
};

// One Tesseract engine with its language data loaded (some 10 MB a language, and 10 bytes a pixel of
// the page while it reads). Not thread-safe: one thread uses it at a time.
class OcrEngine {
public:
    // languages in Tesseract's form, "eng+deu"; MediaError when one cannot be loaded.
    explicit OcrEngine(const QString& languages);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // The size a picture of `size` is read at: its own, or scaled down to 1920 pixels on its longer side.
    static QSize pageSize(QSize size);

    // Frees what engines share and Tesseract keeps for the process after the last of them has ended
    // (the word lists, 4 MB for English). Those of engines still open stay.
    static void releaseSharedData();

    // Decodes the slide's picture (any format the renderer takes) and reads it. MediaError for a
    // picture that cannot be decoded or read. Once `cancelled` is set the engine stops after the word it
    // is reading, and what it returns is partial.
    SlideText read(const std::filesystem::path& picture, const std::atomic<bool>& cancelled);

private:
    struct Deleter {
        void operator()(tesseract::TessBaseAPI* api) const;
    };
    std::unique_ptr<tesseract::TessBaseAPI, Deleter> api_;
};

} // namespace tessaly
