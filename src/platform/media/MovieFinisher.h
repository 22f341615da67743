#pragma once

#include <string>

namespace kestrel::movie {

// Movies are written as fragmented MPEG-4 while they record (a moof/mdat
// pair at every key frame and about every tenth of a second), so a process that
// dies mid-recording leaves a file that plays up to its last complete
// fragment. These turn such a file into a regular MPEG-4 with the index at
// the front, by copying the packets (no re-encode, nothing lost).
//
// Any thread; blocking file work (about as long as copying the file once).

struct Probe {
    bool playable = false;   // a video stream with at least one decodable packet
    bool fragmented = false; // still in its recording form (moof boxes)
    double durationSeconds = 0;
    long videoPackets = 0;
};

// Reads the file's packets (no decoding). A file cut inside its last
// fragment counts up to the last packet that is whole.
Probe probe(const std::string& path);

// Rewrites `path` in place as a regular MPEG-4 with the index in front:
// remuxes into a sibling temporary file, syncs it, then renames it over
// `path`. A cut last fragment is dropped. False (with `error`, and `path`
// untouched) when the file has no video packet or cannot be rewritten.
bool finishInPlace(const std::string& path, std::string* error = nullptr);

} // namespace kestrel::movie
