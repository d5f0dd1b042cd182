// korvel-rooms: the room server that KORVEL's multiplayer mode connects to.
#include "rooms/options.hpp"
#include "rooms/server.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace korvel::rooms;
  const auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << usage();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "korvel-rooms: " << parsed.error << "\n(try --help)\n";
    return 2;
  }
  try {
    // One line per event, flushed at once: operators and tests follow the log as it grows.
    Server server(parsed.options, [](const std::string& line) { std::cout << line << std::endl; });
    server.run();
  } catch (const StartError& e) {
    std::cerr << "korvel-rooms: " << e.what() << '\n';
    return e.exit_status;
  }
  return 0;
}
