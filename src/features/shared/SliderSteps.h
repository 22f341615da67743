#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

// The value maths of the tinted slider, kept out of QML so it can be tested.
// Stateless; any thread.
class SliderSteps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // `value` clamped to [from, to] (either order) and, with a positive
    // finite `step`, moved to the nearest multiple of `step` (multiples of
    // step from zero, not from `from`) that lies in the range. A range
    // holding no multiple leaves the clamped value. 0…1, step 0.05: 0.333 →
    // 0.35. Non-finite values read as `from`.
    Q_INVOKABLE static double snapped(double value, double from, double to, double step = 0);
};

} // namespace kestrel
