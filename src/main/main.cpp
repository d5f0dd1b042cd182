// KORVEL: a descent through the first circles of the underworld.
#include <cstdio>

#include "main/shell.hpp"
#include "menu_pause/menu_pause.hpp"

int main() {
    // Diagnostics are read line by line by whoever watches the console.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    korvel::menu_pause::announce_loaded();
    return korvel::shell::main();
}
