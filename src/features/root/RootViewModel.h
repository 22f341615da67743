#pragma once

#include <QObject>
#include <QPointer>

namespace kestrel {

class Preferences;

// Chooses the window's root: onboarding until "didOnboard" is set, then the
// camera screen. Follows the preference live, so finishing onboarding (or a
// `prefs set` from the command line) switches the root without a restart.
// Main thread only.
class RootViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool didOnboard READ didOnboard WRITE setDidOnboard NOTIFY didOnboardChanged)
public:
    explicit RootViewModel(Preferences& preferences, QObject* parent = nullptr);

    bool didOnboard() const { return didOnboard_; }
    void setDidOnboard(bool value);

signals:
    void didOnboardChanged();

private:
    void refresh();

    QPointer<Preferences> preferences_;
    bool didOnboard_ = false;
};

} // namespace kestrel
