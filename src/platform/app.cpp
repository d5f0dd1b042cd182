#include "platform/app.hpp"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/termination.hpp"

namespace korvel {
namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A window a player can see needs a window system: X11 or Wayland. Without one SDL settles for
// another driver (the console's, when the machine has one) and the game would run unseen and
// silent. A driver named in SDL_VIDEODRIVER is taken as asked: the tests' dummy driver, or a
// console's kmsdrm for whoever wants it.
// Asked before SDL starts (`started` false) when nothing names a display, so that SDL's own
// attempts (Wayland's library complains on the error output) do not bury the one line that
// says what to do; and after, of the driver SDL chose, when a display is named but unreachable.
void require_a_window_system(bool started) {
    if (is_set("SDL_VIDEODRIVER")) return;
    const char* driver = started ? SDL_GetCurrentVideoDriver() : nullptr;
    const std::string name = driver != nullptr ? driver : "";
    if (name == "x11" || name == "wayland") return;
    if (!started && (is_set("DISPLAY") || is_set("WAYLAND_DISPLAY"))) return;
    const std::string missing = is_set("DISPLAY") || is_set("WAYLAND_DISPLAY")
                                    ? "cannot reach the display named by DISPLAY or WAYLAND_DISPLAY"
                                    : "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)";
    throw std::runtime_error(missing +
                             ": start KORVEL from a graphical session, or name a video driver in SDL_VIDEODRIVER");
}

}  // namespace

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
    require_a_window_system(false);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        throw std::runtime_error(std::string("cannot start SDL: ") + SDL_GetError());
    }
    try {
        require_a_window_system(true);
    } catch (...) {
        SDL_Quit();
        throw;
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
