#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrel::rtmp {

// AMF0 values as RTMP commands and FLV script data carry them. Objects and
// ECMA arrays keep their properties in wire order (servers and players read
// them in any order, but tests and logs are easier to follow this way).
struct AmfValue;
using AmfProperties = std::vector<std::pair<std::string, AmfValue>>;

struct AmfNull {
    bool operator==(const AmfNull&) const = default;
};
struct AmfUndefined {
    bool operator==(const AmfUndefined&) const = default;
};
struct AmfObject {
    AmfProperties properties;
    bool operator==(const AmfObject&) const;
};
struct AmfEcmaArray {
    AmfProperties properties;
    bool operator==(const AmfEcmaArray&) const;
};
struct AmfStrictArray {
    std::vector<AmfValue> items;
    bool operator==(const AmfStrictArray&) const;
};
struct AmfDate {
    double millisecondsSinceEpoch = 0;
    std::int16_t timeZoneMinutes = 0;
    bool operator==(const AmfDate&) const = default;
};

struct AmfValue {
    // std::string is both "string" and "long string" on the wire: the encoder
    // picks the long form for 65536 bytes and more.
    using Variant = std::variant<double, bool, std::string, AmfObject, AmfNull, AmfUndefined, AmfEcmaArray,
                                 AmfStrictArray, AmfDate>;
    Variant value = AmfNull{};

    AmfValue() = default;
    AmfValue(double number) : value(number) {}
    AmfValue(int number) : value(static_cast<double>(number)) {}
    AmfValue(std::int64_t number) : value(static_cast<double>(number)) {}
    AmfValue(bool flag) : value(flag) {}
    AmfValue(const char* text) : value(std::string(text)) {}
    AmfValue(std::string text) : value(std::move(text)) {}
    AmfValue(AmfObject object) : value(std::move(object)) {}
    AmfValue(AmfNull) : value(AmfNull{}) {}
    AmfValue(AmfUndefined) : value(AmfUndefined{}) {}
    AmfValue(AmfEcmaArray array) : value(std::move(array)) {}
    AmfValue(AmfStrictArray array) : value(std::move(array)) {}
    AmfValue(AmfDate date) : value(date) {}

    bool operator==(const AmfValue& other) const { return value == other.value; }

    const double* number() const { return std::get_if<double>(&value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    // Properties of an object or ECMA array, else nullptr.
    const AmfProperties* properties() const;
    // A named property of an object or ECMA array.
    const AmfValue* property(std::string_view name) const;
    std::optional<std::string> stringProperty(std::string_view name) const;

    // Short human-readable form for logs and the probe command:
    // {level:'status', code:'NetConnection.Connect.Success'}.
    std::string describe() const;
};

void amfEncode(std::vector<std::uint8_t>& out, const AmfValue& value);
std::vector<std::uint8_t> amfEncodeAll(const std::vector<AmfValue>& values);

// Decoding never trusts the input: truncated data, unknown markers (movie
// clip, reference, XML, typed object, AMF3 switch…), nesting deeper than
// `kAmfMaxDepth` and lengths past the end are errors.
struct AmfDecodeError {
    std::string message;
    std::size_t offset = 0;
};
inline constexpr int kAmfMaxDepth = 64;

class AmfReader {
public:
    explicit AmfReader(std::span<const std::uint8_t> data) : data_(data) {}
    bool atEnd() const { return offset_ >= data_.size(); }
    std::size_t offset() const { return offset_; }
    // One value, or an error (the reader's position is then unspecified).
    std::variant<AmfValue, AmfDecodeError> next();

private:
    bool readValue(AmfValue& out, int depth);
    bool readUtf8(std::string& out, bool longForm);
    bool readProperties(AmfProperties& out, int depth, bool ecmaArray);
    bool need(std::size_t count);
    bool fail(std::string message);

    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
    std::optional<AmfDecodeError> error_;
};

// Every value in `data`, or the first error.
std::variant<std::vector<AmfValue>, AmfDecodeError> amfDecodeAll(std::span<const std::uint8_t> data);

} // namespace kestrel::rtmp
