/*
 * Builds the client's side of the plain RTMP handshake. The constructor fills C1 once,
 * clientHello() sends it behind the version byte, and answer() checks S0 and S1 and returns the C2
 * to send.
 */
#include "core/streaming/rtmp/Handshake.h"

#include <chrono>
#include <random>

namespace kestrel::rtmp {

Handshake::Handshake()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, so the value wraps after about 49.7 days; it is written big-endian.
    const auto time = static_cast<std::uint32_t>(now.count());
    c1_[0] = static_cast<std::uint8_t>(time >> 24);
    c1_[1] = static_cast<std::uint8_t>(time >> 16);
    c1_[2] = static_cast<std::uint8_t>(time >> 8);
    c1_[3] = static_cast<std::uint8_t>(time);
    // Bytes 4..7 stay zero: the plain handshake.
    std::random_device device;
    std::mt19937 random(device());
    for (std::size_t i = 8; i < kPacketSize; ++i)
        c1_[i] = static_cast<std::uint8_t>(random());
}

std::vector<std::uint8_t> Handshake::clientHello() const
{
    std::vector<std::uint8_t> out;
    out.reserve(1 + kPacketSize);
    out.push_back(kVersion);
    out.insert(out.end(), c1_.begin(), c1_.end());
    return out;
}

std::vector<std::uint8_t> Handshake::answer(std::span<const std::uint8_t> s0s1, std::string& error) const
{
    // Expects exactly S0 plus S1, so the caller must hold back any bytes that follow. Failure
    // returns an empty vector, and `error` is written only then.
    if (s0s1.size() != 1 + kPacketSize) {
        error = "short handshake answer";
        return {};
    }
    if (s0s1[0] != kVersion) {
        error = "server answered with RTMP version " + std::to_string(s0s1[0]);
        return {};
    }
    // C2 echoes S1 (time, time2 and random bytes).
    return {s0s1.begin() + 1, s0s1.end()};
}

} // namespace kestrel::rtmp
