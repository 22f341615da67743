/*
 * Drives a live streamer through start, publish, failure and stop against a fake connection and a
 * fake stream whose answers are scripted in advance. A test pushes answers onto the connects and
 * publishes queues, runs start on another thread of control, waits for it to finish and lets late
 * events settle. It then compares the call counts, the streamer's state, the collected errors and
 * the log lines, which together show both what happened and what did not. Scripts must be pushed
 * before the call that uses them, and the log is cleared where a count should cover one step only.
 * The last two tests leave the fixture aside and check the timeout helper and the retry delay
 * directly.
 */
#include "LiveFixture.h"

#include "core/services/LanguageManager.h"
#include "core/streaming/WithTimeout.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QFile>

#include <map>

using namespace kestrel;
using namespace kestrel::test;
using Kind = LiveStreamerError::Kind;
using Case = StreamingState::Case;

namespace {

// One row of the start failure table: the scripted answers, one for each attempt the row should
// reach, and the single error that must come out at the end.
struct StartFailureCase {
    const char* name;
    std::vector<Scripted> connects;
    std::vector<Scripted> publishes;
    // Is 2 when the failure is retried and 1 when it is final. The expected numbers of retry and
    // failure log lines are derived from it too.
    int expectedConnects;
    Kind kind;
    // A text starting with stream.error. is a lookup key, followed by its argument after a colon
    // if it has one. The other texts are the server's own description, passed on unchanged.
    std::string message;
};

} // namespace

// Each start cycle that cannot publish ends in failed with exactly one onError,
// after at most one retry, whichever way connect or publish went wrong.
TEST_F(LiveFixture, StartFailuresRetryOnceAndReportOnce)
{
    // The kind does not simply name the step that failed. A rejected connect or one without a
    // status is reported as connect, while timeouts, socket errors and an invalid URL are reported
    // as publish although they also happen during connect. Rows that must not retry script just
    // one connect answer.
    const std::vector<StartFailureCase> cases = {
        {"connect never answers", {Scripted::hang(), Scripted::hang()}, {}, 2, Kind::publish, "stream.error.timeout"},
        {"connect rejected",
         {Scripted::status("NetConnection.Connect.Rejected", "error", "App not found"),
          Scripted::status("NetConnection.Connect.Rejected", "error", "App not found")},
         {}, 2, Kind::connect, "App not found"},
        {"connect without status", {Scripted::noStatus(), Scripted::noStatus()}, {}, 2, Kind::connect,
         "stream.error.failed_connect_ingest"},
        {"client times out itself", {Scripted::error("Handshake Timed Out"), Scripted::error("Handshake Timed Out")}, {},
         2, Kind::publish, "stream.error.timeout"},
        {"client reports a typed timeout",
         {Scripted::error("handshake stalled", RtmpFailureKind::timedOut),
          Scripted::error("handshake stalled", RtmpFailureKind::timedOut)},
         {}, 2, Kind::publish, "stream.error.timeout"},
        {"socket error",
         {Scripted::error("Connection refused", RtmpFailureKind::unreachable),
          Scripted::error("Connection refused", RtmpFailureKind::unreachable)},
         {}, 2, Kind::publish, "stream.error.could_not_start: Connection refused"},
        {"invalid URL is final", {Scripted::error("Invalid ingest URL: no host", RtmpFailureKind::invalidUrl)}, {}, 1,
         Kind::publish, "stream.error.could_not_start: Invalid ingest URL: no host"},
        {"publish denied is final",
         {Scripted::status("NetConnection.Connect.Success")},
         {Scripted::status("NetStream.Publish.BadName", "error", "Publishing DENIED for this name")}, 1, Kind::publish,
         "Publishing DENIED for this name"},
        {"publish denied without a description is final",
         {Scripted::status("NetConnection.Connect.Success")},
         {Scripted::status("NetStream.Publish.Denied", "error", "")}, 1, Kind::publish, ""},
        {"the server hanging up on publish refuses the key, so it is final",
         {Scripted::status("NetConnection.Connect.Success")}, {Scripted::noStatus()}, 1, Kind::publish,
         "stream.error.failed_publish_check_key"},
        {"other publish failure is retried",
         {Scripted::status("NetConnection.Connect.Success"), Scripted::status("NetConnection.Connect.Success")},
         {Scripted::status("NetStream.Publish.Failed", "error", "Server busy"),
          Scripted::status("NetStream.Publish.Failed", "error", "Server busy")},
         2, Kind::publish, "Server busy"},
        {"a retryable failure is retried even when its text names a bad key",
         {Scripted::status("NetConnection.Connect.Success"), Scripted::status("NetConnection.Connect.Success")},
         {Scripted::status("NetStream.Publish.Failed", "error", "Bad gateway for key slot, denied for now"),
          Scripted::status("NetStream.Publish.Failed", "error", "Bad gateway for key slot, denied for now")},
         2, Kind::publish, "Bad gateway for key slot, denied for now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets new fakes before the streamer is made, so calls() counts from zero and no
        // unused answer from the row before can be taken by this one.
        connection = std::make_shared<FakeConnection>();
        stream = std::make_shared<FakeStream>();
        errors.clear();
        make(fastOptions(0.05));
        for (const auto& s : c.connects)
            connection->connects.push(s);
        for (const auto& s : c.publishes)
            stream->publishes.push(s);
        // Cleared last, just before the start, so that the counts below cover this start cycle
        // alone.
        lines().clear();

        // A failed ASSERT leaves the whole test function, so the rows after a start that does not
        // finish are not run.
        ASSERT_TRUE(finishes(startAsync()));
        // Leaves time for late events; without it a second onError could arrive after the size
        // check and go unnoticed.
        settle();
        EXPECT_EQ(connection->connects.calls(), c.expectedConnects);
        EXPECT_EQ(count("Connect attempt 2"), c.expectedConnects == 2 ? 1 : 0);
        EXPECT_EQ(count("Scheduling retry in"), c.expectedConnects == 2 ? 1 : 0);
        EXPECT_EQ(count("Connect attempt 3"), 0);
        // Every failed attempt writes its own line, so a retried row has 2 of them although only
        // one error is reported.
        EXPECT_EQ(count("Start/publish failure attempt="), c.expectedConnects);
        const StreamingState state = streamer->state();
        // Checked with ASSERT because the error compared next belongs to the failed state.
        ASSERT_TRUE(state.is(Case::failed));
        EXPECT_EQ(state.error(), (LiveStreamerError{c.kind, c.message}));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], (LiveStreamerError{c.kind, c.message}));
        // The state stays connecting across the retry, so even two failed attempts make a single
        // transition to failed.
        EXPECT_EQ(count("State connecting -> failed reason=start failed"), 1);
        for (const auto& l : lines())
            EXPECT_EQ(l.find(kKey), std::string::npos) << "stream key logged: " << l;
    }
}

