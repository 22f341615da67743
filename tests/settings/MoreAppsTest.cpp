/*
 * Runs the more-apps view model and its QML screen against a small HTTP server on loopback. The
 * tests fill the server's answers by path and write the app id and base URL into a fresh
 * preferences file before they create the view model or the scene. Server and client share the
 * test's thread, so an answer arrives only while a wait runs the event loop. The paths the server
 * has recorded then show which requests were made and which were not.
 */
#include "settings/QmlScene.h"

#include "features/settings/MoreAppsViewModel.h"
#include "platform/SystemLinks.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A small HTTP/1.1 server on loopback: one canned answer per path, an
// optional delay, and the paths asked for.
class FixtureServer {
public:
    // An aggregate, so tests can write {500, "oops"} or {200, body, 300} and leave the rest at its
    // defaults.
    struct Answer {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
    };
    FixtureServer()
    {
        // Without a port argument the system picks a free one, which base() reads back.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        // One signal can stand for several waiting connections, hence the inner loop.
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    // Looked up by the exact request target when a request arrives; a path without an entry gets
    // 404 and "{}".
    std::map<QString, Answer> answers;
    QStringList requested;

private:
    // The request line "GET /logo/heron.png HTTP/1.1" split at spaces has the path at index 1.
    // Each path is recorded before it is looked up, so requests answered with 404 count too.
    void serve(QTcpSocket* socket)
    {
        const QByteArray head = socket->readAll();
        const QString path = QString::fromLatin1(head.split(' ').value(1));
        requested << path;
        const auto found = answers.find(path);
        // A copy, which the reply captures by value, so a delayed reply does not depend on the map
        // entry.
        const Answer answer = found != answers.end() ? found->second : Answer{404, "{}"};
        auto reply = [socket, answer] {
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: application/json\r\n"
                "Connection: close\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
            socket->write(response);
            // Qt closes the connection only after the pending bytes are written, so the response
            // is not cut short.
            socket->disconnectFromHost();
        };
        // With the socket as context, the timer's call is dropped if the socket is deleted first.
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, reply);
        else
            reply();
    }
    QTcpServer server_;
};

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes. An
// empty rating is still written as "", while a null logo leaves its key out altogether.
QByteArray record(const char* name, const char* rating, const char* logo = nullptr)
{
    QByteArray json = QByteArray(R"({"app_name":")") + name + R"(","bundle_id":"org.example.)" + name
        + R"(","app_id":"id12345","description":"A fine companion app that does one thing well, )"
          R"(with a description long enough to need three lines in its card before it is cut off.",)"
          R"("app_store_link":"https://store.invalid/)" + name + R"(","rating":")" + rating + "\"";
    if (logo)
        json += R"(,"logo":")" + QByteArray(logo) + "\"";
    return json + "}";
}

// The comma goes in only once something precedes it, so an empty list yields "data":[], a valid
// answer with no apps.
QByteArray suggestions(const QList<QByteArray>& records)
{
    QByteArray data;
    for (const auto& r : records)
        data += (data.isEmpty() ? "" : ",") + r;
    return R"({"message":"ok","data":[)" + data + "]}";
}

// The id in this path must match the app id the tests put in the preferences, or the server
// answers 404.
const QString path = QStringLiteral("/api/v1/apps/id999/suggestions");

} // namespace

