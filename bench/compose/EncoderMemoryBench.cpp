// What a key frame encoder costs in memory and time, and what x264's slices would give instead of
// more encoders: run by hand on one slide (e.g. one of compose_bench.py's), pinned to a few cores,
// once per thread count (a process of its own each, so no encoder reuses what another freed):
//   for t in 1 2 4 8; do taskset -c 4-11 encoder_memory_bench SLIDE.png 3 $t; done
// Opens ENCODERS encoders (default 3) with THREADS x264 threads (slices of one picture; default 1)
// one after another and encodes the slide twice on each (an encoder reaches its full size at its
// second picture), and prints the anonymous memory each one added on opening and on encoding
// (RssAnon, with the allocator and the kernel tuned as the program tunes them), the wall time of a key
// frame and its size.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "platform/core/Error.h"
#include "platform/core/ProcessMemory.h"
#include "render/KeyFrameEncoder.h"
#include "render/picture/SlidePicture.h"

using namespace tessaly;

namespace {

double anonymousMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            return std::stod(line.substr(8)) / 1024.0;
        }
    }
    throw MediaError(std::string("/proc/self/status has no RssAnon"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: encoder_memory_bench SLIDE.png [ENCODERS] [THREADS]\n");
        return 2;
    }
    try {
        tuneProcessMemory();
        const int count = argc > 2 ? std::stoi(argv[2]) : 3;
        const int threads = argc > 3 ? std::stoi(argv[3]) : 1;
        const PictureLayout layout = PictureLayout::forFirstPicture(readPictureSize(argv[1]));
        const av::Frame picture = loadPicture(argv[1], layout);
        {
            const KeyFrameSettings settings{
                layout.frame.width(), layout.frame.height(), "superfast", threads, 20, 5, 1};
            std::vector<std::unique_ptr<KeyFrameEncoder>> encoders;
            double opened = 0;
            double encoded = 0;
            double milliseconds = 0;
            std::size_t bytes = 0;
            for (int i = 0; i < count; ++i) {
                const double before = anonymousMegabytes();
                encoders.push_back(std::make_unique<KeyFrameEncoder>(settings));
                const double afterOpening = anonymousMegabytes();
                for (int frame = 0; frame < 2; ++frame) {
                    const auto start = std::chrono::steady_clock::now();
                    bytes = encoders.back()->encodeKeyFrame(*picture).size();
                    milliseconds +=
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                }
                opened += afterOpening - before;
                encoded += anonymousMegabytes() - afterOpening;
            }
            std::printf("%dx%d, %d threads: %.2f MB opened, %.2f MB more encoding, %.2f ms a key frame, %zu bytes\n",
                        layout.frame.width(), layout.frame.height(), threads, opened / count, encoded / count,
                        milliseconds / (2 * count), bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
