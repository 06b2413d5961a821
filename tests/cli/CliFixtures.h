#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <httplib.h>

#include "support/Media.h"
#include "support/ServingThread.h"
#include "support/TessalyProcess.h"

namespace tessaly::test {

// Streams and format of a media file as ffprobe reports them.
struct MediaInfo {
    QString videoCodec;
    QString audioCodec;
    int width = 0;
    int height = 0;
    QString frameRate; // as a ratio, "5/1"
    double duration = 0;
};
MediaInfo probe(const std::filesystem::path& file);

// Names of the regular files in a folder.
QStringList filesIn(const std::filesystem::path& folder);

// A lecture player's image server on loopback: /s/<name>?playbackTicket=<ticket> gives the image of
// that name, a wrong ticket 403. Images named "slow..." come after a pause of three seconds.
class SlideServer {
public:
    static constexpr const char* kTicket = "t1cket";
    explicit SlideServer(std::map<std::string, std::string> images);

    int port() const { return port_; }
    int requests() const { return requests_.load(); }
    QString baseUrl() const;

private:
    std::map<std::string, std::string> images_;
    httplib::Server server_;
    std::atomic<int> requests_{0};
    int port_ = 0;
    std::optional<ServingThread> serving_; // last: stopped before the rest goes
};

// A PNG of one colour.
std::string pngImage(int width, int height, unsigned rgb);

// A recording in `folder` whose sound must be encoded into a scratch file beside the video, long
// enough for a run to be caught rendering; made on first use.
std::filesystem::path longRecordingIn(const std::filesystem::path& folder);

} // namespace tessaly::test
