// SIGTERM and SIGINT: a request to end the game, from whatever screen it is on.
//
// SDL would turn both into a close request, which the multiplayer screens ignore on
// purpose (closing the window there is their business), so a desktop logout or a Ctrl+C
// could not end a game in multiplayer. The platform takes the two signals itself instead:
// the handler only sets a flag, and the frame loops (the shell's and the pause menu's)
// read it once a frame and end the program properly, the room left first.
#pragma once

namespace korvel {

// Installs the handlers (the App turns SDL's own off). Safe to call again.
void catch_termination_signals();
// True once SIGTERM or SIGINT has arrived.
bool termination_requested();

namespace testing {
// Forgets a request, so that a test process goes on after testing one.
void clear_termination_request();
}  // namespace testing

}  // namespace korvel
