// Command-line options of korvel-rooms. Every limit is an option so that tests can shorten
// the timings; the defaults are the production values (rooms/core/defaults.hpp). The few
// rules that are not options, but that --help describes, are written here beside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rooms/core/defaults.hpp"
#include "rooms/core/proxy_header.hpp"

namespace korvel::rooms {

struct Options {
    std::string cert_file;
    std::string key_file;
    std::string address{defaults::ADDRESS};
    std::uint16_t port = defaults::PORT;                          // 0: any free port (logged at start)
    std::size_t max_message_bytes = defaults::MAX_MESSAGE_BYTES;  // at most MAX_MESSAGE_BYTES_LIMIT
    double max_messages_per_second = defaults::MAX_MESSAGES_PER_SECOND;
    // A client's messages may run ahead of the rate by this many.
    double burst = defaults::BURST;
    std::size_t max_queue = defaults::MAX_QUEUE;
    // Bytes waiting to be written, per connection and for all of them together: a slow reader
    // that would pass either is closed.
    std::size_t max_queue_bytes = defaults::MAX_QUEUE_BYTES;
    std::size_t max_total_queue_bytes = defaults::MAX_TOTAL_QUEUE_BYTES;
    std::chrono::milliseconds handshake_timeout = defaults::HANDSHAKE_TIMEOUT;
    std::chrono::milliseconds idle_timeout = defaults::IDLE_TIMEOUT;
    int max_failed_joins = defaults::MAX_FAILED_JOINS;
    std::chrono::milliseconds failed_join_window = defaults::FAILED_JOIN_WINDOW;
    bool log_codes = false;
    // Live connections, counted from accept on, before any TLS work: per IPv4 address or IPv6
    // /64, and in all (lowered at start to fit the file-descriptor limit).
    std::size_t max_connections_per_address = defaults::MAX_CONNECTIONS_PER_ADDRESS;
    std::size_t max_connections = defaults::MAX_CONNECTIONS;
    // New connections per address key within NEW_CONNECTION_WINDOW, refused before TLS; 0: none.
    std::size_t max_new_connections_per_address = defaults::MAX_NEW_CONNECTIONS_PER_ADDRESS;
    // Proxies that put a PROXY protocol header before TLS (empty: none). Their connections must
    // start with one, and count as the client it names; from anywhere else a header is refused.
    TrustedProxies proxy_protocol;
    // Plain-HTTP /metrics and /healthz; off while `metrics_address` is empty.
    std::string metrics_address;
    std::uint16_t metrics_port = 0;
    // Empty: this instance alone, no Redis. Else redis://HOST:PORT[/DB] (never a password).
    std::string redis_url;
    std::string redis_password_file;
    // Instead of a URL: the Sentinels to ask (HOST:PORT,...) for the master named redis_master,
    // and their own password (a file, as for Redis's).
    std::string redis_sentinels;
    std::string redis_master;
    std::string redis_sentinel_password_file;
    // Life of an instance's liveness key and of its room codes in Redis; a dead instance's
    // players' peers are told within 1.2 times this.
    std::chrono::milliseconds redis_liveness = defaults::REDIS_LIVENESS;
    // On SIGTERM, rooms that are playing get this long to end by themselves; 0 stops at once.
    std::chrono::milliseconds drain = defaults::DRAIN;
    bool log_json = false;  // --log-format json
};

// The window --max-new-connections-per-address counts in, as HAProxy's example counts.
inline constexpr std::chrono::seconds NEW_CONNECTION_WINDOW{10};

// How long a client's queue may stay over --max-queue / --max-queue-bytes before it is closed
// as a slow reader: a client that reads empties a backlog in milliseconds, even one of seconds
// of relays, while one that has stopped stays over.
inline constexpr std::chrono::seconds SLOW_READER_GRACE{3};
// Past this many times those limits a client is closed at once, grace or not: what one client
// may hold stays bounded whatever arrives for it in a burst.
inline constexpr std::size_t HARD_QUEUE_FACTOR = 4;

// Beyond this a single message could cost the JSON reader far more memory than its size (every
// two bytes of "[0,0,...]" become a parsed value), and every queued relay is a copy of it.
inline constexpr std::size_t MAX_MESSAGE_BYTES_LIMIT = 64 * 1024;

struct ParsedOptions {
    Options options;
    bool help = false;
    bool version = false;
    std::string error;  // not empty: bad command line
};

// Environment variables that stand for options: KORVEL_ROOMS_ and the option's name in capitals,
// dashes as underscores (containers and orchestrators set options this way).
inline constexpr const char* ENVIRONMENT_PREFIX = "KORVEL_ROOMS_";

// `args` without the program's name; `environment` as "NAME=VALUE" entries (environ), read
// before the command line, which overrides it.
ParsedOptions parse_options(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
std::string usage();

}  // namespace korvel::rooms
