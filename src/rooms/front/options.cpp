/*
 * Turns the environment and the command line into an Options value, and builds the help text.
 * parse_options keeps one table from each option that takes a value to a setter that stores the
 * value and checks it with the parsers above. Environment variables run through that same table
 * first, translated to option names, and the command line after, so a later setting overwrites an
 * earlier one. Checks that span several options come last, and the first failure found becomes the
 * one error in ParsedOptions. usage() prints the same default and limit constants that the parsers
 * and the server use.
 */
#include "rooms/front/options.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "rooms/cluster/redis_link.hpp"
#include "rooms/cluster/sentinel_reply.hpp"

namespace korvel::rooms {
namespace {

// Reads a whole decimal integer through long long and keeps it only inside [min, max]; from_chars
// takes an optional minus but no plus sign, spaces or trailing text. "65536" fails as a port,
// "80x" and "" fail, and a value past long long fails with result_out_of_range. `out` is left
// untouched on any failure.
template <typename T>
bool parse_whole(const std::string& text, T min, T max, T& out) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < static_cast<long long>(min) ||
        v > static_cast<long long>(max)) {
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

// Accepts the text only when the stream reads a double and nothing follows it: "2.5" and "1e3"
// pass, while "2.5s", "0", "-1" and anything not finite fail. The stream skips leading white
// space, and trailing white space fails the eof check.
bool parse_positive(const std::string& text, double& out) {
    std::istringstream in(text);
    double v = 0;
    if (!(in >> v) || !in.eof() || !std::isfinite(v) || v <= 0) return false;
    out = v;
    return true;
}

bool parse_seconds(const std::string& text, std::chrono::milliseconds& out) {
    double s = 0;
    // Seconds are capped at 1e7 before they become milliseconds, which keeps s * 1000 well inside
    // long long.
    if (!parse_positive(text, s) || s > 1e7) return false;
    out = std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000)));
    // Rounding can reach zero: "0.0004" is 0.4 ms and rounds to 0, so it fails, while "0.0005"
    // rounds half away from zero to 1 ms and passes.
    return out.count() > 0;
}

// The same, where 0 means "none".
bool parse_seconds_or_zero(const std::string& text, std::chrono::milliseconds& out) {
    // Only the exact text "0" means none; "0.0" goes on to parse_seconds, which refuses it as not
    // positive.
    if (text == "0") {
        out = std::chrono::milliseconds(0);
        return true;
    }
    return parse_seconds(text, out);
}

// "127.0.0.1:9464", "[::1]:9464"; port 0 picks a free one (logged at start).
bool parse_host_port(const std::string& text, std::string& host, std::uint16_t& port) {
    // The last colon splits host from port, so the colons of a bracketed IPv6 address stay in the
    // host; a colon at the very start leaves no host and fails.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        // "[]" and an opening bracket without its closing one fail; the brackets are stripped from
        // the host that is stored.
        if (h.size() < 3 || h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    }
    // host is written only once the port has parsed, so a failure leaves it as it was.
    if (!parse_whole<std::uint16_t>(text.substr(colon + 1), 0, 65535, port)) return false;
    host = std::move(h);
    return true;
}

// KORVEL_ROOMS_DRAIN_SECONDS → --drain-seconds.
std::string option_of_variable(const std::string& variable) {
    std::string option = "--";
    // Drops the prefix and maps the rest character by character, so "DRAIN_SECONDS" after the
    // prefix gives "--drain-seconds".
    for (const char c : variable.substr(std::string_view(ENVIRONMENT_PREFIX).size())) {
        // Lower-case letters or anything else make a name no option has.
        option += c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : '?';
    }
    return option;
}

}  // namespace

