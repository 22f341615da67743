// The record format "meta.json": what is written, and what a reader accepts.
#include "HistoryTestSupport.h"

#include "core/services/HistoryEntry.h"

#include <QProcess>

using namespace kestrel;

namespace {

// Upper case with hyphens and no braces is the spelling the reader takes. The table in the second
// test expects the same UUID to be refused when it is written in lower case or inside braces.
const char* const validId = "0F8C2A4E-1B3D-4E5F-8A9B-C0D1E2F3A4B5";

// Builds a record from raw JSON fragments, so a caller can give a key a value of the wrong type;
// text values must therefore bring their own quotes. A null argument leaves its key out: with a
// null id and createdAt "7" the text begins {"createdAt":7.
QByteArray record(const char* id, const char* createdAt, const char* kind, const char* items, const char* thumbnail)
{
    QByteArray json = "{";
    const auto add = [&json](const char* key, const char* value) {
        if (!value)
            return; // key left out
        // The size is 1 while only the opening brace is there, so the comma goes in front of every
        // pair except the first one written, even when id is the key left out.
        if (json.size() > 1)
            json += ',';
        json += QByteArray("\"") + key + "\":" + value;
    };
    add("id", id);
    add("createdAt", createdAt);
    add("kind", kind);
    add("items", items);
    add("thumbnail", thumbnail);
    return json + "}";
}

} // namespace

TEST(HistoryRecord, WrittenRecordReadsBackHereAndInPython)
{
    HistoryEntry entry;
    entry.id = QUuid::fromString(QString::fromLatin1(validId));
    entry.createdAt = 818883145.537981234; // fraction beyond microseconds must survive
    entry.kind = CaptureKind::video;
    entry.items = {"pip.mp4", "front.mp4"};

    const QString folder = test::freshFolder("record");
    MediaStorageWorker worker(folder);
    // The write runs on the worker's queue, and sync returns only when it is done. The file is
    // therefore complete before it is read below, and capturing the locals by reference is fine.
    worker.queue().sync([&] { worker.writeRecord(entry, folder); });
    const QByteArray written = test::readFile(folder + "/meta.json");
    EXPECT_FALSE(written.contains('\n')) << "compact JSON";
    // decode returns an optional, so this fails both when the record is refused and when a field
    // differs.
    EXPECT_EQ(HistoryEntry::decode(written), entry);

    // An independent parser sees exactly the five keys with their encodings.
    QProcess python;
    // With -c, the path that follows the script becomes sys.argv[1]. The script prints seven
    // lines, and the checks below address them by position.
    python.start("python3", {"-c", R"(
import json, sys
r = json.load(open(sys.argv[1], encoding='utf-8'))
print(sorted(r.keys()))
print(r['id']); print(repr(r['createdAt'])); print(r['kind']); print(r['items']); print(r['thumbnail'])
print(type(r['createdAt']).__name__)
)", folder + "/meta.json"});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
    // Seven printed lines split into eight parts, the last one empty. A script that stopped early
    // gives fewer, and the test ends here with Python's own error text instead of indexing past
    // the list.
    ASSERT_GE(lines.size(), 7) << python.readAllStandardError().toStdString();
    EXPECT_EQ(lines[0], "['createdAt', 'id', 'items', 'kind', 'thumbnail']");
    EXPECT_EQ(lines[1], validId);
    // repr prints a float with enough digits to read back as the same double, so exact equality is
    // a fair demand here.
    EXPECT_EQ(lines[2].toDouble(), entry.createdAt) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "video");
    EXPECT_EQ(lines[4], "['pip.mp4', 'front.mp4']");
    // The test never sets a thumbnail name, so this value is filled in without the caller's help.
    EXPECT_EQ(lines[5], "thumb.jpg");
    EXPECT_EQ(lines[6], "float");

    // createdAt counts from 2001-01-01 00:00:00 UTC.
    HistoryEntry epoch;
    // A quarter is exact in binary, so it must give 250 milliseconds with no rounding.
    epoch.createdAt = 0.25;
    EXPECT_EQ(epoch.createdAtDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 250), Qt::UTC));
    // One day after the reference date: 24 × 60 × 60 = 86400 seconds.
    EXPECT_DOUBLE_EQ(HistoryEntry::referenceSeconds(QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC)), 86400.0);
}

