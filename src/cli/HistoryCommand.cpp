// kestrel-cli history: list, show, delete and save captures, and file existing
// files by hand (import) the way recordings and photos are filed.
#include "cli/CommandRegistry.h"
#include "cli/EventLoop.h"
#include "core/services/CaptureFiler.h"
#include "core/services/HistoryStore.h"
#include "core/services/JpegCodec.h"
#include "core/services/MediaSaveService.h"
#include "core/services/MediaStorageWorker.h"
#include "platform/PhotoLibrary.h"
#include "platform/Preferences.h"
#include "platform/media/MovieFinisher.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace kestrel::cli::history_command {
namespace {

// One object serves all the subcommands, and each callback reads only the fields its own options
// fill.
struct HistoryOptions {
    bool json = false;
    std::string id;
    int item = 0; // 1-based; 0 = every item
    std::vector<std::string> files;
    bool photo = false;
    bool autoSave = false;
};

// A store on the default folder whose first load has been published.
std::unique_ptr<HistoryStore> loadedStore()
{
    auto store = std::make_unique<HistoryStore>();
    bool loaded = false;
    // The lambda writes to a local variable, which is why the connection is removed again before
    // returning.
    QObject::connect(store.get(), &HistoryStore::entriesChanged, store.get(), [&loaded] { loaded = true; });
    // Runs the event loop, since the load reports back on this thread and its signal could not
    // arrive while the thread just blocked.
    spinUntil([&] { return loaded; });
    // Later changes, such as a delete or an import, may emit the signal again; a connection left
    // in place would then write to a variable that no longer exists.
    QObject::disconnect(store.get(), &HistoryStore::entriesChanged, nullptr, nullptr);
    return store;
}

// Only prints and records the exit code; it does not leave the command, so callers must return or
// continue themselves. The default 1 is for operations that failed, and save() and import() pass 2
// for unusable arguments.
void fail(const std::string& message, int code = 1)
{
    std::cerr << "kestrel-cli: " << message << "\n";
    setExitCode(code);
}

// By full id (any case) or by a unique prefix of at least 4 characters.
std::optional<HistoryEntry> findEntry(const HistoryStore& store, const std::string& text)
{
    // The comparisons below are case-sensitive, so the input is brought to the upper case used for
    // ids, and stray spaces are dropped.
    const QString wanted = QString::fromStdString(text).trimmed().toUpper();
    if (wanted.size() < 4) {
        fail("give at least 4 characters of the entry id");
        return std::nullopt;
    }
    std::optional<HistoryEntry> found;
    for (const auto& entry : store.entries()) {
        if (!entry.idString().startsWith(wanted))
            continue;
        // A full id is returned at once, without the search for further matches that a prefix
        // needs.
        if (entry.idString() == wanted)
            return entry;
        // A second match ends the search with an error instead of picking one, which matters
        // because remove() deletes what this returns. With ids starting 1A2B3 and 1A2B9, "1A2B" is
        // refused and "1A2B3" is accepted.
        if (found) {
            fail("\"" + text + "\" matches more than one entry");
            return std::nullopt;
        }
        found = entry;
    }
    if (!found)
        fail("no history entry \"" + text + "\"");
    return found;
}

// Names read from a record, made safe for a terminal: control characters
// (newlines, escape sequences) are shown escaped, never sent raw.
std::string printable(const QString& name)
{
    std::string out;
    // Walks whole code points, so a character outside the basic plane, such as an emoji, is not
    // split into two surrogates.
    for (const char32_t c : name.toUcs4()) {
        // Covers the control codes below space, DEL, and the second control range from 0x80 to
        // 0x9f, which some terminals also act on.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            // The longest result is four characters and the terminator, as in \x9f, because the
            // codes that reach this branch stay below 0xa0.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            out += escaped;
        } else if (c == u'\\') {
            // Doubling the backslash keeps the output unambiguous: a name that really contains the
            // text \x1b prints as \\x1b, while an escape character prints as \x1b.
            out += "\\\\";
        } else {
            out += QString::fromUcs4(&c, 1).toStdString();
        }
    }
    return out;
}

