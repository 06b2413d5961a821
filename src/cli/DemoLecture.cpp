/*
 * Finds the demo lecture's folder and reads it into a DemoLecture. locate() tries the candidate
 * folders in turn and hands the first that has a schedule.json to load(), which parses the
 * schedule and collects the image names. An incomplete folder is an exception, so a returned
 * lecture has a schedule object, at least one image and a recording.
 */
#include "cli/DemoLecture.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/QtFile.h"
#include "platform/core/SystemError.h"

namespace tessaly::cli {

namespace {

// Where the program runs from; /proc/self/exe works before any application object exists.
std::filesystem::path programFolder()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

} // namespace

DemoLecture DemoLecture::load(const std::filesystem::path& folder)
{
    DemoLecture lecture;
    lecture.folder = folder;
    lecture.recording = folder / "lecture.m4a";

    const auto schedulePath = folder / "schedule.json";
    QFile file;
    if (!openForReading(file, schedulePath)) {
        throw IOError(QStringLiteral("reading %1: %2").arg(pathText(schedulePath), systemErrorText(errno)));
    }
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that does not parse gives a null document, which is no object either, so this one test
    // refuses both broken JSON and a top-level array.
    if (!document.isObject()) {
        throw JsonError(
            QStringLiteral("%1 is not a JSON object: %2").arg(pathText(schedulePath), parseError.errorString()));
    }
    lecture.schedule = document.object();

    std::error_code error;
    // A folder that cannot be opened yields an end iterator: the loop body is skipped and the test
    // after it reports the error.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".png") {
            lecture.slideFiles.push_back(QString::fromStdString(entry.path().filename().string()));
        }
    }
    if (error) {
        throw IOError(QStringLiteral("listing %1: %2").arg(pathText(folder), QString::fromStdString(error.message())));
    }
    // Directory order is unspecified; sorting makes the list the same on every run.
    std::sort(lecture.slideFiles.begin(), lecture.slideFiles.end());
    if (lecture.slideFiles.empty() || !std::filesystem::is_regular_file(lecture.recording)) {
        throw IOError(QStringLiteral("%1 holds no demo lecture (slide images and lecture.m4a)").arg(pathText(folder)));
    }
    return lecture;
}

DemoLecture DemoLecture::locate()
{
    // Order is priority. Once a folder has a schedule.json, a failure in load() ends the search
    // instead of moving on to the next candidate.
    const std::filesystem::path candidates[] = {
        programFolder() / TESSALY_DEMO_DIR_FROM_PROGRAM,
        TESSALY_INSTALLED_DEMO_DIR,
        TESSALY_BUILD_DEMO_DIR,
    };
    QStringList looked;
    for (const auto& folder : candidates) {
        if (std::filesystem::is_regular_file(folder / "schedule.json")) {
            return load(folder.lexically_normal());
        }
        looked << pathText(folder.lexically_normal());
    }
    throw IOError(
        QStringLiteral("the demo lecture is not installed (looked in %1)").arg(looked.join(QStringLiteral(", "))));
}

} // namespace tessaly::cli
