#pragma once

#include <QString>

namespace kestrel {

// The camera's system sounds on a desktop. The three sound identifiers the
// camera screen plays map to freedesktop sound-theme names:
//   1108 (photo shutter)      → "camera-shutter"
//   1117 (recording started)  → "camera-shutter"
//   1118 (recording stopped)  → "complete"
// A sound is handed to `canberra-gtk-play` (theme lookup) or, failing that,
// `paplay` with the freedesktop theme's file; the player runs detached, so
// the caller never waits. Without either the sound is skipped; the first
// skip logs one line. Main thread.
class SystemSoundPlayer {
public:
    static QString soundName(int soundId); // empty for an unknown identifier
    static void play(int soundId);
};

} // namespace kestrel