// Local time to the second, for reading; the JSON output has its own date with milliseconds and
// the stored createdAt value.
std::string dateText(const HistoryEntry& entry)
{
    return entry.createdAtDateTime().toLocalTime().toString(Qt::ISODate).toStdString();
}

// The one JSON form of an entry, shared by list, show and import, so a change here reaches the
// output of all three.
nlohmann::json entryJson(const HistoryStore& store, const HistoryEntry& entry)
{
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    for (const auto& item : entry.items)
        items.push_back(item.toStdString());
    // Items are the names in the record, and files are the paths the store derives from them.
    for (const auto& file : store.fileURLs(entry))
        files.push_back(file.toStdString());
    const QString thumbnail = store.thumbnailPath(entry);
    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string, so an entry added here must keep that form.
    return {
        {"id", entry.idString().toStdString()},
        {"createdAt", entry.createdAt},
        {"date", entry.createdAtDateTime().toString(Qt::ISODateWithMs).toStdString()},
        {"kind", std::string(captureKindName(entry.kind))},
        {"items", items},
        {"thumbnail", entry.thumbnail.toStdString()},
        {"folder", store.folderPath(entry).toStdString()},
        {"files", files},
        {"thumbnailFile", MediaStorageWorker::isRegularFile(thumbnail) ? nlohmann::json(thumbnail.toStdString())
                                                                        : nlohmann::json()},
    };
}

void list(const HistoryOptions& options)
{
    const auto store = loadedStore();
    // Handled before the empty case, so with --json an empty history prints [] and the output
    // still parses.
    if (options.json) {
        nlohmann::json all = nlohmann::json::array();
        for (const auto& entry : store->entries())
            all.push_back(entryJson(*store, entry));
        std::cout << all.dump(2) << "\n";
        return;
    }
    if (store->entries().isEmpty()) {
        std::cout << "No captures in the history (" << store->baseDirectory().toStdString() << ").\n";
        return;
    }
    for (const auto& entry : store->entries()) {
        std::cout << entry.idString().toStdString() << "  " << captureKindName(entry.kind) << "  " << dateText(entry)
                  << "  " << entry.items.size() << (entry.items.size() == 1 ? " item" : " items") << "\n";
    }
}

void show(const HistoryOptions& options)
{
    const auto store = loadedStore();
    const auto entry = findEntry(*store, options.id);
    if (!entry)
        return;
    if (options.json) {
        std::cout << entryJson(*store, *entry).dump(2) << "\n";
        return;
    }
    std::cout << "id:        " << entry->idString().toStdString() << "\n"
              << "kind:      " << captureKindName(entry->kind) << "\n"
              << "created:   " << dateText(*entry) << "\n"
              << "folder:    " << store->folderPath(*entry).toStdString() << "\n";
    const QString thumbnail = store->thumbnailPath(*entry);
    std::cout << "thumbnail: "
              << (MediaStorageWorker::isRegularFile(thumbnail) ? thumbnail.toStdString() : std::string("(none)"))
              << "\n";
    const auto files = store->fileURLs(*entry);
    // Numbering starts at 1 to agree with --item of the save command. The loop also relies on
    // items and files having the same order and length, since index i is used for both.
    for (int i = 0; i < files.size(); ++i) {
        const QFileInfo info(files[i]);
        // Three outcomes: a regular file with its size, something else at that path, or nothing.
        // exists() follows links and is false for a broken one, so isSymLink() is asked as well to
        // keep it from being reported as missing.
        const std::string state = MediaStorageWorker::isRegularFile(files[i]) ? std::to_string(info.size()) + " bytes"
            : (info.exists() || info.isSymLink()) ? std::string("not a regular file (ignored)")
                                                  : std::string("missing");
        std::cout << "  " << (i + 1) << "  " << printable(entry->items[i]) << "  " << state << "\n";
    }
}

void remove(const HistoryOptions& options)
{
    const auto store = loadedStore();
    const auto entry = findEntry(*store, options.id);
    if (!entry)
        return;
    // Taken before the delete, because the path is needed afterwards to see whether the folder is
    // gone.
    const QString folder = store->folderPath(*entry);
    await(store->deleteEntry(*entry));
    // Success is judged by the disk: whatever remains at the path counts as a failure, including a
    // broken link, which exists() alone would overlook.
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink()) {
        fail("could not delete " + entry->idString().toStdString() + " (" + folder.toStdString() + ")");
        return;
    }
    std::cout << "Deleted " << entry->idString().toStdString() << "\n";
}

