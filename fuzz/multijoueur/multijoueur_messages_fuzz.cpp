// Feeds arbitrary frames through the multiplayer module's message handling: the input is
// split at new lines into frames, each handled as if the room server had sent it, with an
// update and a drawing after each, so that whatever state the frames build is exercised.
// The drawing is the game's own text drawing on the real (dummy-driver) window, so a text
// that the fonts cannot take would show here as it would in the game.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "main/shell.hpp"
#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "support/multiplayer_support.hpp"

namespace {

// The game's platform and shell for the whole fuzzing run: libFuzzer calls plain functions.
struct World {
    korvel::FakeClock clock;
    korvel::ScriptedInput input;
    korvel::App app{korvel::AppSeams{&clock, &input, {}}};
    korvel::shell::Shell shell{app};
};
std::unique_ptr<World> world;

// Clients that are never started: no network, nothing sent anywhere.
korvel::multijoueur::ClientMaker unstarted() {
    return {[] { return std::make_unique<korvel::NetClient>("wss://127.0.0.1:9"); }, false};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A set-up prints its diagnostics at every "start"; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    world = std::make_unique<World>();
    // Every screen drawn once, so that the fonts (opened once, for the run) are not taken for
    // memory that an input leaked.
    using namespace korvel;
    Surface& screen = world->shell.screen();
    test::MultiplayerScreens mode(world->clock, world->app.resources(), world->shell.road().look(), unstarted());
    mode.enter();
    mode.draw(screen);
    mode.handle_event(Event::key_down(Key::Digit2, "2"));
    mode.draw(screen);
    mode.exit();
    mode.enter();
    mode.handle_event(Event::key_down(Key::Digit1, "1"));
    mode.handle_frame(R"({"type": "created", "code": "A1", "player_id": 1})", screen);
    mode.draw(screen);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    Surface& screen = world->shell.screen();
    // The screens as a freshly started program has them.
    test::MultiplayerScreens mode(world->clock, world->app.resources(), world->shell.road().look(), unstarted());
    mode.enter();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const auto nl = input.find('\n');
        const std::string_view frame = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
        mode.handle_frame(frame, screen);
        world->clock.advance_ms(16);
        mode.update(screen, 0.016, {});
        mode.draw(screen);
    }
    return 0;
}
