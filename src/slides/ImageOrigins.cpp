/*
 * Keeps a JSON record in a working folder that ties each image name to the address it was
 * downloaded from and its size. load() parses the record strictly into a map, find() and set()
 * work on that map in memory, and save() writes the whole map back once an entry has changed. The
 * downloader loads it before any transfer, compares addresses through isAt(), and saves after it
 * has awaited all its downloads.
 */
#include "slides/ImageOrigins.h"

#include <cerrno>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"
#include "platform/core/QtFile.h"
#include "platform/core/SystemError.h"
#include "platform/net/TransferFile.h"

namespace tessaly {

namespace {

constexpr int kVersion = 1;

[[noreturn]] void damaged(const std::filesystem::path& file, const QString& why)
{
    throw IOError(
        QStringLiteral("reading the record of where the images came from, %1: %2 (move it away or use an empty folder)")
            .arg(pathText(file), why));
}

} // namespace

bool ImageOrigins::Origin::isAt(const QString& otherAddress) const
{
    // Compared as sent: "%2F" in a name is not the "/" of a folder.
    const auto pathOf = [](const QString& text) { return QUrl(text).path(QUrl::FullyEncoded); };
    return pathOf(address) == pathOf(otherAddress);
}

ImageOrigins ImageOrigins::load(const std::filesystem::path& folder)
{
    ImageOrigins origins(folder / kFileName);
    QFile file;
    if (!openForReading(file, origins.file_)) {
        // No record yet is a normal first run. Other failures must stop the load: going on with an
        // empty record would let a later save() replace entries that could not be read.
        if (errno == ENOENT) {
            return origins;
        }
        damaged(origins.file_, systemErrorText(errno));
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        damaged(origins.file_, QStringLiteral("it is not a JSON object"));
    }
    const QJsonObject root = document.object();
    // toInt() gives 0 for a missing or non-numeric version, which never equals kVersion.
    if (root.value(QStringLiteral("version")).toInt() != kVersion || !root.value(QStringLiteral("images")).isObject()) {
        damaged(origins.file_, QStringLiteral("it is not a record of version %1").arg(kVersion));
    }
    const QJsonObject images = root.value(QStringLiteral("images")).toObject();
    for (auto it = images.begin(); it != images.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue address = entry.value(QStringLiteral("address"));
        const QJsonValue size = entry.value(QStringLiteral("size"));
        // An entry that is not an object became an empty one above and fails here for lack of an
        // address. Negative sizes are refused because casting, say, -1 to an unsigned integer is
        // undefined.
        if (!address.isString() || !size.isDouble() || size.toDouble() < 0) {
            damaged(origins.file_, QStringLiteral("the entry for \"%1\" lacks its address or size").arg(it.key()));
        }
        // Filled directly rather than through set(), so changed_ stays false and saving an
        // untouched record writes nothing.
        origins.origins_[it.key()] = Origin{address.toString(), static_cast<std::uint64_t>(size.toDouble())};
    }
    return origins;
}

std::optional<ImageOrigins::Origin> ImageOrigins::find(const QString& name) const
{
    const auto found = origins_.find(name);
    if (found == origins_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ImageOrigins::set(const QString& name, Origin origin)
{
    // A new name starts as a default Origin (empty address, size 0), so a real origin differs from
    // it and marks the record changed.
    auto& entry = origins_[name];
    if (entry != origin) {
        entry = std::move(origin);
        changed_ = true;
    }
}

void ImageOrigins::save()
{
    if (!changed_) {
        return;
    }
    QJsonObject images;
    for (const auto& [name, origin] : origins_) {
        images.insert(name, QJsonObject{{QStringLiteral("address"), origin.address},
                                        {QStringLiteral("size"), static_cast<double>(origin.size)}});
    }
    const QJsonObject root{{QStringLiteral("version"), kVersion}, {QStringLiteral("images"), images}};
    // Written beside it and renamed over it, so the record is never half written.
    const QByteArray text = QJsonDocument(root).toJson();
    TransferFile file(file_);
    try {
        file.open();
        file.write(text.constData(), static_cast<std::size_t>(text.size()));
        file.commit();
    } catch (const IOError& error) {
        throw IOError(
            QStringLiteral("writing the record of where the images came from: %1").arg(readableText(error.what())));
    }
    // Reached only after the commit, so a failed save leaves the flag set and a later call tries
    // again.
    changed_ = false;
}

} // namespace tessaly
