#pragma once

#include "FakePublishingClient.h"
#include "core/streaming/LiveStreamer.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::test {

inline constexpr const char* kUrl = "rtmp://127.0.0.1:1935/live2";
inline constexpr const char* kKey = "abcd-efgh-ijkl";

// A streamer wired to the fake client, with every timer in milliseconds.
class LiveFixture : public ::testing::Test {
protected:
    void SetUp() override { log::captureForTests(true); }
    void TearDown() override
    {
        if (streamer)
            streamer->stop(); // wakes a cycle a failed test left waiting
        connection->connects.release();
        stream->publishes.release();
        stream->closes.release();
        stream->openGate();
        for (auto& f : running)
            f.wait();
        streamer.reset();
        log::captureForTests(false);
    }

    // Tests that stop a waiting cycle keep the timers long, so a loaded
    // machine cannot make the timer win the race against the test's stop.
    static LiveStreamerOptions fastOptions(double networkTimeoutSeconds = 10.0)
    {
        LiveStreamerOptions o;
        o.connectTimeoutSeconds = networkTimeoutSeconds;
        o.publishTimeoutSeconds = networkTimeoutSeconds;
        o.retryPolicy.baseDelaySeconds = 0.01;
        o.telemetryIntervalSeconds = 0.02;
        o.jitterDraw = [] { return std::uint64_t{0}; };
        return o;
    }

    void make(LiveStreamerOptions options = fastOptions())
    {
        streamer = LiveStreamer::create(connection, stream, std::move(options));
        streamer->setOnError([this](const LiveStreamerError& e) {
            EXPECT_TRUE(mainthread::isCurrent());
            errors.push_back(e);
        });
    }

    // start blocks until its cycle ends, so it runs on a thread of its own.
    std::shared_future<void> startAsync()
    {
        auto s = streamer;
        std::shared_future<void> f = std::async(std::launch::async, [s]() mutable {
            s->start(kUrl, kKey);
            s.reset(); // the future keeps its callable: let go of the streamer
        }).share();
        running.push_back(f);
        return f;
    }
    std::shared_future<void> stopAsync()
    {
        auto s = streamer;
        std::shared_future<void> f = std::async(std::launch::async, [s]() mutable {
            s->stop();
            s.reset();
        }).share();
        running.push_back(f);
        return f;
    }
    static bool done(const std::shared_future<void>& f)
    {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    bool finishes(const std::shared_future<void>& f, int timeoutMs = 3000)
    {
        return waitUntil([&] { return done(f); }, timeoutMs);
    }

    void publish()
    {
        connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
        stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
        ASSERT_TRUE(finishes(startAsync()));
        ASSERT_TRUE(streamer->isPublishing());
    }

    // Lets posted main-thread work (onError) run.
    void settle(int ms = 60)
    {
        waitUntil([] { return false; }, ms);
    }

    std::vector<std::string>& lines()
    {
        for (auto& l : log::takeCaptured())
            logged.push_back(std::move(l));
        return logged;
    }
    int count(const std::string& fragment)
    {
        const auto& all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
    }
    bool eventuallyLogged(const std::string& fragment, int timeoutMs = 3000)
    {
        return waitUntil([&] { return count(fragment) > 0; }, timeoutMs);
    }

    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    std::shared_ptr<LiveStreamer> streamer;
    std::vector<LiveStreamerError> errors;
    std::vector<std::shared_future<void>> running;
    std::vector<std::string> logged;
};

} // namespace kestrel::test
