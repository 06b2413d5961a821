#include "slides/ImageOrigins.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

#include "platform/core/Error.h"
#include "platform/core/PathText.h"

namespace tessaly {

namespace {

constexpr int kVersion = 1;


[[noreturn]] void damaged(const std::filesystem::path& file, const QString& why)
{
    throw IOError(QStringLiteral("reading the record of where the images came from, %1: %2 (move it away or use an empty folder)")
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
    QFile file(pathText(origins.file_));
    if (!file.exists()) {
        return origins;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        damaged(origins.file_, file.errorString());
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        damaged(origins.file_, QStringLiteral("it is not a JSON object"));
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("version")).toInt() != kVersion || !root.value(QStringLiteral("images")).isObject()) {
        damaged(origins.file_, QStringLiteral("it is not a record of version %1").arg(kVersion));
    }
    const QJsonObject images = root.value(QStringLiteral("images")).toObject();
    for (auto it = images.begin(); it != images.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue address = entry.value(QStringLiteral("address"));
        const QJsonValue size = entry.value(QStringLiteral("size"));
        if (!address.isString() || !size.isDouble() || size.toDouble() < 0) {
            damaged(origins.file_, QStringLiteral("the entry for \"%1\" lacks its address or size").arg(it.key()));
        }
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
    QSaveFile file(pathText(file_));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit()) {
        throw IOError(QStringLiteral("writing the record of where the images came from, %1: %2").arg(pathText(file_), file.errorString()));
    }
    changed_ = false;
}

} // namespace tessaly
