// korvel-rooms: the room server that KORVEL's multiplayer mode connects to.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "rooms/core/log.hpp"
#include "rooms/front/build_info.hpp"
#include "rooms/front/options.hpp"
#include "rooms/front/server.hpp"

#ifdef KORVEL_COUNT_ALLOCATIONS
namespace korvel::rooms {
void count_allocations_in(Metrics& metrics);  // count_allocations.cpp
}
#endif

int main(int argc, char** argv) {
    using namespace korvel::rooms;
    // A closed pipe (standard output into `head`, a peer gone under a plain write) is an error
    // to handle where it happens, never a reason for the process to die: systemd would take
    // death by SIGPIPE for a clean exit and not restart us.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    const auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc), environment);
    if (parsed.help) {
        std::cout << usage();
        return 0;
    }
    if (parsed.version) {
        const BuildInfo build = build_info();
        std::cout << "korvel-rooms " << build.version << " (" << build.revision << ")\n";
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "korvel-rooms: " << parsed.error << "\n(try --help)\n";
        return 2;
    }
    try {
        // One line per event, written by a thread of its own: a slow journal costs log lines (counted),
        // never the rooms' time.
        LineStyle style;
        style.format = parsed.options.log_json ? LineStyle::Format::json : LineStyle::Format::text;
        style.priority_prefix = stdout_is_journal();
        AsyncLog log(STDOUT_FILENO, defaults::LOG_LINES, style);
        Server::Hooks hooks;
        hooks.log_lines_dropped = [&log] { return log.dropped(); };
        Server server(
            parsed.options, [&log](LogLevel level, const std::string& line) { log.write(level, line); },
            std::move(hooks));
#ifdef KORVEL_COUNT_ALLOCATIONS
        count_allocations_in(server.metrics());
#endif
        server.run();
    } catch (const StartError& e) {
        std::cerr << "korvel-rooms: " << e.what() << '\n';
        return e.exit_status;
    } catch (const std::exception& e) {
        // Anything else that stops the server is a failure the service manager should see
        // (and restart after), said in one line rather than as an abort.
        std::cerr << "korvel-rooms: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