TEST(HistoryRecord, ReaderAcceptsOnlyCompleteSafeRecords)
{
    const QByteArray id = QByteArray("\"") + validId + "\"";
    struct Case {
        const char* what;
        QByteArray json;
        bool accepted;
    };
    // Each refused row built by record() departs from an accepted one in a single key, so a
    // failure points to one rule. The extra-key row drops the opening brace with mid(1) to put its
    // own pair in front. The NUL row uses the JSON escape, because a raw NUL byte would end the C
    // string early.
    const Case cases[] = {
        {"complete", record(id, "12.5", "\"photo\"", "[\"composed.jpg\"]", "\"thumb.jpg\""), true},
        {"integer time, no items", record(id, "7", "\"video\"", "[]", "\"thumb.jpg\""), true},
        {"unknown key ignored", "{\"extra\":1," + record(id, "1", "\"video\"", "[]", "\"thumb.jpg\"").mid(1), true},
        {"missing id", record(nullptr, "1", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"missing createdAt", record(id, nullptr, "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"missing kind", record(id, "1", nullptr, "[]", "\"thumb.jpg\""), false},
        {"missing items", record(id, "1", "\"video\"", nullptr, "\"thumb.jpg\""), false},
        {"missing thumbnail", record(id, "1", "\"video\"", "[]", nullptr), false},
        {"kind audio", record(id, "1", "\"audio\"", "[]", "\"thumb.jpg\""), false},
        {"createdAt as text", record(id, "\"1\"", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"createdAt as bool", record(id, "true", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"items not an array", record(id, "1", "\"video\"", "\"pip.mp4\"", "\"thumb.jpg\""), false},
        {"item not a string", record(id, "1", "\"video\"", "[1]", "\"thumb.jpg\""), false},
        {"thumbnail null", record(id, "1", "\"video\"", "[]", "null"), false},
        {"id lower-case", record("\"0f8c2a4e-1b3d-4e5f-8a9b-c0d1e2f3a4b5\"", "1", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"id with braces", record("\"{0F8C2A4E-1B3D-4E5F-8A9B-C0D1E2F3A4B5}\"", "1", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"id escapes the folder", record("\"../../../../../../../etc/x\"", "1", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"id as number", record("42", "1", "\"video\"", "[]", "\"thumb.jpg\""), false},
        {"item ../x", record(id, "1", "\"video\"", "[\"../x\"]", "\"thumb.jpg\""), false},
        {"item /etc/passwd", record(id, "1", "\"video\"", "[\"/etc/passwd\"]", "\"thumb.jpg\""), false},
        {"item ..", record(id, "1", "\"video\"", "[\"..\"]", "\"thumb.jpg\""), false},
        {"item in a subfolder", record(id, "1", "\"video\"", "[\"a/b.mp4\"]", "\"thumb.jpg\""), false},
        {"item with backslash", record(id, "1", "\"video\"", "[\"..\\\\x\"]", "\"thumb.jpg\""), false},
        {"item empty", record(id, "1", "\"video\"", "[\"\"]", "\"thumb.jpg\""), false},
        {"item with NUL", record(id, "1", "\"video\"", "[\"a\\u0000b\"]", "\"thumb.jpg\""), false},
        {"thumbnail ../thumb.jpg", record(id, "1", "\"video\"", "[]", "\"../thumb.jpg\""), false},
        {"thumbnail absolute", record(id, "1", "\"video\"", "[]", "\"/etc/passwd\""), false},
        {"not JSON", "{\"id\":", false},
        {"array, not object", "[]", false},
        {"empty", "", false},
    };
    // Only acceptance is judged here; the decoded values are compared in the round-trip test
    // above. EXPECT lets the remaining rows run after a failure.
    for (const auto& c : cases)
        EXPECT_EQ(HistoryEntry::decode(c.json).has_value(), c.accepted) << c.what << ": " << c.json.toStdString();
}
