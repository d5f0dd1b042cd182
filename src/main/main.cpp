// KORVEL: a descent through the first circles of the underworld.
#include <cstdio>
#include <exception>
#include <iostream>

#include "main/shell.hpp"
#include "menu_pause/menu_pause.hpp"
#include "platform/app.hpp"

// Returns 0 when the player quits (a close request, "Quitter" in the pause menu, SIGTERM or
// SIGINT), 1 after a failure that nothing caught. Either way the screens, then the platform,
// are ended in order on the way out: the room left, the network thread joined, audio, fonts
// and SDL closed.
int main() {
    // Diagnostics are read line by line by whoever watches the console.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    korvel::menu_pause::announce_loaded();
    try {
        korvel::App app;
        korvel::shell::Shell shell(app);
        shell.run();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "Erreur fatale: " << e.what() << std::endl;
        std::fflush(nullptr);
        return 1;
    }
    std::fflush(nullptr);
    return 0;
}