// A first failure that the retry makes good must stay invisible to the user: it is neither
// reported through onError nor left in the state.
TEST_F(LiveFixture, ARetriedConnectFailureCanStillPublish)
{
    make();
    connection->connects.push(Scripted::error("Connection reset by peer"));
    connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
    stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
    ASSERT_TRUE(finishes(startAsync()));
    settle();
    EXPECT_TRUE(streamer->isPublishing());
    EXPECT_TRUE(errors.empty());
    // The key is given to publish as the stream name, while the connection gets the URL
    // separately.
    EXPECT_EQ(stream->lastName, kKey);
    EXPECT_EQ(connection->lastUrl, kUrl);
    EXPECT_EQ(count("State connecting -> publishing reason=publish acknowledged"), 1);
    EXPECT_EQ(count("Publish started"), 1);
}

TEST_F(LiveFixture, StartIsRefusedWhileConnectingPublishingOrStopping)
{
    make();
    // Checks one refused start. It must return promptly even while another operation is blocked,
    // write the refusal line once and cause no transition. Clearing the log first matters, since
    // the transitions that led to this state would otherwise be counted under "State ".
    const auto refusedIn = [&](const char* stateName) {
        lines().clear();
        auto f = startAsync();
        EXPECT_TRUE(finishes(f, 1000)) << stateName;
        EXPECT_EQ(count(std::string("Ignoring start request in state=") + stateName), 1);
        EXPECT_EQ(count("State "), 0) << stateName;
        EXPECT_EQ(streamer->state().name(), std::string(stateName));
    };

    connection->connects.push(Scripted::hang());
    auto first = startAsync();
    // Waits until the first connect has really been called; before that the second start might not
    // meet the connecting state.
    ASSERT_TRUE(waitUntil([&] { return connection->connects.calls() == 1; }));
    refusedIn("connecting");
    // Ends the hanging connect. The first start has to finish before the next session is
    // published, or the two would overlap.
    streamer->stop();
    ASSERT_TRUE(finishes(first));

    publish();
    refusedIn("publishing");

    // Holds the stream's close until the release below, which keeps the streamer in stopping long
    // enough to try a start there.
    stream->holdClose = true;
    stream->closes.push(Scripted::waitForRelease(Scripted::noStatus()));
    auto stopping = stopAsync();
    ASSERT_TRUE(waitUntil([&] { return streamer->state().is(Case::stopping); }));
    refusedIn("stopping");
    stream->closes.release();
    ASSERT_TRUE(finishes(stopping));
    EXPECT_TRUE(streamer->state().is(Case::idle));
    settle();
    EXPECT_TRUE(errors.empty());
}

