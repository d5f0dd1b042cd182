// Pictures from files, and the music track.
#pragma once

#include <memory>
#include <string>

#include "platform/surface.hpp"

namespace korvel {

// Decodes a picture (PNG and the other formats SDL_image knows).
// Throws std::runtime_error naming the file and the cause.
Surface load_image(const std::string& path);

// Audio output and the one music track; closes both when destroyed.
class Audio {
public:
    Audio();
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    // Opens audio output, streams `path` as music at `volume` (0..1), looping without end.
    // Throws std::runtime_error with the cause on any failure.
    void start_music(const std::string& path, double volume);
    // Mutes or restores the music (no effect without music).
    void set_muted(bool muted);
    bool muted() const { return muted_; }
    // Stops the music and closes audio output.
    void stop();

private:
    struct Track;
    std::unique_ptr<Track> track_;
    bool open_ = false;
    int volume_;
    bool muted_ = false;
};

}  // namespace korvel
