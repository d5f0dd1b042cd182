// The production value of each limit that more than one part of the room server knows: the
// command line's defaults (front/options.hpp) and the configurations of the registry and the
// cluster, which tests and the fuzzers build without options. Written here once, so that they
// cannot drift apart.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvel::rooms::defaults {

// The largest message a client may send, and so the largest relay a peer may be sent.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 4096;
// Failed joins from one address within the window before its joins are refused for a window.
inline constexpr int MAX_FAILED_JOINS = 10;
inline constexpr std::chrono::milliseconds FAILED_JOIN_WINDOW{600'000};
// Addresses whose failed joins the registry remembers; beyond it the oldest are forgotten.
inline constexpr std::size_t MAX_LOCKOUT_KEYS = 65'536;
// Life of an instance's liveness key and of its room codes in Redis.
inline constexpr std::chrono::milliseconds REDIS_LIVENESS{10'000};
// How long a join waits for the answer of the room's home instance.
inline constexpr std::chrono::milliseconds JOIN_TIMEOUT{5'000};

}  // namespace korvel::rooms::defaults
