/*
 * Turns AMF0 values into bytes and bytes back into values, with multi-byte fields in big-endian
 * order. Encoding visits the variant, writes a marker byte and then the payload, recursing through
 * containers and appending to one output vector. Decoding is a recursive descent over a span:
 * reads first check that enough bytes remain and then move the shared offset on. The first failure
 * is stored with its offset while false travels up to the public entry point, which returns it as
 * the error alternative. Nesting is counted on the way down to bound the recursion.
 */
#include "core/streaming/rtmp/Amf0.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace kestrel::rtmp {
namespace {

enum Marker : std::uint8_t {
    kNumber = 0x00,
    kBoolean = 0x01,
    kString = 0x02,
    kObject = 0x03,
    kNull = 0x05,
    kUndefined = 0x06,
    kEcmaArray = 0x08,
    kObjectEnd = 0x09,
    kStrictArray = 0x0A,
    kDate = 0x0B,
    kLongString = 0x0C,
};

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putDouble(std::vector<std::uint8_t>& out, double d)
{
    const auto bits = std::bit_cast<std::uint64_t>(d);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// A key longer than 65535 bytes is cut to its first 65535, so that the length written matches the
// bytes that follow.
void putKey(std::vector<std::uint8_t>& out, const std::string& key)
{
    // Property names use the short form; longer names cannot be represented.
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(key.size(), 0xFFFF));
    putU16(out, length);
    out.insert(out.end(), key.begin(), key.begin() + length);
}

void putProperties(std::vector<std::uint8_t>& out, const AmfProperties& properties)
{
    for (const auto& [key, value] : properties) {
        putKey(out, key);
        amfEncode(out, value);
    }
    // An empty key followed by the end marker closes the list, giving the bytes 00 00 09.
    putU16(out, 0);
    out.push_back(kObjectEnd);
}

// Appends to a shared string so that nested containers build one text through recursion. ECMA
// arrays print in square brackets like strict arrays but keep their keys, as in [a:1], and strings
// are quoted without escaping.
void describeInto(std::string& out, const AmfValue& value)
{
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                char buffer[32];
                // Whole numbers below 1e15 print in full, so 1000000 does not become 1e+06 as it
                // would with %g; fractions, larger values, infinities and NaN take the %g form.
                if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
                    std::snprintf(buffer, sizeof buffer, "%.0f", v);
                else
                    std::snprintf(buffer, sizeof buffer, "%g", v);
                out += buffer;
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += '\'';
                out += v;
                out += '\'';
            } else if constexpr (std::is_same_v<T, AmfObject> || std::is_same_v<T, AmfEcmaArray>) {
                out += std::is_same_v<T, AmfObject> ? "{" : "[";
                bool first = true;
                for (const auto& [key, item] : v.properties) {
                    if (!first)
                        out += ", ";
                    first = false;
                    out += key;
                    out += ':';
                    describeInto(out, item);
                }
                out += std::is_same_v<T, AmfObject> ? "}" : "]";
            } else if constexpr (std::is_same_v<T, AmfNull>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, AmfUndefined>) {
                out += "undefined";
            } else if constexpr (std::is_same_v<T, AmfStrictArray>) {
                out += '[';
                for (std::size_t i = 0; i < v.items.size(); ++i) {
                    if (i)
                        out += ", ";
                    describeInto(out, v.items[i]);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, AmfDate>) {
                char buffer[48];
                std::snprintf(buffer, sizeof buffer, "Date(%.0f)", v.millisecondsSinceEpoch);
                out += buffer;
            }
        },
        value.value);
}

} // namespace

// These comparisons are defined here because AmfValue is still incomplete where the header
// declares the structs. Order counts: the same properties in another order are not equal.
bool AmfObject::operator==(const AmfObject& other) const { return properties == other.properties; }
bool AmfEcmaArray::operator==(const AmfEcmaArray& other) const { return properties == other.properties; }
bool AmfStrictArray::operator==(const AmfStrictArray& other) const { return items == other.items; }

const AmfProperties* AmfValue::properties() const
{
    if (const auto* object = std::get_if<AmfObject>(&value))
        return &object->properties;
    if (const auto* array = std::get_if<AmfEcmaArray>(&value))
        return &array->properties;
    return nullptr;
}

// Searches in wire order, so the first of two properties with the same name wins. The pointer
// refers into this value and is valid only while the value is neither changed nor destroyed. Null
// stands both for a missing name and for a value that holds no properties.
const AmfValue* AmfValue::property(std::string_view name) const
{
    if (const auto* props = properties())
        for (const auto& [key, item] : *props)
            if (key == name)
                return &item;
    return nullptr;
}

