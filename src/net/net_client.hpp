// The connection to the room server, kept on a background thread of its own so that the
// frame loop never waits on the network.
//
// A client owns its network thread and the event loop (an Asio io_context) that the thread
// runs. The frame loop hands it messages by posting them onto that loop (`send`) and takes
// what has arrived from one queue (`poll`); apart from that queue only a few flags cross
// between the two threads. A client makes one connection in its life. Destroying it cancels
// whatever is in flight (name lookup, TCP connect, TLS or WebSocket handshake, open
// connection) without a closing handshake and joins the thread, so no network thread
// outlives its client and none outlives `main`.
//
// What crosses from the network thread is already typed: each received frame is read once
// into a protocol::Received there. Besides what the room server sends, the incoming queue
// gets the client's own events, typed from the start: a net_error with the failure's text
// when opening or closing fails, a net_closed once the connection has ended or never opened
// (always the last), and an error for a frame that is not JSON (or nests too deep to read).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "protocol/messages.hpp"

namespace korvel {

using Message = protocol::Json;

struct NetTiming {
    double ping_interval = 10.0;  // seconds between keep-alive pings
    double ping_timeout = 20.0;   // a ping unanswered this long ends the connection
    double open_timeout = 10.0;   // the name lookup, the TCP connect and each handshake
};

class NetClient {
public:
    using Timing = NetTiming;

    explicit NetClient(std::string url, Timing timing = {});
    // Stops the connection at once (no closing handshake) and joins the network thread.
    ~NetClient();
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    // Starts the connection and its thread unless it was started before; returns at once.
    void start();
    // Hands a message to the network thread for sending; never blocks, never fails. Messages
    // go out in the order given, once the connection is open; those given to a client whose
    // connection has ended are never sent.
    void send(Message msg);
    // Waits, at most `limit`, until every message given to send has been written or the
    // connection is not open: how the last message ("leave") goes out before the program ends.
    void flush(std::chrono::milliseconds limit);
    // Takes up to max_n received messages, oldest first, without waiting.
    std::vector<protocol::Received> poll(std::size_t max_n = 50);
    // True while the connection is open.
    bool connected() const;
    // True once the connection was open at some point.
    bool was_open() const;
    // True once the connection has ended or failed to open and everything it started has
    // finished: net_closed is queued and the thread is ending. A client that was never started
    // has not ended.
    bool ended() const;
    // True while received messages wait to be polled.
    bool has_incoming() const;

    // Test seam, for a client that is never started: it stands in for a connection whose
    // traffic the test plays itself. The shipped program never calls these.
    void testing_receive(const Message& msg);
    // The messages given to send so far, taken out of the client.
    std::vector<Message> testing_take_sent();
    void testing_set_connected(bool value);
    // As if the connection had ended (queues nothing).
    void testing_set_ended(bool was_open);

private:
    // The client's state, on the frame loop's side and the network thread's, with the
    // event loop and the thread: defined in net_client.cpp, the one file that compiles Beast.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel
