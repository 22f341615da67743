/*
 * Covers how an RTMP address is split into scheme, host, port and application, which addresses are
 * refused, and how stream keys are kept out of printable text. parse() gives an empty result on
 * failure and explains it through an optional error string. The masking tests start from parsed
 * addresses and end with maskSecrets on plain sentences.
 */
#include "core/streaming/rtmp/RtmpUrl.h"

#include <gtest/gtest.h>

using namespace kestrel::rtmp;

TEST(RtmpUrl, ParsesIngestUrls)
{
    struct Case {
        const char* text;
        bool secure;
        const char* host;
        int port;
        const char* app;
        const char* tcUrl;
    };
    // Without a port, rtmp gets 1935 and rtmps 443, and tcUrl leaves the port out. The host is
    // lower-cased and a trailing slash dropped. IPv6 brackets are removed from host but kept in
    // tcUrl, and a query stays part of app.
    const Case cases[] = {
        {"rtmp://a.rtmp.example.com/live2", false, "a.rtmp.example.com", 1935, "live2", "rtmp://a.rtmp.example.com/live2"},
        {"rtmps://Live.Example.com/app/", true, "live.example.com", 443, "app", "rtmps://live.example.com/app"},
        {"rtmps://127.0.0.1:19443/live2", true, "127.0.0.1", 19443, "live2", "rtmps://127.0.0.1:19443/live2"},
        {"RTMP://[::1]:1936/a/b?x=1", false, "::1", 1936, "a/b?x=1", "rtmp://[::1]:1936/a/b?x=1"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto url = RtmpUrl::parse(c.text, &error);
        ASSERT_TRUE(url) << c.text << ": " << error;
        EXPECT_EQ(url->secure, c.secure) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->app, c.app) << c.text;
        EXPECT_EQ(url->tcUrl, c.tcUrl) << c.text;
    }
}

TEST(RtmpUrl, RejectsWhatCannotBeAnIngestUrl)
{
    // Port 0 and 70000 lie outside 1 to 65535, and "12ab" must not be read as 12. A host without
    // an application is refused with or without the final slash, as are user names, an unclosed
    // bracket and a space in the host.
    for (const char* text : {"", "live2", "http://host/app", "rtmp://", "rtmp://host", "rtmp://host/",
                             "rtmp://host:0/app", "rtmp://host:70000/app", "rtmp://host:12ab/app",
                             "rtmp://user:pw@host/app", "rtmp://[::1/app", "rtmp://ho st/app"}) {
        std::string error;
        EXPECT_FALSE(RtmpUrl::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(RtmpUrl, LoggableFormMasksAKeyPastedIntoThePath)
{
    // A key pasted after the application is sent to the server (it needs the
    // whole path), but never shown: loggable() is what logs and terminals get.
    struct Case {
        const char* text;
        const char* loggable;
        const char* keyInPath;
    };
    // Ordinary last segments such as "app" stay visible, while a key-like one is replaced even
    // when it is the whole application. A query is masked in full, yet keyInPath() stays empty for
    // it because it reports path segments only.
    const Case cases[] = {
        {"rtmp://a.example.com/live2", "rtmp://a.example.com/live2", ""},
        {"rtmp://a.example.com/live2/app", "rtmp://a.example.com/live2/app", ""},
        {"rtmp://a.example.com/live2/abcd-1234-efgh-5678-ijkl", "rtmp://a.example.com/live2/<redacted>",
         "abcd-1234-efgh-5678-ijkl"},
        {"rtmps://h:444/live/live_8412345_Xq9rT2", "rtmps://h:444/live/<redacted>", "live_8412345_Xq9rT2"},
        {"rtmp://h/app/sub/Zk83Jd93kQ", "rtmp://h/app/sub/<redacted>", "Zk83Jd93kQ"},
        {"rtmp://h/app?key=s3cr3t", "rtmp://h/app?<redacted>", ""},
        {"rtmp://h/Abcdefghijklmnop1234567890", "rtmp://h/<redacted>", "Abcdefghijklmnop1234567890"},
    };
    for (const auto& c : cases) {
        const auto url = RtmpUrl::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->loggable(), c.loggable) << c.text;
        EXPECT_EQ(url->keyInPath(), c.keyInPath) << c.text;
    }
    // Each occurrence of K1 is replaced, not just the first. The empty entry must be skipped,
    // since an empty search text matches at every position.
    EXPECT_EQ(maskSecrets("K1 is now published (K1) as K2", {"K1", "", "K2"}),
              "<redacted> is now published (<redacted>) as <redacted>");
    EXPECT_EQ(maskSecrets("no secret here", {"", "absent"}), "no secret here");
}
