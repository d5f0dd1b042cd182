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
#include "main/title_menu.hpp"
#include "multijoueur/multijoueur.hpp"
#include "multijoueur/net_client.hpp"
#include "platform/clock.hpp"

namespace {
korvel::testing::FakeTime fake_time;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A set-up prints its diagnostics at every "start"; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    korvel::shell::init();
    korvel::testing::use_fake_time(&fake_time);
    // Clients that are never started: no network, nothing sent anywhere.
    korvel::multijoueur::testing::set_client_factory(
        [] { return std::make_unique<korvel::NetClient>("wss://127.0.0.1:9"); }, false);
    // Every screen drawn once, so that the fonts (opened once, for the run) are not taken for
    // memory that an input leaked.
    using namespace korvel;
    multijoueur::enter();
    multijoueur::draw(shell::screen(), shell::background_image(), shell::draw_text);
    multijoueur::handle_event(Event::key_down(Key::Digit2, "2"));
    multijoueur::draw(shell::screen(), shell::background_image(), shell::draw_text);
    multijoueur::exit();
    multijoueur::enter();
    multijoueur::handle_event(Event::key_down(Key::Digit1, "1"));
    multijoueur::testing::handle_frame(R"({"type": "created", "code": "A1", "player_id": 1})", shell::screen());
    multijoueur::draw(shell::screen(), shell::background_image(), shell::draw_text);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    Surface& screen = shell::screen();
    const Surface& background = shell::background_image();
    multijoueur::testing::reset();
    multijoueur::enter();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const auto nl = input.find('\n');
        const std::string_view frame = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
        multijoueur::testing::handle_frame(frame, screen);
        fake_time.advance_ms(16);
        multijoueur::update(screen, 0.016);
        multijoueur::draw(screen, background, shell::draw_text);
    }
    return 0;
}