// Both attempts of the first start use up their answers, so the answers pushed afterwards serve
// the second start. That start leaves failed directly, with no stop in between.
TEST_F(LiveFixture, StartFromFailedIsAccepted)
{
    make();
    connection->connects.push(Scripted::noStatus());
    connection->connects.push(Scripted::noStatus());
    ASSERT_TRUE(finishes(startAsync()));
    ASSERT_TRUE(streamer->state().is(Case::failed));

    connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
    stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
    ASSERT_TRUE(finishes(startAsync()));
    EXPECT_EQ(count("State failed -> connecting reason=start requested"), 1);
    EXPECT_TRUE(streamer->isPublishing());
}

// A stop while the start cycle waits on the network makes the cycle stale:
// it ends without a failure line and without onError.
TEST_F(LiveFixture, StopMakesAWaitingStartCycleStale)
{
    struct StaleCase {
        const char* name;
        // Chooses the point at which the stop arrives: while the first connect is waiting, or
        // after it has failed and the retry is pending.
        bool duringRetryDelay;
        Scripted firstConnect;
    };
    const StaleCase cases[] = {
        {"connect honours the stop", false, Scripted::hang()},
        {"connect answers after the stop", false,
         Scripted::waitForRelease(Scripted::status("NetConnection.Connect.Success"))},
        {"stop during the retry delay", true, Scripted::error("Connection refused")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connection = std::make_shared<FakeConnection>();
        stream = std::make_shared<FakeStream>();
        errors.clear();
        auto options = fastOptions();
        // The longer base delay keeps the retry pending long enough for the stop to land inside
        // it.
        options.retryPolicy.baseDelaySeconds = c.duringRetryDelay ? 0.3 : 0.01;
        make(options);
        connection->connects.push(c.firstConnect);
        // A success is ready for publish, so a stale cycle that carried on would get through. That
        // is what gives the check for zero publish calls its meaning.
        stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
        lines().clear();

        auto starting = startAsync();
        // In the retry case the connect call is already over, so the log line is the signal to
        // stop; in the others it is the call itself.
        if (c.duringRetryDelay)
            ASSERT_TRUE(eventuallyLogged("Scheduling retry in"));
        else
            ASSERT_TRUE(waitUntil([&] { return connection->connects.calls() == 1; }));
        // The first attempt's failure may already be logged in the retry case. Comparing with this
        // number shows that the stop adds no failure line of its own.
        const int failuresBefore = count("Start/publish failure");
        streamer->stop();
        // Lets the held connect succeed only after the stop, so its answer reaches a cycle that is
        // already stale.
        connection->connects.release();
        ASSERT_TRUE(finishes(starting));
        // The longer wait in the retry case gives a retry that outlived the stop time to show up
        // as a second connect call.
        settle(c.duringRetryDelay ? 400 : 60);

        EXPECT_TRUE(streamer->state().is(Case::idle));
        EXPECT_EQ(count("State connecting -> stopping reason=stop requested"), 1);
        EXPECT_EQ(count("State stopping -> idle reason=stop completed"), 1);
        EXPECT_EQ(count("Start/publish failure"), failuresBefore);
        EXPECT_EQ(connection->connects.calls(), 1);
        EXPECT_EQ(stream->publishes.calls(), 0);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(LiveFixture, StopInIdleAndStopTwiceDoNothing)
{
    make();
    streamer->stop();
    // A stop in idle must not log anything at all, not even a refusal.
    EXPECT_EQ(lines().size(), 0u);

    publish();
    lines().clear();
    streamer->stop();
    EXPECT_EQ(count("Publishing stopped"), 1);
    // Cleared again so that the first stop's lines are not taken for output of the second.
    lines().clear();
    streamer->stop();
    EXPECT_EQ(count("Publishing stopped"), 0);
    EXPECT_EQ(count("State "), 0);
    EXPECT_TRUE(streamer->state().is(Case::idle));
    EXPECT_FALSE(streamer->isPublishing());
}

TEST_F(LiveFixture, ConnectionClosedMattersOnlyBeforePublishing)
{
    make();
    publish();
    connection->sendStatus({"NetConnection.Connect.Closed", "status", "Connection closed."});
    // The event is handled asynchronously. Waiting for its log line first ensures that the checks
    // for no effect are made after it was seen, not before it arrived.
    ASSERT_TRUE(eventuallyLogged("Conn status code=NetConnection.Connect.Closed level=status"));
    settle();
    EXPECT_TRUE(streamer->isPublishing());
    EXPECT_TRUE(errors.empty());
    streamer->stop();

    // The same event while connecting is a connect failure; the cycle then ends quietly.
    connection->connects.push(Scripted::hang());
    auto starting = startAsync();
    // The count is 2 because the same fake connection already served the publish above.
    ASSERT_TRUE(waitUntil([&] { return connection->connects.calls() == 2; }));
    connection->sendStatus({"NetConnection.Connect.Closed", "status", ""});
    ASSERT_TRUE(finishes(starting));
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    settle();
    const auto expected =
        LiveStreamerError::connect("Connection closed by server. Check your stream key and try again.");
    EXPECT_EQ(errors, std::vector<LiveStreamerError>{expected});
    EXPECT_EQ(streamer->state(), StreamingState::failed(expected));
    EXPECT_EQ(count("State connecting -> failed reason=connect closed"), 1);
    // The status event itself moved the state to failed. The start cycle finds itself overtaken
    // and must not report the same failure again.
    EXPECT_EQ(count("Start/publish failure"), 0);
}

// One event produces two errors in a fixed order, runtime first and then publish. The state ends
// up holding the second, through a transition from failed to failed.
TEST_F(LiveFixture, StreamErrorDenialReportsRuntimeThenPublish)
{
    make();
    publish();
    // The level is written with a capital letter here, and the event must still be treated as an
    // error.
    stream->sendStatus({"NetStream.Publish.Denied", "Error", "Key revoked"});
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 2; }));
    settle();
    EXPECT_EQ(errors, (std::vector<LiveStreamerError>{LiveStreamerError::runtime("Stream error: Key revoked"),
                                                      LiveStreamerError::publish("Key revoked")}));
    EXPECT_EQ(streamer->state(), StreamingState::failed(LiveStreamerError::publish("Key revoked")));
    EXPECT_EQ(count("State publishing -> failed reason=stream status error"), 1);
    EXPECT_EQ(count("State failed -> failed reason=publish denied"), 1);
    EXPECT_FALSE(streamer->isPublishing());

    // A failed session is left by stop, and a new start works.
    streamer->stop();
    publish();
}

