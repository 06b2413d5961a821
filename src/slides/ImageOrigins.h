#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include <QString>

namespace tessaly {

// Where each slide image in a working folder came from: the address it was downloaded from (without
// the ticket) and its size, kept in the folder as ".tessaly-origins.json". It lets a later run reuse
// this lecture's images while refusing a same-named image of another lecture. Not thread-safe; the
// blocking members belong on a worker.
class ImageOrigins {
public:
    static constexpr const char* kFileName = ".tessaly-origins.json";

    struct Origin {
        QString address;
        std::uint64_t size = 0;
        bool operator==(const Origin&) const = default;

        // Whether the image at `otherAddress` is the one recorded: a lecture's images are told apart by
        // the path on the server, not by the scheme, host or port that served them, which change with a
        // CDN node, a load balancer or a local server's new port while the lecture stays the same.
        bool isAt(const QString& otherAddress) const;
    };

    // The record of the folder; an empty one when there is none. Fails with an IOError naming the
    // record when it cannot be read or is not one we wrote.
    static ImageOrigins load(const std::filesystem::path& folder);

    std::optional<Origin> find(const QString& name) const;
    void set(const QString& name, Origin origin);

    // Replaces the record in the folder as a whole (never half written); does nothing when nothing
    // changed. Fails with an IOError naming the record.
    void save();

private:
    explicit ImageOrigins(std::filesystem::path file) : file_(std::move(file)) {}

    std::filesystem::path file_;
    std::map<QString, Origin> origins_;
    bool changed_ = false;
};

} // namespace tessaly
