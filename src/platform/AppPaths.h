#pragma once

#include <QString>

namespace kestrel::paths {

// The app-private temporary folder (mode 0700), created on first use:
// $XDG_RUNTIME_DIR/kestrel when the login session gave a runtime folder,
// otherwise <cache>/tmp. Recordings are written here before they are filed.
// It is emptied at launch, so it is never a shared folder such as /tmp itself.
QString temporaryDirectory();

// A process started without a login session (as root, over ssh, in CI) has
// no XDG_RUNTIME_DIR; Qt then warns on every start and falls back to
// <temp>/runtime-<user>. This makes that choice first, as Qt would, so Qt
// finds the variable set: <temp>/runtime-<user> (TMPDIR, else /tmp) when it
// is a folder of this user's or can be made one (mode 0700), otherwise a
// fresh private folder beside it. Nothing when XDG_RUNTIME_DIR is set (Qt
// still checks and warns about a bad one). Call before the application
// object exists, on the main thread. Recordings do not go there: a folder of
// /tmp may be emptied at boot, and an unfiled recording must survive a
// crash (temporaryDirectory()).
void ensureRuntimeDirectory();

// Where copies made for sharing are written (<app cache>/share): a photo held
// in memory becomes a file there when it is shared. Not created here.
QString shareDirectory();

// Where the history and other app data live (~/.local/share/Kestrel).
QString dataDirectory();

// Creates `path` (and parents) and restricts it to the owner. False on failure.
bool makePrivateDirectory(const QString& path);

} // namespace kestrel::paths
