// The platform of one run of the game: SDL started, the window, audio, fonts, the clock,
// the input and the resource root, all owned here and ended in order when the App goes.
//
// main() makes the one App of the program and hands it to the shell; the screens get what
// they need from it. Tests and tools make their own, with a fake clock, scripted input or a
// resource root of their own put in through AppSeams.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/font.hpp"
#include "platform/media.hpp"
#include "platform/paths.hpp"
#include "platform/window.hpp"

namespace korvel {

// What may stand in for the real thing, owned by whoever makes the App and outliving it.
// Left empty: the system's clock, SDL's input, the run's own resource root.
struct AppSeams {
    Clock* clock = nullptr;
    Input* input = nullptr;
    std::optional<std::string> resource_root;
};

class App {
public:
    // Starts SDL's video and events and text rendering; takes SIGTERM and SIGINT over.
    // Throws std::runtime_error on failure. One App at a time.
    explicit App(AppSeams seams = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Clock& clock() { return *clock_; }
    Input& input() { return *input_; }
    Audio& audio() { return audio_; }
    Fonts& fonts() { return fonts_; }
    const Resources& resources() const { return resources_; }

    // Opens the window (resizable, width × height); the first call only.
    Window& open_window(const std::string& title, int width, int height);
    // The open window; throws std::logic_error before open_window.
    Window& window();

private:
    // SDL and text rendering, shut down after everything below has gone.
    struct Session {
        Session();
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
    };
    Session session_;
    SystemClock system_clock_;
    SdlInput sdl_input_;
    Clock* clock_;
    Input* input_;
    Resources resources_;
    Fonts fonts_;
    Audio audio_;
    std::unique_ptr<Window> window_;
};

}  // namespace korvel
