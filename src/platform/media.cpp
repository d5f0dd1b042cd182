/*
 * Loads pictures into owned surfaces in one blended 32-bit format, and plays one looping music
 * track through SDL_mixer. Audio opens the mixer only on the first start_music and records that in
 * open_. The requested volume is kept apart from the mute flag, so set_muted can restore it. stop
 * halts and frees the track before closing the mixer, and the destructor calls stop.
 */
#include "platform/media.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace korvel {
// Holds the Mix_Music here rather than in the header, so callers need no SDL_mixer types; Free
// releases it with Mix_FreeMusic.
struct Audio::Track {
    struct Free {
        void operator()(Mix_Music* m) const noexcept { Mix_FreeMusic(m); }
    };
    std::unique_ptr<Mix_Music, Free> music;
};

Surface load_image(const std::string& path) {
    SurfacePtr raw(IMG_Load(path.c_str()));
    if (!raw) throw std::runtime_error("cannot load image '" + path + "': " + IMG_GetError());
    // One 32-bit layout for every picture keeps the drawing code simple and fast.
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_ARGB8888, 0);
    // If conversion fails, the original surface in raw is still freed by its unique_ptr.
    if (converted == nullptr) throw std::runtime_error("cannot convert image '" + path + "': " + SDL_GetError());
    SDL_SetSurfaceBlendMode(converted, SDL_BLENDMODE_BLEND);
    return Surface(SurfacePtr(converted));
}

Audio::Audio() : volume_(MIX_MAX_VOLUME) {}

Audio::~Audio() { stop(); }

void Audio::start_music(const std::string& path, double volume) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw std::runtime_error(SDL_GetError());
    if (!open_) {
        if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) throw std::runtime_error(Mix_GetError());
        open_ = true;
    }
    std::unique_ptr<Mix_Music, Track::Free> music(Mix_LoadMUS(path.c_str()));
    if (!music) throw std::runtime_error(Mix_GetError());
    // The 0..1 value is scaled to the mixer's range and truncated; 0.5 against 128 gives 64. It is
    // stored even while muted, so unmuting restores it.
    volume_ = static_cast<int>(volume * MIX_MAX_VOLUME);
    Mix_VolumeMusic(muted_ ? 0 : volume_);
    if (Mix_PlayMusic(music.get(), -1) != 0) throw std::runtime_error(Mix_GetError());
    // If anything above throws, the new music is freed by its unique_ptr and track_ keeps what it
    // held before.
    if (!track_) track_ = std::make_unique<Track>();
    track_->music = std::move(music);
}

void Audio::set_muted(bool muted) {
    muted_ = muted;
    if (open_) Mix_VolumeMusic(muted ? 0 : volume_);
}

void Audio::stop() {
    if (track_ && track_->music) {
        Mix_HaltMusic();
        track_->music.reset();
    }
    if (open_) {
        Mix_CloseAudio();
        open_ = false;
    }
}

}  // namespace korvel
