#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringView>

namespace tessaly {

// Launch arguments read as a form-URL-encoded query string: an ordered list of (name, value) pairs in
// which a name may occur more than once.
class QueryString {
public:
    struct Pair {
        // None for a segment without "=": it is a value without a name.
        std::optional<QString> name;
        QString value;

        bool operator==(const Pair&) const = default;
    };

    // One leading "?" is skipped; the rest is cut at every "&", and each segment at its first "=".
    // Names and values are then decoded: "+" is a space, "%XX" a byte, "%uXXXX" a UTF-16 code unit,
    // runs of bytes are UTF-8 (invalid sequences become U+FFFD), and a "%" without valid digits after
    // it stays a "%".
    static QueryString parse(QStringView text);

    const std::vector<Pair>& pairs() const noexcept { return pairs_; }

    bool contains(QStringView name) const;
    // Nothing when `name` is absent; its value when it occurs once; all its values joined by "," in
    // order when it occurs more than once.
    std::optional<QString> value(QStringView name) const;

private:
    std::vector<Pair> pairs_;
};

// The decoding that parse applies to every name and value.
QString decodeQueryComponent(QStringView text);

} // namespace tessaly
