#pragma once

#include <Qt>

namespace kestrel::layoutdirection {

// Makes `direction` the default for every window and view of the process
// (QGuiApplication's layout direction; Qt Quick Controls and layouts mirror
// from it). Main thread only; without a GUI application it only remembers
// the value.
void apply(Qt::LayoutDirection direction);

// The direction last applied (left-to-right before any call).
Qt::LayoutDirection current();

} // namespace kestrel::layoutdirection
