#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

// The six named colours the screens share, each with a light and a dark
// variant, and the colour helpers. One instance per QML engine (the `Theme`
// singleton); screens read the colours of the current scheme from its
// properties, and a screen with a fixed scheme (the camera screen is always
// dark) asks `color(name, true)`.
//
// Main thread only. With scheme `System` the instance follows the
// application palette: a palette change re-evaluates `dark` and the colours.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Scheme scheme READ scheme WRITE setScheme NOTIFY schemeChanged FINAL)
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor onboardingBackgroundColor READ onboardingBackgroundColor NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor primaryBackgroundColor READ primaryBackgroundColor NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor primaryButtonLabelColor READ primaryButtonLabelColor NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor primaryLabelColor READ primaryLabelColor NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor secondaryLabelColor READ secondaryLabelColor NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor themeLabelColor READ themeLabelColor NOTIFY darkChanged FINAL)
public:
    enum class Scheme { System, Light, Dark };
    Q_ENUM(Scheme)

    enum class Named {
        onboardingBackground,
        primaryBackground,
        primaryButtonLabel,
        primaryLabel,
        secondaryLabel,
        themeLabel,
        systemBlue,
        systemGreen,
    };

    explicit Theme(QObject* parent = nullptr);

    Scheme scheme() const { return scheme_; }
    void setScheme(Scheme scheme);
    bool isDark() const { return dark_; }

    QColor onboardingBackgroundColor() const { return named(Named::onboardingBackground, dark_); }
    QColor primaryBackgroundColor() const { return named(Named::primaryBackground, dark_); }
    QColor primaryButtonLabelColor() const { return named(Named::primaryButtonLabel, dark_); }
    QColor primaryLabelColor() const { return named(Named::primaryLabel, dark_); }
    QColor secondaryLabelColor() const { return named(Named::secondaryLabel, dark_); }
    QColor themeLabelColor() const { return named(Named::themeLabel, dark_); }

    static QColor named(Named colour, bool dark);
    // The variant of the colour called `name` ("themeLabelColor", ...);
    // invalid (and logged) for an unknown name.
    Q_INVOKABLE QColor color(const QString& name, bool dark) const;

    // "#ff8000" → (1, 128/255, 0) with `opacity` as alpha. Whitespace around
    // the text is ignored, one leading '#' is dropped, the longest run of
    // hex digits at the front is read; text without any reads as 0 (black).
    Q_INVOKABLE static QColor colorFromHex(const QString& text, double opacity = 1.0);

signals:
    void schemeChanged();
    void darkChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshDark();

    Scheme scheme_ = Scheme::System;
    bool dark_ = false;
};

} // namespace kestrel
