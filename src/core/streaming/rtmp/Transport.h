#pragma once

// Internal to the RTMP client: included by the connection only (it pulls in
// asio and OpenSSL).

#include "core/streaming/rtmp/RtmpError.h"
#include "core/streaming/rtmp/RtmpUrl.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <span>

namespace kestrel::rtmp {

// A byte stream to the server: TCP, or TLS over TCP for rtmps:// with SNI,
// verification against the system's CA store (plus an optional extra CA
// file) and host name checking. There is no way to turn verification off.
// Every operation with a timeout closes the socket when it expires, which
// ends whatever else is pending on it; the error then says "timed out".
class Transport {
public:
    explicit Transport(asio::io_context& io);
    ~Transport();

    asio::awaitable<std::optional<RtmpError>> open(const RtmpUrl& url, const std::string& extraCaFile,
                                                   double timeoutSeconds);
    // Reads exactly `buffer.size()` bytes.
    asio::awaitable<std::optional<RtmpError>> readExact(std::span<std::uint8_t> buffer, double timeoutSeconds);
    // Reads what is there (at least one byte); no timeout: a publishing
    // client may hear nothing for minutes.
    asio::awaitable<std::variant<std::size_t, RtmpError>> readSome(std::span<std::uint8_t> buffer);
    asio::awaitable<std::optional<RtmpError>> writeAll(std::span<const std::uint8_t> data, double timeoutSeconds);
    void close();
    bool isOpen() const;

private:
    RtmpError errorFor(const std::error_code& ec, const char* during) const;
    struct Deadline;

    asio::io_context& io_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    bool timedOut_ = false;
    const char* timedOutDuring_ = "";
    bool closed_ = false;
    std::string host_;
};

} // namespace kestrel::rtmp
