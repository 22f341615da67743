/*
 * Keeps a copy of one stored flag and signals when it flips. After construction the copy changes
 * only in refresh(), which both the setter and outside preference changes reach.
 */
#include "features/root/RootViewModel.h"

#include "platform/Preferences.h"

namespace kestrel {

RootViewModel::RootViewModel(Preferences& preferences, QObject* parent)
    : QObject(parent)
    , preferences_(&preferences)
{
    didOnboard_ = preferences.boolValue(prefs::didOnboard);
    connect(&preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(prefs::didOnboard))
            refresh();
    });
}

void RootViewModel::setDidOnboard(bool value)
{
    if (preferences_)
        preferences_->setBool(prefs::didOnboard, value);
    // If the change signal already ran refresh(), this call finds equal values and emits nothing.
    refresh();
}

void RootViewModel::refresh()
{
    // Reads as false once the preferences object is gone.
    const bool value = preferences_ && preferences_->boolValue(prefs::didOnboard);
    if (value == didOnboard_)
        return;
    didOnboard_ = value;
    emit didOnboardChanged();
}

} // namespace kestrel
