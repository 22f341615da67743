/*
 * Looks up icon names in a fixed sorted table and returns the matching glyph as text, to be drawn
 * with a font family that is loaded separately. A lookup does not touch the font, so glyph()
 * returns a character even when loading failed. The load result and the set of names already
 * reported are function-local statics, shared by all instances and kept until the program ends.
 */
#include "features/shared/SymbolIcons.h"

#include "platform/Log.h"

#include <QFile>
#include <QFontDatabase>
#include <QSet>

#include <algorithm>
#include <array>

namespace kestrel {

namespace {

constexpr const char* installedFont = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Sorted by symbol name. Where the font has no picture of the same thing,
// the glyph is the one that says what the control does (an opacity drop for
// the opacity row, a PiP frame for the PiP settings).
constexpr std::array<SymbolIcons::Entry, 52> entries{{
    {"antenna.radiowaves.left.and.right", "cell_tower", 0xebba},
    {"arrow.triangle.2.circlepath", "sync", 0xe627},
    {"arrow.triangle.2.circlepath.camera", "flip_camera_android", 0xea37},
    {"arrow.up.forward.app", "open_in_new", 0xe89e},
    {"bolt.badge.automatic", "flash_auto", 0xe3e5},
    {"bolt.fill", "flash_on", 0xe3e7},
    {"bolt.slash.fill", "flash_off", 0xe3e6},
    {"checkmark", "check", 0xe5ca},
    {"checkmark.circle.fill", "check_circle", 0xe86c},
    {"chevron.down", "expand_more", 0xe5cf},
    {"chevron.right", "chevron_right", 0xe5cc},
    {"circle", "radio_button_unchecked", 0xe836},
    {"doc.on.doc", "content_copy", 0xe14d},
    {"doc.text.fill", "description", 0xe873},
    {"eye", "visibility", 0xe8f4},
    {"eye.slash", "visibility_off", 0xe8f5},
    {"folder", "folder_open", 0xe2c8},
    {"gearshape", "settings", 0xe8b8},
    {"globe", "language", 0xe894},
    {"icloud.and.arrow.down", "cloud_download", 0xe2c0},
    {"iphone.radiowaves.left.and.right", "vibration", 0xe62d},
    {"lifepreserver.fill", "support", 0xef73},
    {"lock.shield.fill", "security", 0xe32a},
    {"minus.magnifyingglass", "zoom_out", 0xe900},
    {"paintpalette", "palette", 0xe40a},
    {"pause.fill", "pause", 0xe034},
    {"photo", "image", 0xe3f4},
    {"photo.fill", "photo", 0xe410},
    {"photo.on.rectangle", "photo_library", 0xe413},
    {"play.fill", "play_arrow", 0xe037},
    {"play.rectangle.fill", "smart_display", 0xf06a},
    {"plus.magnifyingglass", "zoom_in", 0xe8ff},
    {"rectangle.on.rectangle", "filter_none", 0xe3e0},
    {"rectangle.on.rectangle.badge.gearshape", "picture_in_picture", 0xe8aa},
    {"rectangle.portrait", "crop_portrait", 0xe3c5},
    {"rectangle.split.1x2", "splitscreen", 0xf06d},
    {"speaker.wave.2.fill", "volume_up", 0xe050},
    {"square", "crop_square", 0xe3c6},
    {"square.and.arrow.down", "save_alt", 0xe171},
    {"square.and.arrow.up", "ios_share", 0xe6b8},
    {"square.and.arrow.up.fill", "ios_share", 0xe6b8},
    {"square.dashed", "border_clear", 0xe22a},
    {"square.grid.2x2.fill", "grid_view", 0xe9b0},
    {"square.on.circle", "opacity", 0xe91c},
    {"star", "star_border", 0xe83a},
    {"star.fill", "star", 0xe838},
    {"trash", "delete", 0xe872},
    {"tray", "inbox", 0xe156},
    {"video.fill", "videocam", 0xe04b},
    {"viewfinder", "crop_free", 0xe3c2},
    {"waveform.badge.mic", "noise_aware", 0xebec},
    {"xmark", "close", 0xe5cd},
}};

// Binary search, so the table must stay in ascending byte order without duplicates. An entry put
// in the wrong place may not be found here, although table() and names() would still list it.
const SymbolIcons::Entry* find(const QString& symbol)
{
    // The view below points into this array, which therefore has to be a named local that outlives
    // the search.
    const QByteArray key = symbol.toUtf8();
    const std::string_view wanted(key.constData(), static_cast<std::size_t>(key.size()));
    const auto it = std::lower_bound(entries.begin(), entries.end(), wanted,
        [](const SymbolIcons::Entry& entry, std::string_view name) { return entry.symbol < name; });
    // The search stops at the first entry not less than the wanted name, which need not be equal:
    // "bolt" lands on "bolt.badge.automatic" and must give null.
    return it != entries.end() && it->symbol == wanted ? &*it : nullptr;
}

// The family is filled in even when loading fails; only the flag tells whether it came from the
// font file.
struct LoadedFont {
    QString family;
    bool available = false;
};

const LoadedFont& loadedFont()
{
    // Runs once, on the first call, and keeps a failure as well as a success. Later calls neither
    // retry nor log again, and a change to KESTREL_ICON_FONT after that has no effect.
    static const LoadedFont font = [] {
        LoadedFont result;
        const QString path = SymbolIcons::fontPath();
        // A missing file gets the same -1 that addApplicationFont() returns for a font it can't
        // read, so both cases end in the one error branch below.
        const int id = QFile::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            log::error(log::Category::app,
                "Icon font not found or unreadable at %{public}s: icons will be blank (install the Debian package "
                "fonts-material-design-icons-iconfont or set KESTREL_ICON_FONT)",
                path.toStdString());
            // Gives callers a non-empty family name to set even though no font was loaded.
            result.family = QStringLiteral("Material Icons");
            return result;
        }
        result.family = families.first();
        result.available = true;
        return result;
    }();
    return font;
}

} // namespace

