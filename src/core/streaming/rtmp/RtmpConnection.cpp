/*
 * Runs one RTMP session at a time on a network thread of its own. The public methods post work to
 * that thread. There connectFlow opens the transport and shakes hands, readLoop turns incoming
 * bytes into messages for handleMessage, and send() queues bytes that writeLoop drains.
 * generationValue ties a session together: connecting and ending both raise it, so a coroutine
 * that resumes with an older number knows its session is over and leaves the current state alone.
 * What other threads may read or change sits in an atomic or behind a mutex.
 */
#include "core/streaming/rtmp/RtmpConnection.h"

#include "core/streaming/rtmp/ChunkStream.h"
#include "core/streaming/rtmp/Commands.h"
#include "core/streaming/rtmp/Handshake.h"
#include "core/streaming/rtmp/RtmpUrl.h"
#include "core/streaming/rtmp/Session.h"
#include "core/streaming/rtmp/Transport.h"
#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace kestrel::rtmp {

using log::Category;

// The io_context and the thread that runs it. It is destroyed after the
// connection's state, and its destruction frees any coroutine still parked
// in it.
class NetworkThread {
public:
    // Members are built in declaration order, so io_ and guard_ exist before the thread starts to
    // run. The guard counts as outstanding work; without it run() could find nothing to do and
    // return at once, and work posted later would never execute.
    NetworkThread() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~NetworkThread() { stop(); }
    void stop()
    {
        // A second stop() finds the thread no longer joinable and returns, so the destructor may
        // follow an explicit stop().
        if (!thread_.joinable())
            return;
        guard_.reset();
        // This makes run() return without executing the handlers still queued. Work that has to
        // happen must therefore be finished before stop() is called.
        io_.stop();
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach(); // destroyed from one of its own callbacks: cannot join
        else
            thread_.join();
    }
    asio::io_context& io() { return io_; }
    std::thread::id id() const { return thread_.get_id(); }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Holds the connection's state and is the Session that streams talk to. Members without a mutex or
// an atomic of their own belong to the network thread, apart from the constant settings. The
// coroutines hold it by shared_ptr, so it outlives their suspensions; command timers and the
// connect answer hold it weakly, so waiting for a server does not keep it alive.
struct RtmpConnection::Impl final : Session, std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, RtmpConnectionSettings settings) : io(io), settings(std::move(settings)) {}

    // --- Session (network thread unless noted) ---
    void post(std::function<void()> work) override
    {
        // The lock spans both the check and the post, so nothing can slip into io once the
        // destructor has set shutDown. Work offered after that is dropped, together with any
        // completion it carries.
        std::lock_guard lock(postMutex);
        if (shutDown)
            return;
        asio::post(io, std::move(work));
    }
    bool isConnected() const override { return connected.load(); }
    std::uint64_t generation() const override { return generationValue; }
    double requestTimeoutSeconds() const override { return settings.requestTimeoutSeconds; }

    // Cuts the message into chunks right away and leaves only finished bytes to writeLoop, so the
    // chunk size in force at this call applies even if it changes before the bytes go out. Without
    // a finished handshake the message is dropped and `written` gets false, through a post so that
    // it does not run inside the caller's send().
    void send(RtmpMessage message, std::function<void(bool)> written) override
    {
        if (!transport || !handshaken) {
            if (written)
                asio::post(io, [written = std::move(written)] { written(false); });
            return;
        }
        Outgoing item;
        writer.write(message, item.bytes);
        item.written = std::move(written);
        outgoing.push_back(std::move(item));
        // One loop per session drains the queue. While `writing` is set, a new item just joins and
        // the running loop picks it up; a second loop would put two writes on the transport at
        // once.
        if (!writing) {
            writing = true;
            asio::co_spawn(io, writeLoop(shared_from_this(), generationValue, transport), asio::detached);
        }
    }

    // Sends a command under a new transaction id. If an answer is wanted, it is registered before
    // the command is sent, and either the reply or the timer delivers it: the reply cancels the
    // timer, and the timer calls the answer only if cancel(id) returns true. Without an answer
    // function there is no timer and no entry, so the caller learns nothing of the outcome.
    void call(std::string name, std::uint32_t streamId, std::vector<AmfValue> arguments,
              Transactions::Answer answer) override
    {
        const double id = transactions.allocate();
        if (answer) {
            auto shared = std::make_shared<Transactions::Answer>(std::move(answer));
            auto cancelTimer = startTimer(settings.requestTimeoutSeconds, [weak = weak_from_this(), id, name, shared] {
                auto self = weak.lock();
                if (self && self->transactions.cancel(id))
                    (*shared)(RtmpError{RtmpErrorKind::timedOut, "The server did not answer " + name + " (timed out)"});
            });
            transactions.expect(id, [shared, cancelTimer](RtmpResult<RtmpCommand> result) {
                cancelTimer();
                (*shared)(std::move(result));
            });
        }
        send(encodeCommand(RtmpCommand{std::move(name), id, std::move(arguments)}, streamId), {});
    }

    // Runs `fire` once after the delay unless the returned function is called first. The wait
    // handler holds the timer itself, so the timer stays alive even if the caller discards that
    // function. A negative delay counts as 0.
    std::function<void()> startTimer(double seconds, std::function<void()> fire) override
    {
        auto timer = std::make_shared<asio::steady_timer>(io);
        // Cancelling the timer cannot recall a handler that is already queued because the time ran
        // out; that one arrives without an error code. The shared flag catches this case, so
        // `fire` does not run after a cancel.
        auto armed = std::make_shared<bool>(true);
        timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, seconds))));
        timer->async_wait([timer, armed, fire = std::move(fire)](const std::error_code& ec) {
            if (ec || !*armed)
                return;
            *armed = false;
            fire();
        });
        return [timer, armed] {
            *armed = false;
            timer->cancel();
        };
    }

    void attachStream(std::uint32_t streamId, std::weak_ptr<StreamListener> listener) override
    {
        // A second listener with the same id replaces the first. The map does not own listeners,
        // so a stream may be gone by the time a message for it arrives.
        streams[streamId] = std::move(listener);
    }
    void detachStream(std::uint32_t streamId) override { streams.erase(streamId); }

    // --- connection flow ---
    void startConnect(const std::string& text, std::function<void(RtmpResult<RtmpResponse>)> done)
    {
        // The old session ends before the new URL is parsed, so an invalid URL also costs a
        // connection that was running. The old connect's completion runs here too, before
        // pendingConnect is overwritten below.
        endSession(RtmpError{RtmpErrorKind::cancelled, "A new connection replaced this one"}, true);
        std::string why;
        auto url = RtmpUrl::parse(text, &why);
        if (!url) {
            log::error(Category::streaming, "RTMP connect refused: invalid URL (%{public}s)", why);
            done(RtmpError{RtmpErrorKind::invalidUrl, "Invalid ingest URL: " + why});
            return;
        }
        // The first connect runs as generation 1. If it ends, endSession() makes that 2 and the
        // next connect runs as 3, so anything left over from 1 matches neither.
        ++generationValue;
        pendingConnect = std::move(done);
        // Chunk sizes and half-read messages belong to one connection, so both codecs start
        // afresh. lastAckAt has to go back to 0 with them, because it is compared with the new
        // reader's byte count.
        reader = ChunkReader{};
        writer = ChunkWriter{};
        transactions.reset();
        outgoing.clear();
        writing = false;
        handshaken = false;
        peerWindow = 0;
        lastAckAt = 0;
        announcedWindow = 0;
        {
            std::lock_guard lock(infoMutex);
            negotiated = RtmpNegotiated{};
        }
        transport = std::make_shared<Transport>(io);
        log::notice(Category::streaming, "RTMP connecting to %{public}s", url->loggable());
        asio::co_spawn(io, connectFlow(shared_from_this(), generationValue, *url, transport), asio::detached);
    }

    // Opens the transport, shakes hands, then queues Set Chunk Size and the connect command; the
    // reply arrives through readLoop. The parameters are taken by value because the coroutine
    // outlives the call that spawned it, and references to that caller's locals would dangle after
    // the first suspension.
    static asio::awaitable<void> connectFlow(std::shared_ptr<Impl> self, std::uint64_t gen, RtmpUrl url,
                                             std::shared_ptr<Transport> transport)
    {
        const double ioTimeout = self->settings.ioTimeoutSeconds;
        // A late error from a replaced session is swallowed here; passing it on would end the
        // session that took its place.
        auto failed = [&](RtmpError error) {
            if (self->generationValue == gen)
                self->endSession(std::move(error), false);
        };
        if (auto error = co_await transport->open(url, self->settings.extraCaFile, ioTimeout)) {
            failed(*error);
            co_return;
        }
        if (self->generationValue != gen)
            co_return;

        Handshake handshake;
        if (auto error = co_await transport->writeAll(handshake.clientHello(), ioTimeout)) {
            failed(*error);
            co_return;
        }
        std::vector<std::uint8_t> s0s1(1 + Handshake::kPacketSize);
        if (auto error = co_await transport->readExact(s0s1, ioTimeout)) {
            // A server that hangs up in mid-handshake is reported as handshakeFailed. Other kinds,
            // such as timedOut, are kept and only gain the prefix.
            failed(RtmpError{error->kind == RtmpErrorKind::serverClosed ? RtmpErrorKind::handshakeFailed : error->kind,
                             "RTMP handshake failed: " + error->message});
            co_return;
        }
        std::string why;
        const auto c2 = handshake.answer(s0s1, why);
        if (c2.empty()) {
            failed(RtmpError{RtmpErrorKind::handshakeFailed, "RTMP handshake failed: " + why});
            co_return;
        }
        if (auto error = co_await transport->writeAll(c2, ioTimeout)) {
            failed(*error);
            co_return;
        }
        std::vector<std::uint8_t> s2(Handshake::kPacketSize);
        if (auto error = co_await transport->readExact(s2, ioTimeout)) {
            failed(RtmpError{error->kind == RtmpErrorKind::serverClosed ? RtmpErrorKind::handshakeFailed : error->kind,
                             "RTMP handshake failed: " + error->message});
            co_return;
        }
        if (self->generationValue != gen)
            co_return;
        // send() drops messages until this is set, so it has to come before the first one below.
        self->handshaken = true;
        asio::co_spawn(self->io, readLoop(self, gen, transport), asio::detached);

        self->send(makeSetChunkSize(self->settings.chunkSize), {});
        // The announcement above is already cut into chunks, so connect is the first message to
        // use the new size. If the writer switched only after connect, a connect longer than the
        // old size would be split where the server no longer expects it.
        self->writer.setChunkSize(self->settings.chunkSize);
        {
            std::lock_guard lock(self->infoMutex);
            self->negotiated.outgoingChunkSize = self->settings.chunkSize;
            self->negotiated.incomingChunkSize = ChunkWriter::kDefaultChunkSize;
        }
        std::weak_ptr<Impl> weak = self;
        self->call("connect", 0, {connectCommandObject(url.app, url.tcUrl)},
                   [weak, gen](RtmpResult<RtmpCommand> result) {
                       auto self = weak.lock();
                       if (!self || self->generationValue != gen)
                           return;
                       self->connectAnswered(std::move(result));
                   });
    }

    // Takes the reply to connect, or the error that stands in for it, such as a timeout. An _error
    // reply does not count as an RtmpError: `done` gets its status as a response, while
    // established and connected stay false and the transport stays open.
    void connectAnswered(RtmpResult<RtmpCommand> result)
    {
        if (auto* error = errorOf(result)) {
            endSession(*error, false);
            return;
        }
        const auto& command = std::get<RtmpCommand>(result);
        RtmpResponse response;
        response.status = command.status();
        {
            std::lock_guard lock(infoMutex);
            if (!command.arguments.empty())
                negotiated.serverProperties = command.arguments[0].describe();
            if (command.arguments.size() > 1)
                negotiated.serverInformation = command.arguments[1].describe();
        }
        const bool success = command.name == "_result";
        if (success) {
            established = true;
            connected = true;
        }
        log::notice(Category::streaming, "RTMP connect answered %{public}s code=%{public}s",
                    command.name, response.status ? response.status->code : std::string("(none)"));
        if (auto done = std::move(pendingConnect)) {
            // A moved-from std::function has an unspecified value, so the member is cleared by
            // hand before the callback runs.
            pendingConnect = nullptr;
            done(response);
        }
    }

    static asio::awaitable<void> readLoop(std::shared_ptr<Impl> self, std::uint64_t gen,
                                          std::shared_ptr<Transport> transport)
    {
        std::vector<std::uint8_t> buffer(64 * 1024);
        std::vector<RtmpMessage> messages;
        for (;;) {
            // No time limit is passed for reading, unlike for the handshake reads and the writes:
            // a server may have nothing to say while the client publishes.
            auto result = co_await transport->readSome(buffer);
            if (self->generationValue != gen)
                co_return;
            if (auto* error = std::get_if<RtmpError>(&result)) {
                self->endSession(*error, false);
                co_return;
            }
            const auto n = std::get<std::size_t>(result);
            messages.clear();
            if (!self->reader.feed(std::span(buffer.data(), n), messages)) {
                self->endSession(RtmpError{RtmpErrorKind::protocolViolation,
                                           "The server broke the RTMP protocol: " + self->reader.error()},
                                 false);
                co_return;
            }
            self->acknowledgeIfDue();
            for (auto& message : messages) {
                self->handleMessage(message);
                // A message can end the session, for example a "close" command. The rest of the
                // batch is then dropped.
                if (self->generationValue != gen)
                    co_return;
            }
        }
    }

    static asio::awaitable<void> writeLoop(std::shared_ptr<Impl> self, std::uint64_t gen,
                                           std::shared_ptr<Transport> transport)
    {
        while (self->generationValue == gen && !self->outgoing.empty()) {
            Outgoing item = std::move(self->outgoing.front());
            self->outgoing.pop_front();
            // Small messages queued behind this one go out in the same write.
            std::vector<std::function<void(bool)>> done;
            done.push_back(std::move(item.written));
            // Merging stops before the write would pass 65536 bytes. With 40000, 20000 and 10000
            // bytes queued, the first two go out as 60000 and the third waits for the next round.
            // A single item above the limit is still sent, alone.
            while (!self->outgoing.empty() && item.bytes.size() + self->outgoing.front().bytes.size() <= 64 * 1024) {
                auto& next = self->outgoing.front();
                item.bytes.insert(item.bytes.end(), next.bytes.begin(), next.bytes.end());
                done.push_back(std::move(next.written));
                self->outgoing.pop_front();
            }
            auto error = co_await transport->writeAll(item.bytes, self->settings.ioTimeoutSeconds);
            // If the session ended during the write, the items in hand report false even though
            // their bytes may have gone out. Items that were still queued got their false from
            // endSession().
            const bool current = self->generationValue == gen;
            for (auto& callback : done)
                if (callback)
                    callback(current && !error);
            if (!current)
                co_return;
            if (error) {
                self->endSession(*error, false);
                co_return;
            }
        }
        // Only the current session's loop may clear the flag. An outdated one would clear it for a
        // newer session whose own loop may be running.
        if (self->generationValue == gen)
            self->writing = false;
    }

    void acknowledgeIfDue()
    {
        const std::uint64_t received = reader.bytesRead();
        // With a window of 100000 and reads of 65536 bytes, the first read is too little, the
        // second brings the total to 131072 and is acknowledged, and the next acknowledgement
        // follows at 262144. A window of 0 means that the server has not asked for any.
        if (peerWindow > 0 && received - lastAckAt >= peerWindow) {
            lastAckAt = received;
            // The protocol field has 32 bits, so the reported total wraps after 4 GiB, while the
            // comparison above keeps using the 64-bit count.
            send(makeAcknowledgement(static_cast<std::uint32_t>(received)), {});
        }
    }

    void handleMessage(const RtmpMessage& message)
    {
        const auto& p = message.payload;
        switch (message.type) {
        case MessageType::setChunkSize: {
            std::lock_guard lock(infoMutex);
            negotiated.incomingChunkSize = reader.chunkSize();
            return;
        }
        case MessageType::windowAckSize:
            if (p.size() >= 4) {
                peerWindow = readBE32(p.data());
                std::lock_guard lock(infoMutex);
                negotiated.windowAckSize = peerWindow;
            }
            return;
        case MessageType::setPeerBandwidth:
            if (p.size() >= 4) {
                const std::uint32_t bandwidth = readBE32(p.data());
                {
                    std::lock_guard lock(infoMutex);
                    negotiated.peerBandwidth = bandwidth;
                }
                // Only a changed value is answered, so a server that repeats its bandwidth gets
                // one reply. announcedWindow starts at 0, hence a first bandwidth of 0 gets none.
                if (bandwidth != announcedWindow) {
                    announcedWindow = bandwidth;
                    send(makeWindowAckSize(bandwidth), {});
                }
            }
            return;
        case MessageType::userControl:
            // Ping request: answer with the same timestamp. Stream Begin and
            // the rest need nothing from a publisher.
            if (p.size() >= 6 && p[0] == 0 && p[1] == 6)
                send(makePingResponse(readBE32(p.data() + 2)), {});
            return;
        case MessageType::commandAmf0:
        case MessageType::commandAmf3:
            break;
        default:
            return; // acknowledgements, data, media, aggregate: nothing to do
        }
        std::string why;
        auto command = decodeCommand(message, why);
        if (!command) {
            // Without a reason the message is just ignored; with one, the session ends as a
            // protocol violation.
            if (!why.empty())
                endSession(RtmpError{RtmpErrorKind::protocolViolation, "The server sent an " + why}, false);
            return;
        }
        if (command->name == "_result" || command->name == "_error") {
            transactions.resolve(*command);
            return;
        }
        if (command->name == "close") {
            endSession(RtmpError{RtmpErrorKind::serverClosed, "The server closed the connection"}, false);
            return;
        }
        if (command->name != "onStatus")
            return; // onBWDone, onFCPublish, _checkbw…: informational
        auto listener = streams.find(message.streamId);
        if (listener == streams.end()) {
            // A "NetStream." status on an unknown stream id goes to the attached stream only if
            // there is exactly one. With two it would be a guess, so the status goes to the
            // connection's observers instead.
            const auto status = command->status();
            // Some servers answer stream commands on stream 0.
            if (status && status->code.rfind("NetStream.", 0) == 0 && streams.size() == 1)
                listener = streams.begin();
        }
        if (listener != streams.end()) {
            if (auto target = listener->second.lock())
                target->onStreamCommand(*command);
            return;
        }
        if (auto status = command->status())
            emitStatus(*status);
    }

    // Ends the current connection, if any, completing everything pending
    // with `reason`. `userInitiated`: close() or a new connect(), which
    // announce nothing.
    void endSession(RtmpError reason, bool userInitiated)
    {
        // Without a transport there is no session to end. This also makes a repeated call
        // harmless: the first reason is the one reported.
        if (!transport)
            return;
        const bool wasEstablished = established;
        // The number is raised and the state cleared before any callback below runs, so callbacks
        // and resuming coroutines already see the session as over.
        ++generationValue;
        established = false;
        connected = false;
        handshaken = false;
        transport->close();
        transport.reset();
        writing = false;
        auto pending = std::move(outgoing);
        outgoing.clear();
        for (auto& item : pending)
            if (item.written)
                item.written(false);
        if (userInitiated)
            log::notice(Category::streaming, "RTMP connection closed");
        else
            log::error(Category::streaming, "RTMP connection ended: %{public}s (%{public}s)", reason.message,
                       errorKindName(reason.kind));
        // An answer still registered for connect is failed here too, but it sees the changed
        // generation and returns. `done` is therefore called just once, from pendingConnect below.
        transactions.failAll(reason);
        // A listener may call detachStream() while it is being told, which erases from `streams`.
        // Looping over a moved-out map keeps that from disturbing the iteration.
        auto listeners = std::move(streams);
        streams.clear();
        for (auto& [id, weak] : listeners)
            if (auto listener = weak.lock())
                listener->onSessionEnded(reason);
        if (auto done = std::move(pendingConnect)) {
            pendingConnect = nullptr;
            done(reason);
        }
        if (wasEstablished && !userInitiated)
            emitStatus(RtmpStatus{"NetConnection.Connect.Closed", "status", reason.message});
    }

    void emitStatus(const RtmpStatus& status)
    {
        log::notice(Category::streaming, "RTMP status code=%{public}s level=%{public}s", status.code, status.level);
        // Observers are called from a copy, without the lock, so they may add or remove observers
        // without deadlocking. One removed during the round can still be called in it.
        std::vector<StatusObserver> current;
        {
            std::lock_guard lock(observerMutex);
            for (auto& [id, observer] : observers)
                current.push_back(observer);
        }
        for (auto& observer : current)
            observer(status);
    }

    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::function<void(bool)> written;
    };

    asio::io_context& io;
    const RtmpConnectionSettings settings;

    std::mutex postMutex;
    bool shutDown = false; // guarded by postMutex

    // Network thread only.
    std::shared_ptr<Transport> transport;
    ChunkReader reader;
    ChunkWriter writer;
    Transactions transactions;
    std::uint64_t generationValue = 0;
    bool established = false;
    bool handshaken = false;
    std::function<void(RtmpResult<RtmpResponse>)> pendingConnect;
    std::deque<Outgoing> outgoing;
    bool writing = false;
    std::uint32_t peerWindow = 0;
    std::uint64_t lastAckAt = 0;
    std::uint32_t announcedWindow = 0;
    std::map<std::uint32_t, std::weak_ptr<StreamListener>> streams;

    std::atomic<bool> connected{false};

    mutable std::mutex infoMutex;
    RtmpNegotiated negotiated;

    std::mutex observerMutex;
    std::map<ObserverId, StatusObserver> observers;
    ObserverId nextObserverId = 1;
};

