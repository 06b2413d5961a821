// The workers that make the coming slides ready: every slide comes out, in order and within its budget,
// however few encoders the workers share and however tight the bound on the pictures decoded at once;
// a slide taken can be shrunk again on the workers' encoders, and a slide that cannot be read fails alone.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <QImage>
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
    const KeyFrameQueue::Limits limits{GetParam().workers, GetParam().encoders, 2, GetParam().decodeBytes};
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
                                           QueueCase{"TwoDecodesAtATime", 4, 2, 2 * 4 * kWidth* kHeight}),
                         [](const auto& generated) { return std::string(generated.param.name); });

} // namespace
} // namespace tessaly