SymbolIcons::SymbolIcons(QObject* parent)
    : QObject(parent)
{
}

std::span<const SymbolIcons::Entry> SymbolIcons::table()
{
    // The span refers to the constant array, so it stays valid for the whole run.
    return entries;
}

QString SymbolIcons::fontPath()
{
    // An unset variable and an empty one both read as empty and select the installed path.
    const QString overridden = qEnvironmentVariable("KESTREL_ICON_FONT");
    return overridden.isEmpty() ? QString::fromLatin1(installedFont) : overridden;
}

QString SymbolIcons::fontFamily()
{
    return loadedFont().family;
}

bool SymbolIcons::fontAvailable()
{
    // Asking for availability also triggers the load if nothing has done so yet.
    return loadedFont().available;
}

QString SymbolIcons::glyph(const QString& symbol)
{
    if (const auto* entry = find(symbol)) {
        const char32_t codepoint = entry->codepoint;
        // Each codepoint in the table is below 0x10000, so the string holds exactly one QChar.
        return QString::fromUcs4(&codepoint, 1);
    }
    // Bindings may ask for the same unknown name many times; remembering it keeps the log to one
    // line per name. The set has no lock, so calls must stay on one thread.
    static QSet<QString> reported;
    // An empty name gives an empty glyph without a log line.
    if (!symbol.isEmpty() && !reported.contains(symbol)) {
        reported.insert(symbol);
        log::error(log::Category::app, "No icon for the symbol %{public}s", symbol.toStdString());
    }
    return {};
}

bool SymbolIcons::contains(const QString& symbol)
{
    return find(symbol) != nullptr;
}

QStringList SymbolIcons::names()
{
    QStringList result;
    result.reserve(static_cast<qsizetype>(entries.size()));
    // A string_view promises no terminating zero, so the length is passed along with the pointer.
    for (const auto& entry : entries)
        result << QString::fromLatin1(entry.symbol.data(), static_cast<qsizetype>(entry.symbol.size()));
    return result;
}

} // namespace kestrel