std::string usage() {
    namespace d = defaults;
    // Each number is the one the code uses, so that this text cannot drift from it.
    const auto n = [](auto value) {
        std::ostringstream out;
        // A chrono duration prints its count() without a unit; any other value prints through the
        // stream as it is.
        if constexpr (requires { value.count(); })
            out << value.count();
        else
            out << value;
        return out.str();
    };
    const std::string prefix = ENVIRONMENT_PREFIX;
    return "Usage: korvel-rooms --cert FILE --key FILE [options]\n"
           "Room server of KORVEL: secure WebSocket (wss) rooms of two players.\n"
           "\n"
           "  --cert FILE                  certificate chain, PEM (required)\n"
           "  --key FILE                   private key, PEM (required)\n"
           "  --address ADDR               address to listen on (default " +
           std::string(d::ADDRESS) +
           ")\n"
           "  --port N                     port (default " +
           n(d::PORT) +
           "; 0 picks a free one)\n"
           "  --max-message-bytes N        largest message accepted, else close 1009 (default " +
           n(d::MAX_MESSAGE_BYTES) +
           ",\n"
           "                               at most " +
           n(MAX_MESSAGE_BYTES_LIMIT) +
           ")\n"
           "  --max-messages-per-second R  messages a client may send per second on average, pings\n"
           "                               included; more closes it 1008 (default " +
           n(d::MAX_MESSAGES_PER_SECOND) +
           ")\n"
           "  --burst N                    how far a client may run ahead of that rate: the default\n"
           "                               lets one at 30 a second catch up after a 3 s stall of\n"
           "                               its link, and closes one sending 300 a second within a\n"
           "                               second (default " +
           n(d::BURST) +
           ")\n"
           "  --max-queue N                messages waiting to be written to one client (default " +
           n(d::MAX_QUEUE) +
           ")\n"
           "  --max-queue-bytes N          bytes waiting to be written to one client (default " +
           n(d::MAX_QUEUE_BYTES) +
           ");\n"
           "                               a client over either limit for " +
           n(std::chrono::seconds(SLOW_READER_GRACE)) + " s, or over " + n(HARD_QUEUE_FACTOR) +
           " times\n"
           "                               either, is closed as a slow reader (1008)\n"
           "  --max-total-queue-bytes N    bytes waiting to be written to all clients together\n"
           "                               (default " +
           n(d::MAX_TOTAL_QUEUE_BYTES) +
           "); when it is reached, the clients\n"
           "                               that have held the most for the longest are closed\n"
           "  --handshake-timeout S        seconds for the TLS and WebSocket handshakes (default " +
           n(d::HANDSHAKE_TIMEOUT) +
           ")\n"
           "  --idle-timeout S             seconds without a sign of life before a client is\n"
           "                               dropped; pinged at half of it (default " +
           n(d::IDLE_TIMEOUT) +
           ")\n"
           "  --max-failed-joins N         failed joins per address within the window before joins\n"
           "                               are refused for one window (default " +
           n(d::MAX_FAILED_JOINS) +
           ")\n"
           "  --failed-join-window S       that window, in seconds (default " +
           n(d::FAILED_JOIN_WINDOW) +
           ")\n"
           "  --max-connections-per-address N\n"
           "                               live connections from one IPv4 address or IPv6 /64;\n"
           "                               more are closed at once (default " +
           n(d::MAX_CONNECTIONS_PER_ADDRESS) +
           ")\n"
           "  --max-connections N          live connections in all, kept below the file-descriptor\n"
           "                               limit (default " +
           n(d::MAX_CONNECTIONS) +
           ")\n"
           "  --max-new-connections-per-address N\n"
           "                               new connections from one IPv4 address or IPv6 /64 per\n"
           "                               " +
           n(NEW_CONNECTION_WINDOW) +
           " s (behind a proxy: from the client it names); more\n"
           "                               are closed before TLS (default " +
           n(d::MAX_NEW_CONNECTIONS_PER_ADDRESS) +
           "; 0: no limit)\n"
           "  --proxy-protocol ADDR[/PREFIX],...\n"
           "                               proxies (HAProxy) that open every connection with a\n"
           "                               PROXY protocol header, version 2 or 1: required from\n"
           "                               them, refused from anyone else; the caps, the join\n"
           "                               lockout and the log then count the client it names\n"
           "                               (default: none)\n"
           "  --metrics ADDR:PORT          serve /metrics, /healthz and /readyz over plain HTTP\n"
           "                               there (default off; 127.0.0.1:9464 is the usual choice)\n"
           "  --log-codes                  also log room codes (debugging and tests only)\n"
           "  --redis URL                  share one room space with the other instances that use\n"
           "                               this Redis: redis://HOST:PORT[/DB] (default: alone)\n"
           "  --redis-sentinel HOST:PORT[,HOST:PORT...]\n"
           "                               instead of --redis: ask these Redis Sentinels where the\n"
           "                               master is, and follow it when they fail it over\n"
           "  --redis-master NAME          the master's name in the Sentinels' configuration\n"
           "  --redis-sentinel-password-file FILE\n"
           "                               the Sentinels' own password, first line of FILE\n"
           "  --redis-password-file FILE   Redis password, first line of FILE (never in the URL)\n"
           "  --redis-liveness S           a dead instance is noticed within 1.2 times this\n"
           "                               (default " +
           n(d::REDIS_LIVENESS) +
           ")\n"
           "  --drain-seconds S            on SIGTERM, stop accepting and give the rooms that are\n"
           "                               playing this long to end before closing them (default\n"
           "                               " +
           n(d::DRAIN) +
           "; 0 closes every connection at once)\n"
           "  --log-format text|json       one line of text per event (default), or one JSON\n"
           "                               object per line with time, level and message\n"
           "  --version                    show the version and the build it comes from\n"
           "  --help                       show this text\n"
           "\n"
           "Every option that takes a value may also come from the environment, as " +
           prefix +
           "\n"
           "and its name in capitals with underscores (" +
           prefix +
           "DRAIN_SECONDS=10); the\n"
           "command line wins, an empty variable counts as unset, and an unknown " +
           prefix +
           "\n"
           "variable is an error.\n"
           "\n"
           "Signals: SIGTERM drains (a second SIGTERM, or SIGINT, stops at once); SIGHUP loads\n"
           "the certificate and key again.\n"
           "\n"
           "Exit status: 0 after SIGINT or SIGTERM; 2 for a bad command line (addresses included)\n"
           "or a certificate, key or Redis password file that cannot be used; 1 for any other\n"
           "failure to start, such as an address that cannot be bound.\n";
}