TEST_F(LiveFixture, StatusEventsAreLoggedInEveryStateButActOnlyWhileActive)
{
    make();
    connection->sendStatus({"NetConnection.Connect.Failed", "error", ""});
    stream->sendStatus({"NetStream.Publish.BadName", "error", ""});
    // The stream event is sent last, so its line is the one waited for; the connection event is
    // expected to be in the log by then.
    ASSERT_TRUE(eventuallyLogged("Stream status code=NetStream.Publish.BadName level=error"));
    EXPECT_EQ(count("Conn status code=NetConnection.Connect.Failed level=error"), 1);
    settle();
    EXPECT_TRUE(streamer->state().is(Case::idle));
    EXPECT_TRUE(errors.empty());

    publish();
    connection->sendStatus({"NetConnection.Connect.NetworkChange", "error", ""});
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], LiveStreamerError::runtime("Connection error"));
}

// A refused key is final in every interface language: the retry decision
// must not depend on words of the (translated) message. The streamer takes its
// texts from a language manager set to each language, as the command line's
// --language does.
TEST_F(LiveFixture, ARefusedKeyIsTriedOnceInEveryLanguage)
{
    struct Refusal {
        const char* name;
        Scripted answer;
        // True when the server sends no text of its own, so the message comes from the language
        // manager. A description from the server is passed on as it is, whatever the interface
        // language.
        bool messageIsLocalized;
    };
    const Refusal refusals[] = {
        {"the server hangs up instead of answering", Scripted::noStatus(), true},
        {"the server answers Denied", Scripted::status("NetStream.Publish.Denied", "error", "Zugang verweigert"), false},
    };
    const char* const languages[] = {"de", "en"};
    std::map<std::string, std::string> refusedText; // language → its "check your key" text
    for (const char* language : languages) {
        const QString path = QString::fromStdString(sandbox()) + QStringLiteral("/live-language-%1.ini").arg(language);
        // Removes settings left by an earlier run, so that the language list passed to the manager
        // decides the language and not a stored choice.
        QFile::remove(path);
        Preferences preferences(path);
        NotificationCenter center;
        LanguageManager languageManager(preferences, center, [language] { return QStringList{QString::fromLatin1(language)}; });
        ASSERT_EQ(languageManager.effectiveCode(), QString::fromLatin1(language));
        auto options = fastOptions(0.05);
        // Captures the manager by reference, and the manager lives for one turn of the loop only.
        // Every streamer made with these options must therefore be gone before the turn ends.
        options.localized = [&languageManager](const std::string& key, const std::vector<std::string>& arguments) {
            QVariantList values;
            for (const auto& a : arguments)
                values << QString::fromStdString(a);
            return languageManager.localized(QString::fromStdString(key), values).toStdString();
        };
        // The expected text comes from the same lookup the streamer uses, so the test does not
        // depend on the wording of a translation.
        refusedText[language] = options.localized("stream.error.failed_publish_check_key", {});

        for (const auto& refusal : refusals) {
            SCOPED_TRACE(std::string(language) + ": " + refusal.name);
            connection = std::make_shared<FakeConnection>();
            stream = std::make_shared<FakeStream>();
            errors.clear();
            make(options);
            // A second attempt would be answered with success: only a retry could publish.
            connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
            connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
            stream->publishes.push(refusal.answer);
            stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
            lines().clear();

            ASSERT_TRUE(finishes(startAsync()));
            settle();
            EXPECT_EQ(connection->connects.calls(), 1);
            EXPECT_EQ(stream->publishes.calls(), 1);
            EXPECT_EQ(count("Scheduling retry in"), 0);
            // The refusal is logged as a kind of its own, which is independent of the words in the
            // message.
            EXPECT_EQ(count("kind=refusedKey"), 1);
            // The status is read only for the answer that carries one; the hang-up answer has none
            // to take a description from.
            const std::string message =
                refusal.messageIsLocalized ? refusedText[language] : refusal.answer.response.status->description;
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], LiveStreamerError::publish(message));
            EXPECT_TRUE(streamer->state().is(Case::failed));
            streamer->stop();
        }
        streamer.reset(); // its text lookup refers to this language manager
    }
    // The languages really differ, and German does not happen to name the key in English.
    EXPECT_NE(refusedText["de"], refusedText["en"]);
    // If the German text contained this word, a retry decision based on searching the message for
    // it would pass here as well.
    EXPECT_EQ(refusedText["de"].find("key"), std::string::npos);
}

