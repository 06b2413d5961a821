// The workers that make the coming slides ready: every slide comes out, in order and within its budget,
// however few encoders the workers share and however tight the bound on the pictures decoded at once;
// a slide taken can be shrunk again on the workers' encoders, and a slide that cannot be read fails alone.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include "platform/core/Error.h"
#include "render/KeyFrameEncoder.h"
#include "render/KeyFrameQueue.h"
#include "render/h264/H264Syntax.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;

std::filesystem::path writeSlide(const test::TempDir& dir, int index)
{
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(10 + index * 7, 20, 60, 40, QColor::fromHsv(index * 40 % 360, 200, 200));
    painter.drawText(12, 80, QStringLiteral("slide %1").arg(index));
    painter.end();
    const auto path = dir / ("slide" + std::to_string(index) + ".png");
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string())));
    return path;
}

struct QueueCase {
    const char* name;
    int workers;
    int encoders;
    std::int64_t decodeBytes; // below one picture's: one decode at a time
    RowInflation inflation = RowInflation::Whole;
};

class KeyFrameQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(KeyFrameQueueTest, EverySlideComesOutInOrderWithinItsBudget)
{
    test::TempDir dir;
    const KeyFrameSettings settings{kWidth, kHeight, "superfast", 1, 20, 5, 1};
    const KeyFrameEncoder reference(settings);
    std::vector<KeyFrameQueue::Item> items;
    for (int i = 0; i < 9; ++i) {
        // Every third slide gets a budget below what its first encode takes.
        items.push_back({writeSlide(dir, i), i % 3 == 2 ? 400 : 1'000'000});
    }
    items.push_back({dir / "missing.png", 1'000'000});
    const std::vector<KeyFrameQueue::Item> expected = items;
    const KeyFrameQueue::Limits limits{GetParam().workers,  GetParam().encoders, 2, GetParam().decodeBytes, 2,
                                       GetParam().inflation};
    KeyFrameQueue queue(std::move(items), PictureLayout::forFirstPicture(QSize(kWidth, kHeight)), settings,
                        reference.parameterSets(), limits);
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        PreparedSlide slide = queue.take(i);
        EXPECT_EQ(slide.tried.bytes, std::int64_t(slide.keyFrame.size())) << "slide " << i;
        EXPECT_LE(slide.tried.bytes, expected[i].budgetBytes) << "slide " << i;
        EXPECT_EQ(slide.tried.qp > settings.firstQp, i % 3 == 2) << "slide " << i;
        EXPECT_NO_THROW(h264::idrPicIdOf(slide.keyFrame, reference.sequenceParameters()));
        if (i % 3 == 0) {
            // While the workers go on with the next slides.
            const KeyFrameTry first = slide.tried;
            const std::vector<std::uint8_t> smaller = queue.refit(i, slide.tried, first.bytes / 2);
            EXPECT_LE(std::int64_t(smaller.size()), first.bytes / 2) << "slide " << i;
            EXPECT_EQ(slide.tried.bytes, std::int64_t(smaller.size())) << "slide " << i;
            EXPECT_GT(slide.tried.qp, first.qp) << "slide " << i;
        }
    }
    EXPECT_THROW(queue.take(expected.size() - 1), MediaError);
}

INSTANTIATE_TEST_SUITE_P(Bounds, KeyFrameQueueTest,
                         ::testing::Values(QueueCase{"OneWorker", 1, 1, 1'000'000},
                                           QueueCase{"FourWorkers", 4, 4, 1'000'000},
                                           QueueCase{"FourWorkersOneEncoder", 4, 1, 1'000'000},
                                           QueueCase{"FourWorkersTwoEncoders", 4, 2, 1'000'000},
                                           QueueCase{"FourWorkersOneDecodeAtATime", 4, 4, 1},
                                           QueueCase{"TwoDecodesAtATime", 4, 2, 2 * 4 * kWidth* kHeight},
                                           QueueCase{"FourWorkersRowsInBands", 4, 2, 1'000'000, RowInflation::InBands}),
                         [](const auto& generated) { return std::string(generated.param.name); });

// Rows inflated in bands take a band's memory, where the picture's rows are converted as they come: a PNG
// of the layout's size that is not interlaced. Any other picture is counted whole, and a PNG with the
// compressed data joined for inflating it whole.
TEST(KeyFrameQueueDecodingBytes, CountsTheRowsOnlyWhereTheyAreInflatedWhole)
{
    test::TempDir dir;
    const auto saved = [&](const char* name, QSize size, const char* format, int quality = -1) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const auto path = dir / name;
        QImageWriter writer(QString::fromStdString(path.string()), format);
        writer.setQuality(quality);
        EXPECT_TRUE(writer.write(picture)) << name;
        return path;
    };
    const PictureLayout layout = PictureLayout::forFirstPicture(QSize(kWidth, kHeight));
    const std::int64_t rows = std::int64_t{4} * kWidth * kHeight;
    const auto png = saved("slide.png", {kWidth, kHeight}, "png");
    const auto fileSize = std::int64_t(std::filesystem::file_size(png));
    EXPECT_EQ(KeyFrameQueue::decodingBytes(png, layout), rows + fileSize);
    EXPECT_LT(KeyFrameQueue::decodingBytes(png, layout, RowInflation::InBands), std::int64_t{1} << 20);

    const auto larger = saved("larger.png", {2 * kWidth, 2 * kHeight}, "png");
    EXPECT_GT(KeyFrameQueue::decodingBytes(larger, layout, RowInflation::InBands), 4 * rows);
    const auto jpeg = saved("slide.jpg", {kWidth, kHeight}, "jpeg", 90);
    EXPECT_EQ(KeyFrameQueue::decodingBytes(jpeg, layout, RowInflation::InBands), rows);

    // The same header saying the rows are interlaced, under its new CRC: counted whole.
    const auto interlaced = dir / "interlaced.png";
    std::filesystem::copy_file(png, interlaced);
    {
        std::fstream file(interlaced, std::ios::in | std::ios::out | std::ios::binary);
        char header[33];
        file.read(header, sizeof header);
        header[28] = 1;
        std::uint32_t crc = 0xffffffffu; // over the chunk's type and data, bit by bit
        for (int i = 12; i < 29; ++i) {
            crc ^= std::uint8_t(header[i]);
            for (int bit = 0; bit < 8; ++bit) {
                crc = crc >> 1 ^ (crc & 1 ? 0xedb88320u : 0);
            }
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i) {
            header[29 + i] = char(crc >> (24 - 8 * i));
        }
        file.seekp(0);
        file.write(header, sizeof header);
    }
    EXPECT_EQ(KeyFrameQueue::decodingBytes(interlaced, layout, RowInflation::InBands), rows + fileSize);
}

} // namespace
} // namespace tessaly
