#pragma once

#include <QString>

namespace kestrel::paths {

// The app-private temporary folder (mode 0700), created on first use:
// $XDG_RUNTIME_DIR/kestrel when the runtime folder exists, otherwise
// <cache>/tmp. Recordings are written here before they are filed. It is
// emptied at launch, so it is never a shared folder such as /tmp itself.
QString temporaryDirectory();

// Where copies made for sharing are written (<app cache>/share): a photo held
// in memory becomes a file there when it is shared. Not created here.
QString shareDirectory();

// Where the history and other app data live (~/.local/share/Kestrel).
QString dataDirectory();

// Creates `path` (and parents) and restricts it to the owner. False on failure.
bool makePrivateDirectory(const QString& path);

} // namespace kestrel::paths