TEST(MoreApps, CachedListFirstThenTheServersAnswerOrItsFailure)
{
    struct Case {
        const char* name;
        bool cached;            // a two-app list is in the cache before the screen opens
        bool configured = true; // a base URL is set
        bool serverUp = true;
        FixtureServer::Answer answer;
        // Rows once loading has ended, not the cached rows shown at first.
        int expectedRows;
        const char* error;      // the second line's key when an error shows
    };
    // A valid answer replaces the cache even when empty, so 2 rows become 0. A failed or
    // unreadable one keeps the 2 cached rows and shows no error; the error text is expected only
    // where nothing was cached.
    const Case cases[] = {
        {"cache, then empty data", true, true, true, {200, suggestions({})}, 0, nullptr},
        {"cache, then a server error", true, true, true, {500, "oops"}, 2, nullptr},
        {"no cache, no server", false, true, false, {}, 0, "settings.more_apps.error.unreachable"},
        {"no cache, a server error", false, true, true, {500, "oops"}, 0, "settings.more_apps.error.server"},
        {"no base URL", false, false, true, {200, suggestions({record("Lark", "4.9")})}, 0,
         "settings.more_apps.error.not_configured"},
        {"malformed record", false, true, true, {200, R"({"message":"ok","data":[{"app_name":"Lark"}]})"}, 0,
         "settings.more_apps.error.unreadable"},
        {"not JSON", true, true, true, {200, "<html>"}, 2, nullptr},
        {"slow server", false, true, true, {200, suggestions({record("Lark", "4.9")}), 300}, 1, nullptr},
    };
    for (const auto& c : cases) {
        // In German: the error, both lines of it, reads in the interface's
        // language, never in the network's English.
        AppFixture app("moreapps", c.name, "de");
        FixtureServer server;
        server.answers[path] = c.answer;
        app.preferences().setString(QLatin1String(MoreAppsViewModel::appIdKey), QStringLiteral("id999"));
        // For a server that is down, the URL names port 1 instead of the fixture's port, so the
        // fixture never sees the request.
        if (c.configured)
            app.preferences().setString(QLatin1String(MoreAppsViewModel::baseUrlKey),
                                        c.serverUp ? server.base() : QStringLiteral("http://127.0.0.1:1"));
        if (c.cached) {
            std::vector<MoreApp> apps;
            for (const char* name : {"Heron", "Osprey"})
                apps.push_back(*MoreApp::fromJson(QJsonDocument::fromJson(record(name, "4.5")).object()));
            // Saved under the same app id as the preference above, so the list belongs to the app
            // being asked about.
            MoreAppsCache(app.preferences()).save(apps, QStringLiteral("id999"));
        }
        MoreAppsViewModel vm;
        vm.start();
        // No wait stands between start() and this check, so the rows come from the cache and not
        // from the server.
        EXPECT_EQ(vm.apps().size(), c.cached ? 2 : 0) << c.name << ": the cached list shows at once";
        EXPECT_EQ(vm.loading(), c.configured) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !vm.loading(); }, 20000)) << c.name;
        EXPECT_EQ(vm.apps().size(), c.expectedRows) << c.name;
        if (c.error) {
            EXPECT_EQ(vm.errorText(), app.languages().localized(QStringLiteral("Couldn’t load apps.\n"))
                                          + app.languages().localized(QLatin1String(c.error)))
                << c.name;
            // The literal German proves that a translation exists; the comparison above would also
            // pass if both sides fell back to the same untranslated text.
            EXPECT_TRUE(vm.errorText().startsWith(QStringLiteral("Apps konnten nicht geladen werden.\n"))) << c.name;
        } else {
            EXPECT_TRUE(vm.errorText().isEmpty()) << c.name << " " << vm.errorText().toStdString();
        }
        if (!c.configured) {
            EXPECT_TRUE(server.requested.isEmpty()) << c.name << ": no request without a base URL";
        }
    }
}

TEST(MoreApps, RowsShowRatingsStarsAndOnlyDownloadGivenLogos)
{
    AppFixture app("moreapps", "rows");
    FixtureServer server;
    // A real PNG for the one logo.
    QImage logo(64, 64, QImage::Format_RGB32);
    logo.fill(QColor("#ff7d08"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    // Kept in a variable because record() takes a bare pointer into these bytes.
    const QByteArray logoUrl = (server.base() + QStringLiteral("/logo/heron.png")).toUtf8();
    server.answers[path] = {200, suggestions({record("Heron", "4.8", logoUrl.constData()), record("Osprey", "")})};
    server.answers[QStringLiteral("/logo/heron.png")] = {200, png};
    app.preferences().setString(QLatin1String(MoreAppsViewModel::appIdKey), QStringLiteral("id999"));
    app.preferences().setString(QLatin1String(MoreAppsViewModel::baseUrlKey), server.base());
    std::vector<QUrl> opened;
    // The opener refers to the local vector, so it is replaced at the end of the test.
    systemlinks::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });

    QmlScene scene("settings/MoreAppsScreen.qml");
    ASSERT_TRUE(waitUntil([&] { return scene.items(QStringLiteral("moreAppRating")).size() == 2; }, 20000));
    const auto ratings = scene.items(QStringLiteral("moreAppRating"));
    EXPECT_EQ(ratings.at(0)->property("text").toString(), QStringLiteral("(4.8)"));
    EXPECT_EQ(ratings.at(1)->property("text").toString(), QStringLiteral("—"));
    // Waits for the request first, then for the decoded image, so a failure tells a missing
    // download from a bad one.
    ASSERT_TRUE(waitUntil([&] { return server.requested.contains(QStringLiteral("/logo/heron.png")); }));
    const auto icons = scene.items(QStringLiteral("moreAppIcon"));
    ASSERT_TRUE(waitUntil([&] { return icons.at(0)->property("status").toInt() == 1; })) << "Image.Ready";
    EXPECT_EQ(server.requested.filter(QStringLiteral("/logo/")).size(), 1) << "no download for the row without a logo";
    scene.save(QStringLiteral("more-apps"));

    scene.click(scene.items(QStringLiteral("moreAppDetails")).at(1));
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://store.invalid/Osprey")}));
    systemlinks::setUrlOpener([](const QUrl&) { return true; });
}
