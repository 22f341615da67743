/*
 * Carries bytes to and from an RTMP server over plain TCP or TLS, as coroutines that return errors
 * as values. Opening resolves the host, connects and, for a secure URL, verifies the certificate
 * during the handshake; reads and writes then use the TLS stream if one exists, otherwise the
 * socket. Time limits work by closing the socket, which makes the pending operation fail. Two
 * flags record whether a time limit or a local close was the cause, and the error translation
 * consults them before the error code itself.
 */
#include "core/streaming/rtmp/Transport.h"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>

namespace kestrel::rtmp {
namespace {

// With this token co_await yields the error code as part of a tuple instead of throwing, so each
// failure can be turned into an RtmpError where it occurs.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::chrono::steady_clock::duration toDuration(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

bool isDnsError(const std::error_code& ec)
{
    return ec.category() == asio::error::get_netdb_category() ||
           ec.category() == asio::error::get_addrinfo_category();
}

} // namespace

// Closes the socket (and so fails every pending operation on it) when the
// time runs out, unless it is destroyed first.
struct Transport::Deadline {
    Deadline(Transport& transport, double seconds, const char* during, std::function<void()> extra = {})
        : timer(transport.io_), active(std::make_shared<bool>(true))
    {
        // Zero or a negative limit starts no timer, so the operation may wait indefinitely.
        if (seconds <= 0)
            return;
        timer.expires_after(toDuration(seconds));
        timer.async_wait([&transport, active = active, during, extra = std::move(extra)](const std::error_code& ec) {
            if (ec || !*active)
                return;
            // The flag and the phase are set before anything is cancelled, so the operation that
            // fails as a result is reported as a timeout and not as a network failure.
            transport.timedOut_ = true;
            transport.timedOutDuring_ = during;
            if (extra)
                extra();
            std::error_code ignored;
            transport.socket_.close(ignored);
        });
    }
    ~Deadline()
    {
        *active = false;
        timer.cancel();
    }
    asio::steady_timer timer;
    std::shared_ptr<bool> active;
};

Transport::Transport(asio::io_context& io) : io_(io), socket_(io) {}

Transport::~Transport() = default;

bool Transport::isOpen() const
{
    // Both conditions matter: an expired Deadline closes the socket without setting closed_.
    return socket_.is_open() && !closed_;
}

void Transport::close()
{
    // Set before the socket closes, so that operations aborted by it are reported as cancelled.
    closed_ = true;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

RtmpError Transport::errorFor(const std::error_code& ec, const char* during) const
{
    // The order decides the result. A local close or timeout surfaces as an ordinary abort code,
    // so the flags have to be tested before the code. The timeout text names the phase whose limit
    // expired, not the caller's `during`.
    if (timedOut_)
        return {RtmpErrorKind::timedOut, std::string("The server did not respond in time (") + timedOutDuring_ + " timed out)"};
    if (closed_)
        return {RtmpErrorKind::cancelled, std::string("The connection was closed (") + during + ")"};
    // stream_truncated means that the peer ended the TCP connection without the TLS closing
    // message; it counts as a server close, like a plain end of file.
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
        ec == asio::ssl::error::stream_truncated)
        return {RtmpErrorKind::serverClosed, std::string("The server closed the connection (") + during + ")"};
    if (ec == asio::error::connection_refused)
        return {RtmpErrorKind::connectionRefused, "The server refused the connection (" + ec.message() + ")"};
    if (ec.category() == asio::error::get_ssl_category())
        return {RtmpErrorKind::tlsFailure, std::string("TLS failure (") + during + "): " + ec.message()};
    return {RtmpErrorKind::networkFailure, std::string("Network failure (") + during + "): " + ec.message()};
}

// Each phase has its own Deadline with the full time: with 10 seconds, resolving, connecting and
// the TLS handshake may each take up to 10. `url` and `extraCaFile` are references and must stay
// valid until the coroutine has finished.
asio::awaitable<std::optional<RtmpError>> Transport::open(const RtmpUrl& url, const std::string& extraCaFile,
                                                          double timeoutSeconds)
{
    host_ = url.host;
    asio::ip::tcp::resolver resolver(io_);
    asio::ip::tcp::resolver::results_type endpoints;
    {
        // Closing the socket does not affect a lookup, so this limit cancels the resolver as well.
        Deadline deadline(*this, timeoutSeconds, "resolving", [&resolver] { resolver.cancel(); });
        auto [ec, results] = co_await resolver.async_resolve(url.host, std::to_string(url.port), tuple);
        if (timedOut_)
            co_return RtmpError{RtmpErrorKind::timedOut, "Resolving " + url.host + " timed out"};
        // close() does not touch the resolver, so the lookup may still succeed after it. Without
        // this check the code would go on to connect a transport that was closed meanwhile.
        if (closed_)
            co_return RtmpError{RtmpErrorKind::cancelled, "The connection was closed (resolving)"};
        if (ec) {
            const auto kind = isDnsError(ec) || ec == asio::error::host_not_found ? RtmpErrorKind::dnsFailure
                                                                                   : RtmpErrorKind::networkFailure;
            co_return RtmpError{kind, "Could not resolve " + url.host + ": " + ec.message()};
        }
        endpoints = std::move(results);
    }
    {
        // One limit covers the attempts on all resolved endpoints together.
        Deadline deadline(*this, timeoutSeconds, "connecting");
        auto [ec, endpoint] = co_await asio::async_connect(socket_, endpoints, tuple);
        if (ec)
            co_return errorFor(ec, "connecting");
        std::error_code ignored;
        // Turns off Nagle's algorithm so that small messages are not held back. The connection
        // works without it, hence the ignored error.
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    if (!url.secure)
        co_return std::nullopt;

    tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code ec;
    tlsContext_->set_default_verify_paths(ec);
    if (ec)
        co_return RtmpError{RtmpErrorKind::tlsFailure, "Cannot load the system's CA certificates: " + ec.message()};
    if (!extraCaFile.empty()) {
        // Adds to the system's certificates and does not replace them.
        tlsContext_->load_verify_file(extraCaFile, ec);
        if (ec)
            co_return RtmpError{RtmpErrorKind::tlsFailure,
                                "Cannot load the CA file " + extraCaFile + ": " + ec.message()};
    }
    // OpenSSL clients accept any certificate by default. The mode has to be set before the stream
    // is created, since the stream copies it from the context.
    tlsContext_->set_verify_mode(asio::ssl::verify_peer);
    // The stream refers to socket_ and does not own a socket, so closing socket_, by close() or a
    // Deadline, also ends TLS operations.
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *tlsContext_);
    SSL* ssl = tls_->native_handle();
    std::error_code addressError;
    (void)asio::ip::make_address(url.host, addressError); // only: is the host a literal address?
    if (addressError) {
        // A name: SNI and a host name check against the certificate.
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        // A wildcard must stand for a whole label: "*.example.com" can match, "w*.example.com"
        // cannot.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl, url.host.c_str()) != 1)
            co_return RtmpError{RtmpErrorKind::tlsFailure, "Cannot check the certificate for " + url.host};
    } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1) {
        co_return RtmpError{RtmpErrorKind::tlsFailure, "Cannot check the certificate for " + url.host};
    }
    {
        Deadline deadline(*this, timeoutSeconds, "TLS handshake");
        auto [handshakeError] = co_await tls_->async_handshake(asio::ssl::stream_base::client, tuple);
        if (handshakeError) {
            // The verification result says why a certificate was refused, which is more useful
            // than the general handshake error. It is passed over after a timeout or close, where
            // that is the real cause.
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK && !timedOut_ && !closed_)
                co_return RtmpError{RtmpErrorKind::tlsFailure,
                                    std::string("TLS certificate verification failed: ") +
                                        X509_verify_cert_error_string(verify)};
            auto error = errorFor(handshakeError, "TLS handshake");
            // A connection lost in the middle of the handshake is reported as a TLS failure;
            // timeouts and cancellation keep their kind.
            if (error.kind == RtmpErrorKind::serverClosed || error.kind == RtmpErrorKind::networkFailure)
                error.kind = RtmpErrorKind::tlsFailure;
            co_return error;
        }
    }
    co_return std::nullopt;
}

