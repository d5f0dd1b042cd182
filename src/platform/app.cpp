#include "platform/app.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/termination.hpp"

namespace korvel {

App::Session::Session() {
    // A click that also gives the window the focus must still press the button under it:
    // the player should not have to click "JOUER" twice.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // We draw into the window's own pixels: the window system's shared-memory framebuffer
    // does that directly, where an accelerated one would first remake the window for a GL
    // context (slower to start, more memory, and a first window that vanishes).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SIGTERM and SIGINT are ours, not a close request: see termination.hpp.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catch_termination_signals();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        throw std::runtime_error(std::string("cannot start SDL: ") + SDL_GetError());
    }
    if (TTF_Init() != 0) {
        const std::string cause = TTF_GetError();
        SDL_Quit();
        throw std::runtime_error("cannot start text rendering: " + cause);
    }
    // Text typed on the keyboard reaches the join screen through text-input events.
    SDL_StartTextInput();
}

App::Session::~Session() {
    TTF_Quit();
    SDL_Quit();
}

App::App(AppSeams seams)
    : clock_(seams.clock != nullptr ? seams.clock : &system_clock_),
      input_(seams.input != nullptr ? seams.input : &sdl_input_),
      resources_(seams.resource_root ? Resources(*seams.resource_root) : Resources::of_this_run()) {}

App::~App() = default;

Window& App::open_window(const std::string& title, int width, int height) {
    if (window_) throw std::logic_error("the window is already open");
    window_ = std::make_unique<Window>(title, width, height);
    return *window_;
}

Window& App::window() {
    if (!window_) throw std::logic_error("the window is not open yet");
    return *window_;
}

}  // namespace korvel