std::optional<std::string> AmfValue::stringProperty(std::string_view name) const
{
    if (const auto* item = property(name))
        if (const auto* text = item->string())
            return *text;
    return std::nullopt;
}

std::string AmfValue::describe() const
{
    std::string out;
    describeInto(out, *this);
    return out;
}

// Appends to `out` without clearing it, so several values can be written back to back. Containers
// come back here for each child.
void amfEncode(std::vector<std::uint8_t>& out, const AmfValue& value)
{
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                out.push_back(kNumber);
                putDouble(out, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(kBoolean);
                out.push_back(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (v.size() <= 0xFFFF) {
                    out.push_back(kString);
                    putU16(out, static_cast<std::uint16_t>(v.size()));
                } else {
                    out.push_back(kLongString);
                    putU32(out, static_cast<std::uint32_t>(v.size()));
                }
                out.insert(out.end(), v.begin(), v.end());
            } else if constexpr (std::is_same_v<T, AmfObject>) {
                out.push_back(kObject);
                putProperties(out, v.properties);
            } else if constexpr (std::is_same_v<T, AmfNull>) {
                out.push_back(kNull);
            } else if constexpr (std::is_same_v<T, AmfUndefined>) {
                out.push_back(kUndefined);
            } else if constexpr (std::is_same_v<T, AmfEcmaArray>) {
                out.push_back(kEcmaArray);
                // The count precedes the properties, but the list still ends with the end marker,
                // which is what the reader goes by.
                putU32(out, static_cast<std::uint32_t>(v.properties.size()));
                putProperties(out, v.properties);
            } else if constexpr (std::is_same_v<T, AmfStrictArray>) {
                out.push_back(kStrictArray);
                putU32(out, static_cast<std::uint32_t>(v.items.size()));
                for (const auto& item : v.items)
                    amfEncode(out, item);
            } else if constexpr (std::is_same_v<T, AmfDate>) {
                out.push_back(kDate);
                putDouble(out, v.millisecondsSinceEpoch);
                // The cast keeps the two's complement bits: -60 minutes goes out as FF C4, and the
                // reader's cast to int16_t restores it.
                putU16(out, static_cast<std::uint16_t>(v.timeZoneMinutes));
            }
        },
        value.value);
}

std::vector<std::uint8_t> amfEncodeAll(const std::vector<AmfValue>& values)
{
    std::vector<std::uint8_t> out;
    for (const auto& value : values)
        amfEncode(out, value);
    return out;
}

// Reads call this before they touch data_ or move offset_, so offset_ never passes the end and the
// subtraction cannot wrap. Comparing this way round also avoids the overflow that offset_ + count
// could have.
bool AmfReader::need(std::size_t count)
{
    if (data_.size() - offset_ < count)
        return fail("truncated value");
    return true;
}

// Keeps only the first error until next() resets it, and returns false so that a caller can report
// and leave in one statement. The offset stored is the read position at that moment.
bool AmfReader::fail(std::string message)
{
    if (!error_)
        error_ = AmfDecodeError{std::move(message), offset_};
    return false;
}

bool AmfReader::readUtf8(std::string& out, bool longForm)
{
    std::size_t length = 0;
    if (longForm) {
        if (!need(4))
            return false;
        // The casts widen each byte before shifting; as a plain int, a top byte of 0x80 or more
        // would overflow when moved up by 24.
        length = (std::size_t(data_[offset_]) << 24) | (std::size_t(data_[offset_ + 1]) << 16) |
                 (std::size_t(data_[offset_ + 2]) << 8) | data_[offset_ + 3];
        offset_ += 4;
    } else {
        if (!need(2))
            return false;
        length = (std::size_t(data_[offset_]) << 8) | data_[offset_ + 1];
        offset_ += 2;
    }
    if (!need(length))
        return false;
    out.assign(reinterpret_cast<const char*>(data_.data() + offset_), length);
    offset_ += length;
    return true;
}