void save(const HistoryOptions& options)
{
    const auto store = loadedStore();
    const auto entry = findEntry(*store, options.id);
    if (!entry)
        return;
    const auto files = store->fileURLs(*entry);
    // The upper limit depends on the entry, so it can only be checked here, after loading. 0 must
    // pass, as it stands for all items; with three files, 3 is accepted and 4 refused.
    if (options.item < 0 || options.item > files.size()) {
        fail("--item must be between 1 and " + std::to_string(files.size()), 2);
        return;
    }
    if (files.isEmpty()) {
        fail("the entry has no items to save");
        return;
    }
    const auto& service = MediaSaveService::shared();
    // A failing item is reported and the loop goes on, so the remaining items are still saved. The
    // failure stays visible in the exit code, which nothing in this loop resets.
    for (int i = 0; i < files.size(); ++i) {
        if (options.item != 0 && i + 1 != options.item)
            continue;
        // Only the entry's own files: a symbolic link planted as an item
        // would copy something from outside the history.
        if (!MediaStorageWorker::isRegularFile(files[i])) {
            fail(printable(entry->items[i]) + ": not a regular file in the entry's folder; not saved");
            continue;
        }
        // Videos are handed over as a path, while photos are decoded first and handed over as an
        // image. Waiting for each result means the items are saved one after another.
        const MediaSaveResult result = entry->kind == CaptureKind::video
            ? await(service.saveVideo(files[i]))
            : await(service.saveImage(jpeg::decodeFile(files[i])));
        if (!result.succeeded()) {
            fail(printable(entry->items[i]) + ": " + result.error->localizedDescription().toStdString());
            continue;
        }
        const auto& library = PhotoLibrary::shared();
        std::cout << "Saved " << printable(entry->items[i]) << " to "
                  << (entry->kind == CaptureKind::video ? library.videosDirectory() : library.picturesDirectory())
                         .toStdString()
                  << "\n";
    }
}

void import(const HistoryOptions& options)
{
    // Checked first, because the photo branch below reads exactly three paths by index.
    if (options.photo && options.files.size() != 3) {
        fail("--photo takes exactly three JPEG files: composed, full, pip", 2);
        return;
    }
    QStringList paths;
    for (const auto& file : options.files) {
        // "-" (or an empty argument) keeps a missing slot's gap, e.g. no back sidecar.
        if (!options.photo && (file.empty() || file == "-")) {
            // The gap has to stay in the list, since the position tells which slot a movie belongs
            // to: "a.mp4 - c.mp4" gives three paths with the middle one empty, so c.mp4 stays in
            // the third slot.
            paths.push_back(QString());
            continue;
        }
        // Arguments are checked before the store is loaded, so one bad path among several files
        // nothing. In photo mode "-" has no special meaning and must name a file as well.
        if (!QFileInfo(QString::fromStdString(file)).isFile()) {
            fail("no such file: " + file, 2);
            return;
        }
        // Made absolute so that the path no longer depends on the working directory.
        const QString path = QFileInfo(QString::fromStdString(file)).absoluteFilePath();
        // A movie is filed only when it plays: a renamed text file is not one.
        if (!options.photo && !movie::probe(QFile::encodeName(path).toStdString()).playable) {
            fail("not a playable movie: " + file, 2);
            return;
        }
        paths.push_back(path);
    }
    // Either the flag or the preference turns saving on; leaving out the flag does not override
    // the preference.
    const bool autoSave = options.autoSave || Preferences::standard().boolValue(prefs::autoSaveToPhotos);
    const auto autoSaveMode = autoSave ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off;

    const auto store = loadedStore();
    CaptureFiler filer(*store, MediaSaveService::shared());
    FiledCapture filed;
    if (options.photo) {
        ConstPixelBufferRef images[3];
        // All three images are decoded before the filer is called, so a bad one stops the import
        // with nothing filed.
        for (int i = 0; i < 3; ++i) {
            images[i] = jpeg::decodeFile(paths[i]);
            if (!images[i]) {
                fail("not a JPEG image: " + paths[i].toStdString(), 2);
                return;
            }
        }
        filed = await(filer.filePhoto(images[0], images[1], images[2], autoSaveMode));
    } else {
        // Files given by hand are the user's own: they are copied, never removed.
        filed = await(filer.fileMovies(paths, autoSaveMode, CaptureFiler::Sources::keep));
    }
    // Without an entry there is no folder or JSON to print, so the command ends here.
    if (!filed.entry) {
        fail("the history could not file the capture");
        return;
    }
    if (options.json) {
        auto out = entryJson(*store, *filed.entry);
        // True only if saving was asked for and no failure was reported, so false can mean either
        // not requested or failed.
        out["autoSaved"] = autoSave && !filed.firstSaveFailure;
        std::cout << out.dump(2) << "\n";
    } else {
        std::cout << store->folderPath(*filed.entry).toStdString() << "\n";
    }
    // The capture is already filed at this point, so its folder or JSON has been printed first;
    // only the exit code and stderr tell that the copy to the photo library failed.
    if (filed.firstSaveFailure)
        fail("saving to the photo library failed: " + filed.firstSaveFailure->localizedDescription().toStdString());
}

