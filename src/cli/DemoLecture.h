#pragma once

#include <filesystem>
#include <vector>

#include <QJsonObject>
#include <QString>

namespace tessaly::cli {

// The demo lecture that the build makes (data/demo): slide images, a recording with speech and the
// slide part of a player's stream object.
struct DemoLecture {
    std::filesystem::path folder;
    std::filesystem::path recording;
    // "SlideImageFileNameTemplate" and "Slides", as a player publishes them.
    QJsonObject schedule;
    // The image files the schedule names, as found in folder.
    std::vector<QString> slideFiles;

    // The installed copy beside the program (<prefix>/share/tessaly/demo), else the build tree's.
    // Fails with an IOError naming the places it looked in.
    static DemoLecture locate();
    // Reads a lecture from one folder; fails with an IOError or a JsonError naming what is wrong.
    static DemoLecture load(const std::filesystem::path& folder);
};

} // namespace tessaly::cli