// thread_ is declared before impl_ in the class, so it is built first and its io_context is there
// for Impl to refer to.
RtmpConnection::RtmpConnection(RtmpConnectionSettings settings)
    : thread_(std::make_unique<NetworkThread>()), impl_(std::make_shared<Impl>(thread_->io(), std::move(settings)))
{
}

RtmpConnection::~RtmpConnection()
{
    // Close on the network thread, then stop it. Nothing is called back.
    {
        std::lock_guard lock(impl_->observerMutex);
        impl_->observers.clear();
    }
    // The promise is shared because std::function needs a copyable callable, and because the
    // posted work may still use it after the wait below has given up.
    auto closed = std::make_shared<std::promise<void>>();
    auto future = closed->get_future();
    impl_->post([impl = impl_, closed] {
        // With pendingConnect emptied and the transactions reset first, endSession() finds no
        // connect completion to call.
        impl->pendingConnect = nullptr;
        impl->transactions.reset();
        impl->endSession(RtmpError{RtmpErrorKind::cancelled, "The connection object was destroyed"}, true);
        closed->set_value();
    });
    {
        std::lock_guard lock(impl_->postMutex);
        // Set only after the closing work is posted; the other way round, post() would drop that
        // work as well.
        impl_->shutDown = true;
    }
    // stop() may leave queued work unrun, so the closing work gets up to 2 seconds to finish
    // first. On the network thread itself the wait would be pointless, since the work could not
    // run while that thread is blocked.
    if (std::this_thread::get_id() != thread_->id())
        future.wait_for(std::chrono::seconds(2));
    thread_->stop();
    impl_.reset();
    thread_.reset();
}

