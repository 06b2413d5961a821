#include "compose/text/OcrEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "compose/text/SlideTitle.h"
#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/ProcessMemory.h"
#include "render/picture/SlidePicture.h"

namespace tessaly {

namespace {

// Text on a slide bigger than this is read from a picture scaled down to it: the engine brings every
// line to one height anyway, and finding the lines costs by the pixel.
constexpr int kMaxReadSide = 1920;

// A Tesseract built with OpenMP (Debian's is) would put a team of ten threads under each of ours,
// which then spin against each other and the encoder: a slide takes seconds, not a tenth of one. No
// nested team is started once the thread's limit of active levels is 0; the limit is kept per
// thread, so each thread that reads sets it. The function is looked up in the process rather than
// linked, as OpenMP is Tesseract's choice: a build without it has nothing to turn off.
void keepToThisThread()
{
    using SetLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels != nullptr) {
        setMaxActiveLevels(0);
    }
}

// What lies behind a slide's text. Where all of it is light, or all of it dark, every line has one
// polarity, and the engine need not read each doubtful line inverted as well (a sixth of its time);
// where there are both (a title bar, a dark box, a photo) it must.
enum class Backdrop { Light, Dark, Mixed };

Backdrop backdropOf(const std::uint8_t* plane, std::ptrdiff_t stride, QSize size)
{
    // In blocks a few letters wide: one that is mostly light or mostly dark shows its background; one
    // between is text, and tells nothing.
    constexpr int kBlock = 40;
    constexpr std::uint8_t kMiddle = 126; // of limited-range luma, 16 to 235
    bool light = false;
    bool dark = false;
    for (int top = 0; top + kBlock <= size.height(); top += kBlock) {
        for (int left = 0; left + kBlock <= size.width(); left += kBlock) {
            int lightPixels = 0;
            for (int y = top; y < top + kBlock; ++y) {
                const std::uint8_t* row = plane + std::ptrdiff_t(y) * stride;
                for (int x = left; x < left + kBlock; ++x) {
                    lightPixels += row[x] > kMiddle ? 1 : 0;
                }
            }
            light = light || lightPixels > kBlock * kBlock * 7 / 10;
            dark = dark || lightPixels < kBlock * kBlock * 3 / 10;
        }
    }
    return light && dark ? Backdrop::Mixed : dark ? Backdrop::Dark : Backdrop::Light;
}

void invert(std::uint8_t* plane, std::ptrdiff_t stride, QSize size)
{
    for (int y = 0; y < size.height(); ++y) {
        std::uint8_t* row = plane + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < size.width(); ++x) {
            row[x] = std::uint8_t(255 - row[x]);
        }
    }
}

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

QString lineText(tesseract::ResultIterator& line)
{
    const std::unique_ptr<char, TextDeleter> text(line.GetUTF8Text(tesseract::RIL_TEXTLINE));
    return text ? QString::fromUtf8(text.get()).simplified() : QString();
}

std::vector<TextLine> readLines(tesseract::TessBaseAPI& api)
{
    std::vector<TextLine> lines;
    const std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
    if (!line) {
        return lines;
    }
    do {
        if (line->Empty(tesseract::RIL_TEXTLINE)) {
            continue;
        }
        TextLine read;
        read.text = lineText(*line);
        if (read.text.isEmpty()) {
            continue;
        }
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
        read.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        float rowHeight = 0;
        float descenders = 0;
        float ascenders = 0;
        line->RowAttributes(&rowHeight, &descenders, &ascenders);
        // The x-height plus the ascenders: one figure for the type's size, whatever letters a line holds.
        read.size = int(std::lround(rowHeight + ascenders));
        if (read.size <= 0) {
            read.size = read.box.height();
        }
        read.confidence = line->Confidence(tesseract::RIL_TEXTLINE);
        lines.push_back(std::move(read));
    } while (line->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

} // namespace

void OcrEngine::Deleter::operator()(tesseract::TessBaseAPI* api) const
{
    api->End();
    delete api;
}

OcrEngine::OcrEngine(const QString& languages) : api_(new tesseract::TessBaseAPI)
{
    keepToThisThread();
    // Its notes ("Estimating resolution as ...") are not the user's business.
    api_->SetVariable("debug_file", "/dev/null");
    if (api_->Init(nullptr, languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw MediaError(QStringLiteral("Tesseract cannot load the language data for \"%1\"").arg(languages));
    }
    // Slides hold headings, lists and text boxes anywhere: let it find the blocks.
    api_->SetPageSegMode(tesseract::PSM_AUTO);
}

OcrEngine::~OcrEngine() = default;

void OcrEngine::releaseSharedData()
{
    tesseract::TessBaseAPI::ClearPersistentCache();
}

QSize OcrEngine::pageSize(QSize size)
{
    const double scale = std::min(1.0, double(kMaxReadSide) / std::max({size.width(), size.height(), 1}));
    return {std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale)))};
}

SlideText OcrEngine::read(const std::filesystem::path& picture, const std::atomic<bool>& cancelled)
{
    keepToThisThread();
    // The luma plane of the renderer's own frame: no second decoder, and every format it takes. A
    // picture that does not decode has no text to read, and is no failure of reading: the render
    // decodes it too, and reports it as the slide it cannot show.
    auto decoded = [&picture]() -> std::optional<std::pair<av::Frame, QSize>> {
        try {
            const PictureLayout layout = PictureLayout::forFirstPicture(pageSize(readPictureSize(picture)));
            // In bands: the engines beside each other are what the reading's memory goes to, and the
            // inflate's extra millisecond is nothing beside the reading.
            return std::pair(loadPicture(picture, layout, RowInflation::InBands), layout.content);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    if (!decoded) {
        return {};
    }
    const QSize page = decoded->second;
    std::uint8_t* const luma = decoded->first->data[0];
    const std::ptrdiff_t stride = decoded->first->linesize[0];
    const Backdrop backdrop = backdropOf(luma, stride, page);
    if (backdrop == Backdrop::Dark) {
        invert(luma, stride, page); // light text on a dark theme, read as dark on light
    }
    api_->SetVariable("tessedit_do_invert", backdrop == Backdrop::Mixed ? "1" : "0");
    api_->SetImage(luma, page.width(), page.height(), 1, int(stride));
    // The engine reads its own copy: the picture goes back to the pool for the next engine's decode.
    decoded.reset();
    // The type's size in pixels tells Tesseract what it needs; a slide has no printed resolution.
    api_->SetSourceResolution(96);
    // Asked after each word: a stopped run need not wait for the slides being read, a second or more
    // each on slides full of text.
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void* flag, int) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
    monitor.cancel_this = const_cast<std::atomic<bool>*>(&cancelled);
    if (api_->Recognize(&monitor) != 0 && !cancelled) {
        api_->Clear();
        throw MediaError(QStringLiteral("Tesseract could not read the text of %1").arg(pathText(picture)));
    }
    const std::vector<TextLine> lines = readLines(*api_);
    api_->Clear();
    // The page's working memory goes back to the system between slides: with an arena per worker, what
    // each kept at its end added 14 MB to the run's peak.
    releaseFreedMemory();
    return {slideTitle(lines, page), slideBodyText(lines)};
}

} // namespace tessaly
