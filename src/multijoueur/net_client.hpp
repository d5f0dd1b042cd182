// The connection to the room server, kept on a background thread of its own so that the
// frame loop never waits on the network.
//
// The frame loop meets a client only through `send`, `poll` and `connected`: two unbounded
// queues safe between threads and an atomic flag. A client makes one connection in its
// life; the multiplayer flow replaces a client that is not connected and lets the old one
// end by itself. The network thread is detached and holds the client's shared state, so a
// client dropped by the game, or a program ending while clients still connect, is safe.
//
// Besides what the room server sends, the incoming queue receives the client's own
// messages: {"type": "net_error", "message": ...} when opening or closing fails,
// {"type": "net_closed"} once the connection has ended or never opened (always last), and
// {"type": "error", "message": "bad_json_from_server"} for a frame that is not JSON.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel {

using Message = nlohmann::ordered_json;

struct NetTiming {
    double ping_interval = 10.0;  // seconds between keep-alive pings
    double ping_timeout = 20.0;   // a ping unanswered this long ends the connection
    double open_timeout = 10.0;   // resolving, connecting and each handshake
};

class NetClient {
public:
    using Timing = NetTiming;

    explicit NetClient(std::string url, Timing timing = {});
    ~NetClient();
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    // Starts the network thread unless one is already running; returns at once.
    void start();
    // Queues a message for sending; never blocks, never fails.
    void send(Message msg);
    // Takes up to max_n received messages, oldest first, without waiting.
    std::vector<Message> poll(std::size_t max_n = 50);
    // True while the connection is open.
    bool connected() const;

    const std::string url;

    // Test seam, for a client that is never started: it stands in for a connection whose
    // traffic the test plays itself. The shipped program never calls these.
    void testing_receive(Message msg);
    std::vector<Message> testing_take_sent();
    void testing_set_connected(bool value);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvel
