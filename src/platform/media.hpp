// Pictures from files, and the music track.
#pragma once

#include <string>

#include "platform/surface.hpp"

namespace korvel {

// Decodes a picture (PNG and the other formats SDL_image knows).
// Throws std::runtime_error naming the file and the cause.
Surface load_image(const std::string& path);

// Opens audio output, streams `path` as music at `volume` (0..1), looping without end.
// Throws std::runtime_error with the cause on any failure.
void start_music(const std::string& path, double volume);
// Mutes or restores the music (no effect without music).
void set_music_muted(bool muted);
bool music_muted();
// Stops the music and closes audio output.
void stop_music();

}  // namespace korvel