// Returns at the first bad command-line argument, or with help or version set as soon as --help,
// -h or --version is seen; otherwise it returns the options with at most one error, from the
// checks at the end.
ParsedOptions parse_options(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    ParsedOptions r;
    Options& o = r.options;
    using Setter = std::function<bool(const std::string&)>;
    // Each setter returns whether its value is acceptable; the lambdas capture `o` by reference,
    // so one table serves the environment and the command line alike.
    const std::map<std::string, Setter> with_value = {
        {"--cert",
         [&](const std::string& v) {
             o.cert_file = v;
             // An empty path is refused; an empty environment variable never reaches this, being
             // skipped as unset, so only "--cert=" or an empty next argument does.
             return !v.empty();
         }},
        {"--key",
         [&](const std::string& v) {
             o.key_file = v;
             return !v.empty();
         }},
        {"--address",
         [&](const std::string& v) {
             o.address = v;
             return !v.empty();
         }},
        {"--port", [&](const std::string& v) { return parse_whole<std::uint16_t>(v, 0, 65535, o.port); }},
        {"--max-message-bytes",
         [&](const std::string& v) {
             // Bounded below at 16 bytes and above by MAX_MESSAGE_BYTES_LIMIT.
             return parse_whole<std::size_t>(v, 16, MAX_MESSAGE_BYTES_LIMIT, o.max_message_bytes);
         }},
        {"--max-messages-per-second",
         [&](const std::string& v) { return parse_positive(v, o.max_messages_per_second); }},
        {"--burst", [&](const std::string& v) { return parse_positive(v, o.burst) && o.burst >= 1; }},
        {"--max-queue", [&](const std::string& v) { return parse_whole<std::size_t>(v, 1, 1'000'000, o.max_queue); }},
        {"--max-queue-bytes",
         [&](const std::string& v) {
             // Between 1 KiB and 1 GiB per client, while the total for all clients below may go up
             // to 1 TiB.
             return parse_whole<std::size_t>(v, 1024, std::size_t{1} << 30, o.max_queue_bytes);
         }},
        {"--max-total-queue-bytes",
         [&](const std::string& v) {
             return parse_whole<std::size_t>(v, 1024, std::size_t{1} << 40, o.max_total_queue_bytes);
         }},
        {"--handshake-timeout", [&](const std::string& v) { return parse_seconds(v, o.handshake_timeout); }},
        {"--idle-timeout", [&](const std::string& v) { return parse_seconds(v, o.idle_timeout); }},
        {"--max-failed-joins",
         [&](const std::string& v) { return parse_whole<int>(v, 1, 1'000'000, o.max_failed_joins); }},
        {"--failed-join-window", [&](const std::string& v) { return parse_seconds(v, o.failed_join_window); }},
        {"--max-connections-per-address",
         [&](const std::string& v) {
             return parse_whole<std::size_t>(v, 1, 1'000'000, o.max_connections_per_address);
         }},
        {"--max-connections",
         [&](const std::string& v) { return parse_whole<std::size_t>(v, 1, 10'000'000, o.max_connections); }},
        {"--max-new-connections-per-address",
         [&](const std::string& v) {
             // The only count in the table whose minimum is 0, which the help text gives as no
             // limit.
             return parse_whole<std::size_t>(v, 0, 1'000'000, o.max_new_connections_per_address);
         }},
        {"--proxy-protocol",
         [&](const std::string& v) {
             // The setting is replaced only when the whole list parses.
             auto trusted = TrustedProxies::parse(v);
             if (trusted) o.proxy_protocol = std::move(*trusted);
             return trusted.has_value();
         }},
        {"--metrics", [&](const std::string& v) { return parse_host_port(v, o.metrics_address, o.metrics_port); }},
        {"--redis",
         [&](const std::string& v) {
             std::string error;
             o.redis_url = v;
             // The URL is stored as given and only checked to parse here; the parsed form and the
             // error text are discarded.
             return parse_redis_url(v, error).has_value();
         }},
        {"--redis-password-file",
         [&](const std::string& v) {
             o.redis_password_file = v;
             return !v.empty();
         }},
        {"--redis-sentinel",
         [&](const std::string& v) {
             std::string error;
             o.redis_sentinels = v;
             // Valid only when the list yields at least one Sentinel.
             return !parse_sentinel_list(v, error).empty();
         }},
        {"--redis-master",
         [&](const std::string& v) {
             // The name goes into commands and is compared with Sentinels' messages: no spaces.
             o.redis_master = v;
             // At most 200 characters, with no space, tab, CR or LF.
             return !v.empty() && v.size() <= 200 && v.find_first_of(" \t\r\n") == std::string::npos;
         }},
        {"--redis-sentinel-password-file",
         [&](const std::string& v) {
             o.redis_sentinel_password_file = v;
             return !v.empty();
         }},
        {"--redis-liveness",
         [&](const std::string& v) { return parse_seconds(v, o.redis_liveness) && o.redis_liveness.count() >= 500; }},
        {"--drain-seconds", [&](const std::string& v) { return parse_seconds_or_zero(v, o.drain); }},
        {"--log-format",
         [&](const std::string& v) {
             // Any value other than "json" sets text mode, and only "json" or "text" are accepted.
             o.log_json = v == "json";
             return v == "json" || v == "text";
         }},
    };
    // The environment first, so that the command line has the last word. A variable names an
    // option that takes a value; one the server does not know is an error rather than a setting
    // silently lost to a typing slip. An empty one counts as unset, as orchestrators write them.
    std::string environment_error;
    for (const std::string& entry : environment) {
        // Entries without the prefix are passed over.
        if (!entry.starts_with(ENVIRONMENT_PREFIX)) continue;
        const auto eq = entry.find('=');
        const std::string variable = entry.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        // The variable name is checked before its value, so an unknown variable is an error even
        // when it is empty.
        const auto it = with_value.find(option_of_variable(variable));
        if (it == with_value.end()) {
            environment_error = "unknown environment variable " + variable;
            // The environment loop stops at its first error, but the error is held back until
            // after the command line, so --help or --version given there still wins, as does an
            // error in the arguments themselves.
            break;
        }
        if (value.empty()) continue;
        if (!it->second(value)) {
            environment_error =
                "bad value for " + variable + (variable == ENVIRONMENT_PREFIX + std::string("REDIS") ? "" : ": " + value);
            break;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Only an argument starting with "--" is split, at its first '=': "--port=0" gives the
        // name "--port" and the value "0".
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // --help is honoured even with a value, so "--help=x" still shows the help.
        if (name == "--help" || name == "-h") {
            r.help = true;
            return r;
        }
        // "--version=x" does not match here and falls through to the table, where it is an unknown
        // option; the same holds for "--log-codes=1".
        if (name == "--version" && !value) {
            r.version = true;
            return r;
        }
        if (name == "--log-codes" && !value) {
            o.log_codes = true;
            continue;
        }
        const auto it = with_value.find(name);
        if (it == with_value.end()) {
            r.error = "unknown option " + name;
            return r;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                r.error = "option " + name + " needs a value";
                return r;
            }
            // The next argument is taken as the value whatever it looks like: "--cert --key" sets
            // the certificate path to "--key".
            value = args[++i];
        }
        if (!it->second(*value)) {
            // A Redis URL may hold a password by mistake: it is not repeated.
            r.error = "bad value for " + name + (name == "--redis" ? "" : ": " + *value);
            return r;
        }
    }
    // Only the first failing check is reported, in this order: the environment error, then the
    // required files, then the Redis options that exclude or need each other; --redis-sentinel and
    // --redis-master must both be given or both be absent.
    if (!environment_error.empty())
        r.error = environment_error;
    else if (o.cert_file.empty() || o.key_file.empty())
        r.error = "--cert and --key are required";
    else if (!o.redis_url.empty() && !o.redis_sentinels.empty())
        r.error = "--redis and --redis-sentinel exclude each other";
    else if (o.redis_sentinels.empty() != o.redis_master.empty())
        r.error = "--redis-sentinel and --redis-master go together";
    else if (!o.redis_sentinel_password_file.empty() && o.redis_sentinels.empty())
        r.error = "--redis-sentinel-password-file needs --redis-sentinel";
    else if (!o.redis_password_file.empty() && o.redis_url.empty() && o.redis_sentinels.empty())
        r.error = "--redis-password-file needs --redis or --redis-sentinel";
    return r;
}

}  // namespace korvel::rooms