// Succeeds only when the whole buffer is filled; an end of stream before that is an error. The
// caller keeps the buffer alive until the coroutine has finished.
asio::awaitable<std::optional<RtmpError>> Transport::readExact(std::span<std::uint8_t> buffer, double timeoutSeconds)
{
    Deadline deadline(*this, timeoutSeconds, "reading");
    std::error_code ec;
    if (tls_)
        std::tie(ec, std::ignore) = co_await asio::async_read(*tls_, asio::buffer(buffer.data(), buffer.size()), tuple);
    else
        std::tie(ec, std::ignore) = co_await asio::async_read(socket_, asio::buffer(buffer.data(), buffer.size()), tuple);
    if (ec)
        co_return errorFor(ec, "reading");
    co_return std::nullopt;
}

// Returns as soon as some bytes have arrived, possibly fewer than the buffer holds. There is no
// Deadline, so a silent server keeps it waiting until data comes or the socket closes.
asio::awaitable<std::variant<std::size_t, RtmpError>> Transport::readSome(std::span<std::uint8_t> buffer)
{
    std::error_code ec;
    std::size_t n = 0;
    if (tls_)
        std::tie(ec, n) = co_await tls_->async_read_some(asio::buffer(buffer.data(), buffer.size()), tuple);
    else
        std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), tuple);
    if (ec)
        co_return errorFor(ec, "reading");
    co_return n;
}

// Finishes once all of `data` has been handed to the socket. One call may take several partial
// writes, so the next call must wait for it, or the bytes of both could mix. An expired limit
// closes the whole connection, not just this write.
asio::awaitable<std::optional<RtmpError>> Transport::writeAll(std::span<const std::uint8_t> data,
                                                              double timeoutSeconds)
{
    Deadline deadline(*this, timeoutSeconds, "writing");
    std::error_code ec;
    if (tls_)
        std::tie(ec, std::ignore) = co_await asio::async_write(*tls_, asio::buffer(data.data(), data.size()), tuple);
    else
        std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), tuple);
    if (ec)
        co_return errorFor(ec, "writing");
    co_return std::nullopt;
}

} // namespace kestrel::rtmp
