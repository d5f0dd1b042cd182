// A program that ends while network clients are connecting, connected and failing, in the
// way given by its first argument: "return" from main, "exit", or "quit" (the game's own
// ending as well: its multiplayer screens, connected, left and destroyed, then a return). Every client's thread is joined as the client goes: the exit
// status must be 0 and no sanitizer may complain.
//   net_exit_probe MODE CONNECTED_URL
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "support/multiplayer_support.hpp"

namespace {

// A port that accepts TCP connections and never answers: TLS handshakes stay pending.
int silent_listener(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 64);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

std::vector<std::shared_ptr<korvel::NetClient>> clients;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string connected_url = argv[2];
    int fd = -1;
    const int silent = silent_listener(fd);

    auto start = [](const std::string& url) {
        auto c = std::make_shared<korvel::NetClient>(url);
        c->send(korvel::Message{{"type", "create"}});
        c->start();
        clients.push_back(c);
        return c;
    };
    auto open = start(connected_url);
    for (int i = 0; i < 200 && !open->connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!open->connected()) {
        std::fprintf(stderr, "no connection to %s\n", connected_url.c_str());
        return 3;
    }
    for (int i = 0; i < 4; ++i) start("wss://127.0.0.1:" + std::to_string(silent));  // connecting
    for (int i = 0; i < 20; ++i) start("wss://127.0.0.1:1");                         // failing
    // A client dropped while it connects: stopped on the spot.
    start(connected_url);
    clients.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    open->send(korvel::Message{{"type", "leave"}});

    if (mode == "exit") std::exit(0);
    if (mode == "quit") {
        korvel::SystemClock clock;
        const korvel::Resources files = korvel::Resources::of_this_run();
        korvel::test::TestLook look;
        korvel::test::Clients made(connected_url, true);
        korvel::test::MultiplayerScreens game(clock, files, look, made.maker());
        korvel::Surface screen = korvel::Surface::create(1280, 720, false);
        game.enter();
        for (int i = 0; i < 200 && !made.latest().connected(); ++i) {
            game.update(screen, 0.01, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!made.latest().connected()) return 4;
        game.exit();
    }
    return 0;  // "return": static destruction runs while the threads still do
}
