#pragma once

#include <memory>
#include <string>

struct AVFrame;

namespace kestrel {

// Decodes one stream (the best video or audio stream) of a media file with
// FFmpeg, over and over: at the end it seeks back to the start and goes on,
// and the times it reports keep increasing across loops. For the file
// camera and the file microphone; used by one thread at a time.
class MediaFileReader {
public:
    enum class Stream { video, audio };

    static std::unique_ptr<MediaFileReader> open(const std::string& path, Stream stream, std::string& error);
    ~MediaFileReader();

    // Video: picture size and nominal frame rate. Audio: sample rate.
    int width() const;
    int height() const;
    double frameRate() const;
    int sampleRate() const;

    // The next decoded frame, valid until the next call, or null on a
    // decoding error (`error` says which). `timeSeconds` is the frame's time
    // from the start of the first loop.
    AVFrame* next(double& timeSeconds, std::string& error);

private:
    struct State;
    explicit MediaFileReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kestrel
