#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel::rtmp {

// The plain RTMP handshake (version 3, no digest): the client sends C0+C1,
// reads S0+S1, answers C2 (an echo of S1) and reads S2. Servers accept it
// when C1's second four bytes are zero. The answer may arrive in any split,
// so the transport reads exact sizes.
class Handshake {
public:
    static constexpr std::size_t kPacketSize = 1536;
    static constexpr std::uint8_t kVersion = 3;

    Handshake();
    // C0 + C1 (1537 bytes).
    std::vector<std::uint8_t> clientHello() const;
    // Checks S0 + S1 (1537 bytes) and returns C2, or an empty vector and a
    // reason in `error`.
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> s0s1, std::string& error) const;
    // S2 should echo C1; servers differ, so only the size is checked.
    bool acceptS2(std::span<const std::uint8_t> s2) const { return s2.size() == kPacketSize; }

private:
    std::array<std::uint8_t, kPacketSize> c1_{};
};

} // namespace kestrel::rtmp
