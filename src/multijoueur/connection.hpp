// The room server's connection as the multiplayer screens share it, over the whole run of the
// program: one client at a time, one attempt at a time, and the back-off between attempts.
//
// A client is replaced only once its connection has ended, and the new one starts after a
// back-off that doubles with each failure in a row; each visit of the multiplayer screens
// starts the count again and its first attempt at once. An open connection outlives a visit
// and is reused on the next one. The connection also remembers how its current client
// failed, as the info line told it, so that the end of that attempt, read in a later frame,
// leaves the reason on the line rather than a bare "closed".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/json_text.hpp"

namespace korvel {
class NetClient;
}

namespace korvel::protocol {
struct Received;
}

namespace korvel::multijoueur {

// How the mode makes its clients. The default makes NetClient(SERVER_URL) and starts each
// when its turn comes; tests hand in clients of their own, and may leave them unstarted
// (`start` false) to play the room server's part through them.
struct ClientMaker {
    std::function<std::unique_ptr<NetClient>()> make;
    bool start = true;
};

class Connection {
public:
    // `clock` paces the attempts and must outlive the connection.
    Connection(const Clock& clock, ClientMaker maker);
    // The client is destroyed: its connection dropped and its thread joined (see shut_down).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Once a frame, after the frame's messages have been read, and as a visit starts
    // (`entering`): makes the first client, replaces an ended one, and starts the current
    // one once its back-off is over. A visit that starts does not read what an ended client
    // still holds; otherwise an ended client is read to its last message before it goes.
    void keep(bool entering);
    // What the room server sent since the last call (nothing without a client).
    std::vector<protocol::Received> poll();
    // Hands a message to the current client; none is lost to a client that waits its turn.
    void send(protocol::Json msg);
    // The current client, or nullptr.
    NetClient* client() const { return net_.get(); }
    // Seconds until the current client starts, 0 once started.
    double retry_in() const;

    // The current client's failure, as the info line told it.
    void failed(std::string info);
    // The connection has closed: what the info line says of it. After an error that a frame
    // has shown, the error (which says why); otherwise that the connection closed.
    std::string closed_info();
    // A frame is drawing the info line: an error on it has now been seen.
    void shown();

    // At program end: what was sent last (leaving the room) gets a bounded time to reach the
    // server, then the client is destroyed.
    void shut_down();

private:
    std::unique_ptr<NetClient> make_client();

    const Clock* clock_;
    ClientMaker maker_;
    // The one client. When its connection ends it is replaced by a new client that starts
    // once `start_at_` has come; sends meanwhile wait in the new client's queue.
    std::unique_ptr<NetClient> net_;
    std::optional<std::uint64_t> start_at_;
    std::uint64_t retry_ms_;
    struct Failure {
        std::string info;
        bool shown = false;
    };
    std::optional<Failure> failure_;
};

}  // namespace korvel::multijoueur