// Covers the three ways a call can end: a result in time, the time limit, and the work's own
// exception, which is passed through to the caller.
TEST(WithTimeout, FirstToFinishDecides)
{
    EXPECT_EQ(withTimeout(5.0, {}, [](std::stop_token) { return 7; }), 7);
    // The work runs until its stop token is triggered, which here happens through the 10 ms limit.
    // The caller must then see TimeoutError and not the "cancelled" error the work throws while
    // ending.
    EXPECT_THROW(withTimeout(0.01, {}, [](std::stop_token stop) {
                     while (!stop.stop_requested())
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     throw std::runtime_error("cancelled");
                     // Never reached, but it gives the lambda its int result type; with the throw
                     // alone the type would be deduced as void.
                     return 0;
                 }),
                 TimeoutError);
    EXPECT_THROW(withTimeout(5.0, {}, [](std::stop_token) -> int { throw std::runtime_error("refused"); }),
                 std::runtime_error);
}

TEST(RetryPolicy, DelayIsBasePlusJitterWithinItsBounds)
{
    const RetryPolicy policy;
    // 2 to the power of 53, up to which a double holds every whole number exactly, so the
    // fractions below carry no rounding error.
    const std::uint64_t top = std::uint64_t{1} << 53;
    EXPECT_DOUBLE_EQ(policy.retryDelaySeconds(0, [] { return std::uint64_t{0}; }), 1.0);
    EXPECT_DOUBLE_EQ(policy.retryDelaySeconds(0, [&] { return top; }), 1.25);
    // The jitter grows with the delay. The first delay is 1.0 plus at most a quarter, 1.25. The
    // second fits a base of 2.0 whose quarter is 0.5, and half of that gives 2.25.
    EXPECT_DOUBLE_EQ(policy.retryDelaySeconds(1, [&] { return top / 2; }), 2.25);
    for (int i = 0; i < 100; ++i) {
        // Without a number source passed in, the policy draws its own random numbers, so only the
        // bounds can be checked, over 100 draws.
        const double d = policy.retryDelaySeconds(0);
        EXPECT_GE(d, 1.0);
        EXPECT_LE(d, 1.25);
    }
}
