// Two figures of the multiplayer network path, printed (not asserted):
//  1. latency of a position from one client's send() to the other client's poll() seeing
//     it, through the real room server on loopback: median and 99th percentile;
//  2. the longest frame of the multiplayer mode (update + draw) while its client connects,
//     fails and retries against an unreachable server, and while it hangs in a TLS
//     handshake that never answers.
//   net_bench [positions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "support/net_gather.hpp"
#include "platform/draw.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"
#include "support/multiplayer_support.hpp"
#include "support/pki.hpp"
#include "support/proc.hpp"

using namespace korvel;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

// The caller checks the last message gathered, since a run that gives up after 10 s may end on a
// message of another type.
std::vector<protocol::Received> wait_type(NetClient& c, protocol::MessageType type) {
    return test::gather_until_type(c, type, std::chrono::seconds(10));
}

void latency(int positions) {
    const auto& pki = test::test_pki();
    test::trust_test_ca_alone();
    // Port 0 lets the server choose its port, which is read back once it prints "listening on".
    // The rate and burst limits are set far above the send rate so that the server's limits do not
    // shape the figures.
    test::Child server({KORVEL_ROOMS_EXE, "--cert", pki.server_cert.string(), "--key", pki.server_key.string(),
                        "--port", "0", "--max-messages-per-second", "100000", "--burst", "100000"});
    if (!server.wait_for("listening on")) {
        std::printf("korvel-rooms did not start\n");
        std::exit(1);
    }
    const std::string url = "wss://localhost:" + std::to_string(server.port());
    NetClient a(url), b(url);
    a.start();
    b.start();
    // Both clients must see "start" before any relay is timed, so that every position goes between
    // two paired clients.
    a.send(Message{{"type", "create"}});
    auto created = wait_type(a, protocol::MessageType::created);
    if (created.empty() || created.back().type != protocol::MessageType::created || !created.back().code) std::exit(1);
    b.send(Message{{"type", "join"}, {"code", *created.back().code}});
    wait_type(b, protocol::MessageType::start);
    wait_type(a, protocol::MessageType::start);

    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(positions));
    // Each sample runs from a's send to b's poll returning the relay whose x equals i. Relays with
    // other x values are passed over, and waiting longer than 5 s for one ends the program.
    for (int i = 0; i < positions; ++i) {
        const auto t0 = Steady::now();
        a.send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", i}, {"y", 1900}}}});
        bool seen = false;
        while (!seen && ms_since(t0) < 5000) {
            for (const auto& m : b.poll())
                if (m.type == protocol::MessageType::relay && m.x == i) seen = true;
            if (!seen) std::this_thread::yield();
        }
        if (!seen) {
            std::printf("position %d lost\n", i);
            std::exit(1);
        }
        samples.push_back(ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::sort(samples.begin(), samples.end());
    // The index is q times (n - 1), truncated. With 3000 samples the median is at index 1499 (from
    // 1499.5) and p99 is at index 2969 (from 2969.01).
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    std::printf("send->poll over loopback, %d positions: median %.3f ms, p99 %.3f ms, max %.3f ms\n", positions,
                at(0.5), at(0.99), samples.back());
}

void frames(const std::string& what, const std::string& url, int count) {
    int made = 0;
    SystemClock clock;
    const Resources files = Resources::of_this_run();
    Surface screen = Surface::create(1280, 720, false);
    Surface background = Surface::create(1280, 720, false);
    test::TestLook look;  // texts drawn as nothing
    look.background = &background;
    // The factory counts every client the mode asks for. `made` therefore shows how often the mode
    // built a new client while it retried.
    test::MultiplayerScreens mode(clock, files, look, {[&] {
                                      ++made;
                                      return std::make_unique<NetClient>(url);
                                  }});
    mode.enter();
    std::vector<double> durations;
    int most_threads = 0;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Steady::now();
        // Key 1 is pressed at frames 10, 40, 70 and so on. That is 20 presses over 600 frames and
        // 10 over 300.
        if (i % 30 == 10) mode.handle_event(Event::key_down(Key::Digit1, "1"));
        mode.update(screen, 1.0 / 60, {});
        mode.draw(screen);
        durations.push_back(ms_since(t0));
        // This is the largest number of threads named "korvel-net" seen after any frame.
        most_threads = std::max(most_threads, test::threads_named("korvel-net"));
        // Frames are paced at 60 per second from each frame's start. The recorded duration covers
        // update and draw only, never this sleep.
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
    }
    // After sorting, the median is the element at size / 2; for 600 frames that is index 300.
    std::sort(durations.begin(), durations.end());
    std::printf(
        "%s: %d frames, %d clients made, at most %d network threads at once, frame work median %.3f ms, "
        "max %.3f ms (budget 16.7 ms)\n",
        what.c_str(), count, made, most_threads, durations[durations.size() / 2], durations.back());
}

}  // namespace

int main(int argc, char** argv) {
    // The number of positions comes from the first argument, with 3000 if none is given.
    const int positions = argc > 1 ? std::atoi(argv[1]) : 3000;
    latency(positions);
    frames("refused server (fail and retry)", "wss://127.0.0.1:1", 600);
    // The listener lives until main returns, so its url stays open for the whole second run.
    const test::SilentListener silent;
    frames("silent server (handshake pending)", silent.url(), 300);
    return 0;
}
