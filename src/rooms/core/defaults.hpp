// The production value of each of the room server's settings: the command line's defaults
// (front/options.hpp), the numbers its --help text quotes (front/options.cpp), and the
// configurations of the registry and the cluster, which tests and the fuzzers build without
// options. Written here once, so that none of them can drift from the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvel::rooms::defaults {

// Where to listen.
inline constexpr std::string_view ADDRESS = "127.0.0.1";
inline constexpr std::uint16_t PORT = 8443;

// The largest message a client may send, and so the largest relay a peer may be sent.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 4096;
// A client's messages per second on average (pings included), and how many it may run ahead
// of that rate: a catch-up after a stall of its link (three seconds at the full rate) is not a
// flood.
inline constexpr double MAX_MESSAGES_PER_SECOND = 60;
inline constexpr double BURST = 180;
// What may wait to be written to one client, in messages and in bytes, and to all of them
// together (see the README's arithmetic).
inline constexpr std::size_t MAX_QUEUE = 64;
inline constexpr std::size_t MAX_QUEUE_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_TOTAL_QUEUE_BYTES = 128 * 1024 * 1024;
// The TLS and WebSocket handshakes together, and a client's longest silence.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};
inline constexpr std::chrono::seconds IDLE_TIMEOUT{20};
// Failed joins from one address within the window before its joins are refused for a window.
inline constexpr int MAX_FAILED_JOINS = 10;
inline constexpr std::chrono::seconds FAILED_JOIN_WINDOW{600};
// Addresses whose failed joins the registry remembers; beyond it the oldest are forgotten.
inline constexpr std::size_t MAX_LOCKOUT_KEYS = 65'536;
// Live connections per IPv4 address or IPv6 /64, and in all (lowered at start to fit the
// file-descriptor limit); new connections per address within the arrival window (0: none).
inline constexpr std::size_t MAX_CONNECTIONS_PER_ADDRESS = 16;
inline constexpr std::size_t MAX_CONNECTIONS = 10'000;
inline constexpr std::size_t MAX_NEW_CONNECTIONS_PER_ADDRESS = 30;
// Life of an instance's liveness key and of its room codes in Redis.
inline constexpr std::chrono::seconds REDIS_LIVENESS{10};
// How long a join waits for the answer of the room's home instance.
inline constexpr std::chrono::milliseconds JOIN_TIMEOUT{5'000};
// On SIGTERM, how long rooms that are playing get to end by themselves.
inline constexpr std::chrono::seconds DRAIN{30};
// Log lines waiting for the log's writer thread; past them lines are dropped and counted.
inline constexpr std::size_t LOG_LINES = 10'000;

}  // namespace korvel::rooms::defaults
