#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <span>
#include <string_view>

namespace kestrel {

// The screens name their icons with the phone's system-symbol names
// ("bolt.fill", "arrow.triangle.2.circlepath"). This is the one table that
// maps each of them to a glyph of the Material Icons font Debian ships
// (fonts-material-design-icons-iconfont), and the font's loading.
//
// `glyph()` of a name that is not in the table is empty, and logged once per
// name. The font is loaded on first use from its installed path (or
// $KESTREL_ICON_FONT); when it is missing that is logged once and icons draw
// nothing. Main thread only (the font database is).
class SymbolIcons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
    Q_PROPERTY(bool fontAvailable READ fontAvailable CONSTANT FINAL)
public:
    struct Entry {
        std::string_view symbol;   // the system-symbol name the screens use
        std::string_view material; // the glyph's name in the font's codepoints list
        char32_t codepoint;
    };

    explicit SymbolIcons(QObject* parent = nullptr);

    static std::span<const Entry> table();
    static QString fontPath();

    // The family to draw glyphs with; loads the font on first call.
    static QString fontFamily();
    static bool fontAvailable();

    // The glyph (one character) for a symbol name; empty for an unknown name.
    Q_INVOKABLE static QString glyph(const QString& symbol);
    Q_INVOKABLE static bool contains(const QString& symbol);
    // Every symbol name in the table, sorted.
    Q_INVOKABLE static QStringList names();
};

} // namespace kestrel