void setup(CLI::App& app)
{
    auto* history = app.add_subcommand("history", "List, show, delete and save captures in the history");
    // Exactly one subcommand must follow, so "history" alone is a usage error.
    history->require_subcommand(1);
    // Captured by value in the callbacks that use it, which keeps the fields alive after setup()
    // returns and until the parser has filled them.
    auto options = std::make_shared<HistoryOptions>();

    auto* listCmd = history->add_subcommand("list", "List captures, newest first (id, kind, date, items)");
    listCmd->add_flag("--json", options->json, "Print JSON");
    listCmd->callback([options] { list(*options); });

    auto* showCmd = history->add_subcommand("show", "Show one capture's folder, thumbnail and items");
    showCmd->add_option("id", options->id, "Entry id (or a unique prefix of 4+ characters)")->required();
    showCmd->add_flag("--json", options->json, "Print JSON");
    showCmd->callback([options] { show(*options); });

    auto* deleteCmd = history->add_subcommand("delete", "Delete a capture and its files");
    deleteCmd->add_option("id", options->id, "Entry id (or a unique prefix of 4+ characters)")->required();
    deleteCmd->callback([options] { remove(*options); });

    auto* saveCmd = history->add_subcommand("save", "Copy a capture's items into the photo library");
    saveCmd->add_option("id", options->id, "Entry id (or a unique prefix of 4+ characters)")->required();
    // The parser refuses 0 and negative numbers, so the value 0, meaning all items, comes only
    // from leaving the option out.
    saveCmd->add_option("--item", options->item, "Only this item (1 = first, as `history show` numbers them)")
        ->check(CLI::PositiveNumber);
    saveCmd->callback([options] { save(*options); });

    auto* importCmd = history->add_subcommand(
        "import", "File existing files as a capture: movies in slot order (composed, back, front, extras), "
                  "or with --photo three JPEGs (composed, full, pip)");
    // At least one file, with no upper limit at this level; the exact count for photos is checked
    // in import().
    importCmd->add_option("files", options->files, "Files to file (\"-\" for a missing movie slot)")->required()->expected(1, -1);
    importCmd->add_flag("--photo", options->photo, "The files are a photo's composed, full and pip images");
    importCmd->add_flag("--auto-save", options->autoSave,
                        "Also save to the photo library (the preference autoSaveToPhotos does the same)");
    importCmd->add_flag("--json", options->json, "Print the new entry as JSON");
    importCmd->callback([options] { import(*options); });

    auto* pathCmd = history->add_subcommand("path", "Print the history folder");
    // Asks for the default folder through a static function, so no store is loaded.
    pathCmd->callback([] { std::cout << HistoryStore::defaultBaseDirectory().toStdString() << "\n"; });
}

const Registration registration{{"history", setup}};

} // namespace
} // namespace kestrel::cli::history_command
