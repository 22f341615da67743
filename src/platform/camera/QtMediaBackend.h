#pragma once

namespace kestrel::qtmedia {

// Starts Qt Multimedia's backend before anything of it is used, and keeps
// its GStreamer device list from mishandling the devices that leave.
//
// Qt 6.4's GStreamer backend keeps a list of GStreamer's devices: it holds a
// reference to each camera, microphone and speaker, and drops a reference to
// every device that leaves, also to one it never held. On PipeWire every
// stream that plays or records sound, in this process or any other, is such
// a device ("Stream/Output/Audio", "Stream/Input/Audio"): the video
// preview's players, a shutter sound, another program's sound. Each one that
// ends is then freed while GStreamer still holds it, and GLib reports
// "g_object_unref: assertion 'G_IS_OBJECT (object)' failed" when the
// removal message goes, the memory having been used after it was freed.
//
// GStreamer (1.22) gives each device provider's news to one monitor only,
// the one that added its filter last (gstdevices::takeDeviceMessages()).
// So once Qt's backend and its list exist, the capture code's device watch
// takes the news back: Qt's list hears of no device leaving, and the watch,
// which handles every class correctly and which the cameras and microphones
// listen to, hears again. What Qt's list holds stays as it was when it
// started; Qt's sound devices come from PulseAudio, not from this list.
//
// Later calls do nothing. Needs a QCoreApplication. Qt's backend is made on
// the calling thread. Nothing more than starting the backend under another Qt
// version or media backend (QT_MEDIA_BACKEND), or without GStreamer.
void startBackend();

} // namespace kestrel::qtmedia
