#include "platform/media.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace korvel {
namespace {

struct MusicDeleter {
    void operator()(Mix_Music* m) const noexcept { Mix_FreeMusic(m); }
};

struct Audio {
    bool open = false;
    std::unique_ptr<Mix_Music, MusicDeleter> music;
    int volume = MIX_MAX_VOLUME;
    bool muted = false;
};
Audio g_audio;

}  // namespace

Surface load_image(const std::string& path) {
    SurfacePtr raw(IMG_Load(path.c_str()));
    if (!raw) throw std::runtime_error("cannot load image '" + path + "': " + IMG_GetError());
    // One 32-bit layout for every picture keeps the drawing code simple and fast.
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_ARGB8888, 0);
    if (converted == nullptr) throw std::runtime_error("cannot convert image '" + path + "': " + SDL_GetError());
    SDL_SetSurfaceBlendMode(converted, SDL_BLENDMODE_BLEND);
    return Surface(SurfacePtr(converted));
}

void start_music(const std::string& path, double volume) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw std::runtime_error(SDL_GetError());
    if (!g_audio.open) {
        if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 2048) != 0) throw std::runtime_error(Mix_GetError());
        g_audio.open = true;
    }
    std::unique_ptr<Mix_Music, MusicDeleter> music(Mix_LoadMUS(path.c_str()));
    if (!music) throw std::runtime_error(Mix_GetError());
    g_audio.volume = static_cast<int>(volume * MIX_MAX_VOLUME);
    Mix_VolumeMusic(g_audio.muted ? 0 : g_audio.volume);
    if (Mix_PlayMusic(music.get(), -1) != 0) throw std::runtime_error(Mix_GetError());
    g_audio.music = std::move(music);
}

void set_music_muted(bool muted) {
    g_audio.muted = muted;
    if (g_audio.open) Mix_VolumeMusic(muted ? 0 : g_audio.volume);
}

bool music_muted() { return g_audio.muted; }

void stop_music() {
    if (g_audio.music) {
        Mix_HaltMusic();
        g_audio.music.reset();
    }
    if (g_audio.open) {
        Mix_CloseAudio();
        g_audio.open = false;
    }
}

}  // namespace korvel