// Reads key and value pairs until the end marker, appending them in wire order, duplicates
// included. Input that stops before the marker fails in need(), so an unfinished list is never
// accepted as complete.
bool AmfReader::readProperties(AmfProperties& out, int depth, bool ecmaArray)
{
    for (;;) {
        std::string key;
        if (!readUtf8(key, false))
            return false;
        if (key.empty()) {
            if (!need(1))
                return false;
            // The byte is only looked at here and consumed once it matches; otherwise it is the
            // type marker of the value that belongs to the empty key.
            if (data_[offset_] == kObjectEnd) {
                ++offset_;
                return true;
            }
            // An empty key not followed by the end marker is still a property
            // for ECMA arrays written by some encoders; objects must end here.
            if (!ecmaArray)
                return fail("object end marker expected");
        }
        AmfValue value;
        if (!readValue(value, depth + 1))
            return false;
        out.emplace_back(std::move(key), std::move(value));
    }
}

// Reads one marker byte and the value it announces. `out` is assigned only once the whole value
// has been read, and each false return has gone through fail(), which next() relies on. The
// outermost value has depth 0 and children one more than their container, so depth 64 is still
// read and 65 is refused.
bool AmfReader::readValue(AmfValue& out, int depth)
{
    if (depth > kAmfMaxDepth)
        return fail("nesting too deep");
    if (!need(1))
        return false;
    const std::uint8_t marker = data_[offset_++];
    auto readDouble = [this](double& d) {
        if (!need(8))
            return false;
        // Builds the bits from the high byte down, so 3F F0 followed by six zero bytes gives 1.0.
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | data_[offset_ + i];
        offset_ += 8;
        d = std::bit_cast<double>(bits);
        return true;
    };
    switch (marker) {
    case kNumber: {
        double d = 0;
        if (!readDouble(d))
            return false;
        out.value = d;
        return true;
    }
    case kBoolean:
        if (!need(1))
            return false;
        out.value = data_[offset_++] != 0;
        return true;
    case kString:
    case kLongString: {
        std::string text;
        if (!readUtf8(text, marker == kLongString))
            return false;
        out.value = std::move(text);
        return true;
    }
    case kObject: {
        AmfObject object;
        if (!readProperties(object.properties, depth, false))
            return false;
        out.value = std::move(object);
        return true;
    }
    case kNull:
        out.value = AmfNull{};
        return true;
    case kUndefined:
        out.value = AmfUndefined{};
        return true;
    case kEcmaArray: {
        // The count is a hint only; the end marker ends the array.
        if (!need(4))
            return false;
        offset_ += 4;
        AmfEcmaArray array;
        if (!readProperties(array.properties, depth, true))
            return false;
        out.value = std::move(array);
        return true;
    }
    case kStrictArray: {
        if (!need(4))
            return false;
        const std::uint32_t count = (std::uint32_t(data_[offset_]) << 24) | (std::uint32_t(data_[offset_ + 1]) << 16) |
                                    (std::uint32_t(data_[offset_ + 2]) << 8) | data_[offset_ + 3];
        offset_ += 4;
        // Each item takes at least one byte: a count past the end is a lie,
        // and believing it would reserve gigabytes.
        if (count > data_.size() - offset_)
            return fail("strict array count past the end");
        AmfStrictArray array;
        array.items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            AmfValue item;
            if (!readValue(item, depth + 1))
                return false;
            array.items.push_back(std::move(item));
        }
        out.value = std::move(array);
        return true;
    }
    case kDate: {
        AmfDate date;
        if (!readDouble(date.millisecondsSinceEpoch) || !need(2))
            return false;
        date.timeZoneMinutes = static_cast<std::int16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
        offset_ += 2;
        out.value = date;
        return true;
    }
    case kObjectEnd:
        return fail("unexpected object end marker");
    default: {
        // Steps back so that the offset in the error is that of the unknown marker itself.
        --offset_;
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "unsupported AMF0 marker 0x%02x", marker);
        return fail(buffer);
    }
    }
}

// Clears the previous error and reads one top-level value. Check atEnd() first, since a call with
// no bytes left yields a "truncated value" error rather than an empty result.
std::variant<AmfValue, AmfDecodeError> AmfReader::next()
{
    AmfValue value;
    error_.reset();
    if (!readValue(value, 0))
        return *error_;
    return value;
}

// Stops at the first error and drops the values read before it; empty input gives an empty list.
std::variant<std::vector<AmfValue>, AmfDecodeError> amfDecodeAll(std::span<const std::uint8_t> data)
{
    AmfReader reader(data);
    std::vector<AmfValue> values;
    while (!reader.atEnd()) {
        auto result = reader.next();
        if (auto* error = std::get_if<AmfDecodeError>(&result))
            return *error;
        values.push_back(std::move(std::get<AmfValue>(result)));
    }
    return values;
}

} // namespace kestrel::rtmp