void RtmpConnection::connect(const std::string& url, std::function<void(RtmpResult<RtmpResponse>)> done)
{
    impl_->post([impl = impl_, url, done = std::move(done)]() mutable { impl->startConnect(url, std::move(done)); });
}

void RtmpConnection::close(std::function<void()> done)
{
    impl_->post([impl = impl_, done = std::move(done)] {
        // With no connection this returns at once, and `done` is still called.
        impl->endSession(RtmpError{RtmpErrorKind::cancelled, "The connection was closed"}, true);
        if (done)
            done();
    });
}

bool RtmpConnection::isConnected() const
{
    return impl_->connected.load();
}

RtmpConnection::ObserverId RtmpConnection::addStatusObserver(StatusObserver observer)
{
    std::lock_guard lock(impl_->observerMutex);
    // Ids count up from 1 and are not reused, so a stale id cannot remove someone else's observer.
    const auto id = impl_->nextObserverId++;
    impl_->observers[id] = std::move(observer);
    return id;
}

void RtmpConnection::removeStatusObserver(ObserverId id)
{
    std::lock_guard lock(impl_->observerMutex);
    impl_->observers.erase(id);
}

RtmpNegotiated RtmpConnection::negotiated() const
{
    std::lock_guard lock(impl_->infoMutex);
    return impl_->negotiated;
}

const RtmpConnectionSettings& RtmpConnection::settings() const
{
    return impl_->settings;
}

std::shared_ptr<Session> RtmpConnection::session() const
{
    // A holder can keep Impl alive beyond this object. post() then drops what it is given, as the
    // io_context behind it is gone.
    return impl_;
}

} // namespace kestrel::rtmp
