/*
 * Turns the failures of FFmpeg's C calls into C++ exceptions: a null allocation becomes
 * std::bad_alloc and a negative code a MediaError with FFmpeg's text, so callers receive owning
 * handles that are not null.
 */
#include "platform/av/LibAv.h"

#include <new>

#include "platform/core/Error.h"

namespace tessaly::av {

Frame allocFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

Packet allocPacket()
{
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int check(int code, const std::string& doing)
{
    if (code < 0) {
        throw MediaError(doing + ": " + errorText(code));
    }
    // Zero and positive codes pass through, so a call that returns an index or a count can be
    // wrapped directly.
    return code;
}

Input openInput(const std::string& path)
{
    OpenedMediaFile opened = openMediaFile(path);
    if (!opened.file) {
        throw MediaError(opened.failedStep + (" " + path) + ": " + errorText(opened.error));
    }
    return std::move(opened.file);
}

} // namespace tessaly::av
