// The shell: start-up, the frame loop, the eight screen states and their transitions.
//
// Its state lives in one place (shell_state.hpp, private to this module) and is reached
// through these functions; tests drive the real functions with scripted events.
#pragma once

#include <optional>
#include <string>

#include "platform/surface.hpp"

namespace korvel {
class Game;
class HoldTimer;
}  // namespace korvel

namespace korvel::shell {

enum class ScreenState { menu, explanation1, game1, explanation2, game2, explanation3, game3, multiplayer };

inline constexpr ScreenState STATE_MENU = ScreenState::menu;
inline constexpr ScreenState STATE_EXPLANATION1 = ScreenState::explanation1;
inline constexpr ScreenState STATE_GAME1 = ScreenState::game1;
inline constexpr ScreenState STATE_EXPLANATION2 = ScreenState::explanation2;
inline constexpr ScreenState STATE_GAME2 = ScreenState::game2;
inline constexpr ScreenState STATE_EXPLANATION3 = ScreenState::explanation3;
inline constexpr ScreenState STATE_GAME3 = ScreenState::game3;
inline constexpr ScreenState STATE_MULTIPLAYER = ScreenState::multiplayer;

inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 720;
inline constexpr int FPS = 60;
inline constexpr const char* TITLE = "KORVEL";

// The program: init, the frame loop, shut_down. Returns 0 when the player quits (a close
// request, or "Quitter" in the pause menu), 1 after a failure that nothing caught.
int main();

void init();
// One frame: tick the clock, then the event, update and draw steps.
void run_frame();
void handle_events();
void handle_menu_click(Point mouse_pos);
void start_game();
void update();
void draw();
void draw_game();
// Ends the multiplayer connection (its thread joined) and shuts the platform down.
void shut_down();

// Starts the looping music, or prints "Musique indisponible: <cause>" and goes on.
void start_music_or_report(const std::string& path);

// Read access for the other screens and for tests.
ScreenState game_state();
bool running();
double dt();
Surface& screen();
Game& current_game();
HoldTimer* hold_timer();

// Tests only: back to the state the program starts in (keeps the platform and window).
void reset_for_tests();
// Tests only: force a screen state.
void set_state_for_tests(ScreenState s);

}  // namespace korvel::shell
