#include "features/shared/Theme.h"

#include "platform/Log.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <array>
#include <limits>

namespace kestrel {

namespace {

struct Variants {
    const char* name;
    QRgb light;
    QRgb dark;
};

// Indexed by Theme::Named. The accent ("themeLabelColor") is the warm amber of
// the primary button; it is darker in light mode so it keeps its contrast on
// white.
constexpr std::array<Variants, 8> palette{{
    {"onboardingBackgroundColor", 0xFFF3F1EE, 0xFF0E1013},
    {"primaryBackgroundColor", 0xFFFFFFFF, 0xFF16181C},
    {"primaryButtonLabelColor", 0xFFFFFFFF, 0xFFFFFFFF},
    {"primaryLabelColor", 0xFF15171A, 0xFFF3F4F6},
    {"secondaryLabelColor", 0xFF5E646D, 0xFF9EA5AF},
    {"themeLabelColor", 0xFFB85F00, 0xFFFFB340},
    // The desktop stand-ins for the platform's system blue and green.
    {"systemBlue", 0xFF007AFF, 0xFF0A84FF},
    {"systemGreen", 0xFF34C759, 0xFF30D158},
}};

bool systemIsDark()
{
    // Qt 6.4 has no colour-scheme hint; the platform theme's window colour
    // says which scheme the desktop uses.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

} // namespace

Theme::Theme(QObject* parent)
    : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
    refreshDark();
}

void Theme::setScheme(Scheme scheme)
{
    if (scheme_ == scheme)
        return;
    scheme_ = scheme;
    emit schemeChanged();
    refreshDark();
}

void Theme::refreshDark()
{
    const bool dark = scheme_ == Scheme::Dark || (scheme_ == Scheme::System && systemIsDark());
    if (dark_ == dark)
        return;
    dark_ = dark;
    emit darkChanged();
}

bool Theme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        refreshDark();
    return QObject::eventFilter(watched, event);
}

QColor Theme::named(Named colour, bool dark)
{
    const auto& variants = palette.at(static_cast<std::size_t>(colour));
    return QColor::fromRgba(dark ? variants.dark : variants.light);
}

QColor Theme::color(const QString& name, bool dark) const
{
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (name == QLatin1String(palette[i].name))
            return named(static_cast<Named>(i), dark);
    }
    log::error(log::Category::app, "No named colour %{public}s", name.toStdString());
    return {};
}

QColor Theme::colorFromHex(const QString& text, double opacity)
{
    QString hex = text.trimmed().toUpper();
    if (hex.startsWith(u'#'))
        hex.remove(0, 1);
    // Like a number scanner: an optional "0X" prefix, then as many hex digits
    // as there are; a value too large for 64 bits saturates.
    qsizetype at = 0;
    if (hex.size() > 2 && hex.startsWith(QLatin1String("0X")) && hexDigit(hex.at(2)) >= 0)
        at = 2;
    quint64 value = 0;
    for (; at < hex.size(); ++at) {
        const int digit = hexDigit(hex.at(at));
        if (digit < 0)
            break;
        if (value > (std::numeric_limits<quint64>::max() >> 4)) {
            value = std::numeric_limits<quint64>::max();
            break;
        }
        value = (value << 4) | static_cast<quint64>(digit);
    }
    const double red = static_cast<double>((value >> 16) & 0xFF) / 255.0;
    const double green = static_cast<double>((value >> 8) & 0xFF) / 255.0;
    const double blue = static_cast<double>(value & 0xFF) / 255.0;
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
        static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
}

} // namespace kestrel
