/*
 * Keeps the registry's state and turns each request into Outgoing messages appended to a caller's
 * vector, never sending anything itself. sessions_ maps ids to Members, rooms_ maps codes to a
 * creator and a local or remote joiner, and every create or join path calls leave_room first, so a
 * session holds one room at most. Relay text is written into one shared buffer that is reused once
 * no session holds it. Failed joins per address live in throttles_, ordered least recently touched
 * first by throttle_order_, whose iterators the entries keep. Closed codes pile up in
 * closed_codes_ until take_closed_codes() takes them.
 */
#include "rooms/core/registry.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "protocol/json_canon.hpp"

namespace korvel::rooms {
namespace {

// 36 characters; is_room_code checks against it, but codes from another CodeSource are not checked
// here.
constexpr std::string_view CODE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t CODE_LENGTH = 6;
constexpr std::int64_t CREATOR_ID = 1;
constexpr std::int64_t JOINER_ID = 2;

}  // namespace

// Serialized once into an immutable shared string, so one Text can go to several recipients, as
// "start" does in take_room.
Text text_of(const protocol::Json& message) { return std::make_shared<const std::string>(protocol::to_text(message)); }

std::string random_room_code() {
    // 252 is the largest multiple of 36 below 256: bytes at or above it are redrawn, so every
    // character is equally likely.
    constexpr unsigned LIMIT = 252;
    std::string code;
    // Sixteen bytes per draw; the loop draws again only when too few bytes fall below LIMIT to
    // fill six characters.
    std::array<unsigned char, 16> bytes{};
    while (code.size() < CODE_LENGTH) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw std::runtime_error("RAND_bytes failed");
        }
        for (unsigned char b : bytes) {
            // Example: byte 40 gives 40 % 36 = 4, the character 'E'; byte 253 is skipped.
            if (b < LIMIT && code.size() < CODE_LENGTH) code += CODE_ALPHABET[b % CODE_ALPHABET.size()];
        }
    }
    return code;
}

bool is_room_code(std::string_view code) {
    // Length and membership only: lowercase letters fail, as does any code of five or seven
    // characters.
    return code.size() == CODE_LENGTH && std::all_of(code.begin(), code.end(), [](char c) {
               return CODE_ALPHABET.find(c) != std::string_view::npos;
           });
}

Rooms::Rooms(RegistryConfig config, Log log, CodeSource codes)
    : config_(config), log_(std::move(log)), codes_(std::move(codes)) {}

void Rooms::connect(SessionId id, std::string address) {
    // try_emplace leaves an existing member with the same id, its address and room included,
    // untouched.
    sessions_.try_emplace(id, Member{std::move(address), {}, {}, {}});
}

std::vector<Outgoing> Rooms::handle(SessionId id, std::string_view text, Clock::time_point now) {
    return handle(id, read(text), now);
}

std::vector<Outgoing> Rooms::handle(SessionId id, protocol::Request request, Clock::time_point now) {
    std::vector<Outgoing> out;
    handle(id, std::move(request), now, out);
    return out;
}

std::string& Rooms::relay_buffer() {
    // The sessions copy what they queue, so once a relay has been delivered its text is held
    // here alone and serves the next one: a relay costs no allocation in steady state.
    if (!relay_text_ || relay_text_.use_count() > 1) relay_text_ = std::make_shared<std::string>();
    return *relay_text_;
}

// The parser may write a relay's outgoing text straight into the buffer, setting request.relayed,
// which relay() then trusts.
protocol::Request Rooms::read(std::string_view text) { return protocol::read_request_text(text, relay_buffer()); }

void Rooms::handle(SessionId id, protocol::Request request, Clock::time_point now, std::vector<Outgoing>& out) {
    const auto it = sessions_.find(id);
    // Requests from unknown or already disconnected sessions produce nothing.
    if (it == sessions_.end()) return;
    Member& member = it->second;
    switch (request.type) {
        case protocol::RequestType::create: create(id, member, out); break;
        case protocol::RequestType::join: join(id, member, request.code, now, out); break;
        case protocol::RequestType::leave: leave_room(id, member, "leave", out); break;
        case protocol::RequestType::relay: relay(id, member, request, out); break;
        case protocol::RequestType::invalid: bad_request(id, member, out); break;
    }
}

void Rooms::bad_request(SessionId id, Member& member, std::vector<Outgoing>& out) {
    ++member.tally.bad_requests;
    ++stats_.bad_requests;
    out.push_back({id, text_of(protocol::make_error(BAD_REQUEST))});
}

std::vector<Outgoing> Rooms::disconnect(SessionId id) {
    std::vector<Outgoing> out;
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return out;
    // leave_room runs before the erase, as it needs the member and tells the peer; the room is
    // gone before its creator is.
    leave_room(id, it->second, "disconnect", out);
    sessions_.erase(it);
    return out;
}

std::size_t Rooms::started_count() const {
    std::size_t n = 0;
    // A room counts as started whether its joiner is of this instance or of another one.
    for (const auto& [code, room] : rooms_) n += room.joiner || room.remote_joiner ? 1 : 0;
    return n;
}

std::size_t Rooms::rooms_in_play() const {
    std::size_t n = started_count();
    // A remote pairing whose code is not in rooms_ is a joiner here in a room homed elsewhere; a
    // creator here with a remote joiner is already counted by started_count.
    for (const auto& [id, member] : sessions_) n += member.remote && !rooms_.contains(member.room) ? 1 : 0;
    return n;
}

MemberTally Rooms::tally(SessionId id) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? MemberTally{} : it->second.tally;
}

void Rooms::create(SessionId id, Member& member, std::vector<Outgoing>& out) {
    // The code is drawn first: if drawing fails (it throws), nothing has changed yet, and the
    // room this client was in is still there to be dissolved, its peer told, when it is closed.
    std::string code = new_code();
    leave_room(id, member, "leave", out);
    rooms_.emplace(code, Room{id, std::nullopt});
    member.room = code;
    out.push_back({id, text_of(protocol::make_created(code, CREATOR_ID))});
    log("room created", code);
}

void Rooms::join(SessionId id, Member& member, const std::string& code, Clock::time_point now,
                 std::vector<Outgoing>& out) {
    leave_room(id, member, "leave", out);
    // The session leaves its room even when refused; a blocked join records no new failure, so it
    // never lengthens the block.
    if (join_blocked(member.address, now)) return refuse(id, member, out);
    // Only a failed take_room counts toward the lockout, and a success resets no count.
    if (!take_room(id, member, code, out)) record_failed_join(member.address, now);
}

void Rooms::refuse(SessionId id, Member& member, std::vector<Outgoing>& out) {
    ++member.tally.refused_joins;
    ++stats_.refused_joins;
    out.push_back({id, text_of(protocol::make_error(ROOM_UNAVAILABLE))});
}

bool Rooms::take_room(SessionId id, Member& member, const std::string& code, std::vector<Outgoing>& out) {
    const auto it = rooms_.find(code);
    // A creator joining its own code is refused: join() has already dissolved that room.
    if (it == rooms_.end() || it->second.joiner || it->second.remote_joiner) {
        refuse(id, member, out);
        return false;
    }
    Room& room = it->second;
    room.joiner = id;
    member.room = code;
    member.peer = room.creator;
    // disconnect closes a session's room before erasing the session, so every creator in rooms_ is
    // still in sessions_ and at() finds it.
    sessions_.at(room.creator).peer = id;
    out.push_back({id, text_of(protocol::make_joined(code, JOINER_ID))});
    out.push_back({room.creator, text_of(protocol::make_peer_joined())});
    const Text start = text_of(protocol::make_start());
    out.push_back({room.creator, start});
    out.push_back({id, start});
    log("room started", code);
    return true;
}

void Rooms::relay(SessionId id, Member& member, protocol::Request& request, std::vector<Outgoing>& out) {
    // peer 0 and no remote: in no room, or the creator still waiting.
    if (member.peer == 0 && !member.remote) return;  // in no room, or alone in one
    // Built from the parsed payload only when read() did not already write the relay;
    // relay_buffer() may swap in a fresh string first.
    if (!request.relayed) relay_buffer() = protocol::to_text(protocol::make_relayed(std::move(request.payload)));
    // The limit applies to the whole wrapped message; an oversize relay is sent nowhere and counts
    // as a bad request.
    if (relay_text_->size() > config_.max_relayed_bytes) return bad_request(id, member, out);
    if (member.remote) {
        // The same message as for a peer here; another instance is sent its payload alone, which
        // it wraps as it wraps its own.
        out.push_back({member.remote->session, relay_text_, member.remote->instance, id, RemoteKind::relay});
    } else {
        // The peer shares the buffer; while it holds it, the next relay_buffer() call allocates
        // anew.
        out.push_back({member.peer, relay_text_});
    }
    ++stats_.relays;
}

void Rooms::leave_room(SessionId id, Member& member, const char* why, std::vector<Outgoing>& out) {
    if (member.room.empty()) return;
    // A moved-from string is only valid, not surely empty, so clear() is needed for the "in no
    // room" test.
    const std::string code = std::move(member.room);
    member.room.clear();
    member.peer = 0;
    if (member.remote) {
        out.push_back({member.remote->session, text_of(protocol::make_peer_left()), member.remote->instance, id,
                       RemoteKind::left});
        // The remote peer is told through its instance, then unpaired here.
        member.remote.reset();
    }
    const auto it = rooms_.find(code);
    // A joiner of another instance's room has no room here.
    if (it == rooms_.end() || (it->second.creator != id && it->second.joiner != id)) {
        log(std::string("left a room of another instance (") + why + ")", code);
        return;
    }
    // Copied because erase destroys the element the iterator points to.
    const Room room = it->second;
    rooms_.erase(it);
    closed_codes_.push_back(code);
    std::optional<SessionId> other;
    // When the leaver is the creator and the joiner is remote, other stays empty: the remote side
    // was told above.
    if (room.creator != id)
        other = room.creator;
    else if (room.joiner)
        other = room.joiner;
    if (other) {
        // The other may already be gone from sessions_; its message is still queued.
        if (const auto o = sessions_.find(*other); o != sessions_.end()) {
            o->second.room.clear();
            o->second.peer = 0;
        }
        out.push_back({*other, text_of(protocol::make_peer_left())});
    }
    log(std::string("room closed (") + why + ")", code);
}

bool Rooms::join_blocked(const std::string& address, Clock::time_point now) {
    const auto it = throttles_.find(address);
    // The block ends exactly at blocked_until.
    return it != throttles_.end() && now < it->second.blocked_until;
}

void Rooms::record_failed_join(const std::string& address, Clock::time_point now) {
    const auto stale = [&](const Throttle& t) {
        // Stale: its window has passed and no block is running.
        return now - t.window_start >= config_.failed_join_window && now >= t.blocked_until;
    };
    auto it = throttles_.find(address);
    if (it == throttles_.end()) {
        // Forget what no longer matters, then, if the table is still full, the oldest entry.
        while (!throttle_order_.empty()) {
            const auto oldest = throttles_.find(throttle_order_.front());
            // Eviction stops at the first front entry that is neither needed for room nor stale,
            // so stale entries behind it remain. Example: limit 2, two keys, fresh front: erased;
            // with one left, a fresh front stops the loop.
            if (throttles_.size() < config_.max_lockout_keys && !stale(oldest->second)) break;
            throttles_.erase(oldest);
            throttle_order_.pop_front();
        }
        throttle_order_.push_back(address);
        it = throttles_.emplace(address, Throttle{0, now, {}, std::prev(throttle_order_.end())}).first;
    } else {
        // splice moves the node to the back without invalidating the iterator kept in age.
        throttle_order_.splice(throttle_order_.end(), throttle_order_, it->second.age);
    }
    Throttle& t = it->second;
    if (now - t.window_start >= config_.failed_join_window) {
        t.window_start = now;
        t.failures = 0;
    }
    // Example: max_failed_joins 3: the third failure in a window blocks joins for one window and
    // restarts the count from zero.
    if (++t.failures >= config_.max_failed_joins) {
        t.blocked_until = now + config_.failed_join_window;
        t.window_start = now;
        t.failures = 0;
        ++stats_.lockouts;
        log("joins blocked for " + address, {}, LogLevel::warning);
    }
}

std::string Rooms::new_code() {
    for (;;) {
        // Retries without limit, so it returns only once the source yields a code no room here
        // uses.
        std::string code = codes_();
        if (!rooms_.contains(code)) return code;
    }
}

const std::string* Rooms::address_of(SessionId id) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : &it->second.address;
}

std::vector<Outgoing> Rooms::leave(SessionId id) {
    std::vector<Outgoing> out;
    if (const auto it = sessions_.find(id); it != sessions_.end()) leave_room(id, it->second, "leave", out);
    return out;
}

// Not reserved: another create could still draw it until the cluster claims it.
std::string Rooms::unused_code() { return new_code(); }

std::vector<Outgoing> Rooms::create_claimed(SessionId id, const std::string& code) {
    std::vector<Outgoing> out;
    const auto it = sessions_.find(id);
    // A code already used here, or a missing session, changes nothing and returns no messages.
    if (it == sessions_.end() || rooms_.contains(code)) return out;
    leave_room(id, it->second, "leave", out);
    rooms_.emplace(code, Room{id, std::nullopt});
    it->second.room = code;
    out.push_back({id, text_of(protocol::make_created(code, CREATOR_ID))});
    log("room created", code);
    return out;
}

std::vector<Outgoing> Rooms::join_here(SessionId id, const std::string& code, bool& ok) {
    std::vector<Outgoing> out;
    ok = false;
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return out;
    leave_room(id, it->second, "leave", out);
    // No throttle check here; a refusal is still answered and counted by take_room.
    ok = take_room(id, it->second, code, out);
    return out;
}

std::vector<Outgoing> Rooms::refuse_join(SessionId id) {
    std::vector<Outgoing> out;
    if (const auto it = sessions_.find(id); it != sessions_.end()) refuse(id, it->second, out);
    return out;
}

// Counts and logs only; no local throttle entry is made.
void Rooms::count_lockout(const std::string& address) {
    ++stats_.lockouts;
    log("joins blocked for " + address, {}, LogLevel::warning);
}

std::optional<SessionId> Rooms::join_from_remote(const std::string& code, const RemotePeer& joiner,
                                                 std::vector<Outgoing>& out) {
    const auto it = rooms_.find(code);
    // Missing or full: no messages, and the caller decides the reply.
    if (it == rooms_.end() || it->second.joiner || it->second.remote_joiner) return std::nullopt;
    const auto creator = sessions_.find(it->second.creator);
    if (creator == sessions_.end()) return std::nullopt;
    // joiner stays empty and the creator's peer stays 0: the flag marks the room full, and relays
    // go through creator's remote.
    it->second.remote_joiner = true;
    creator->second.remote = joiner;
    out.push_back({creator->first, text_of(protocol::make_peer_joined())});
    out.push_back({creator->first, text_of(protocol::make_start())});
    log("room started with a player of another instance", code);
    return creator->first;
}

std::vector<Outgoing> Rooms::joined_remote(SessionId id, const std::string& code, const RemotePeer& creator, bool& ok) {
    std::vector<Outgoing> out;
    ok = false;
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return out;
    leave_room(id, it->second, "leave", out);
    // This code is normally absent from rooms_, which is how rooms_in_play counts this room.
    it->second.room = code;
    it->second.remote = creator;
    out.push_back({id, text_of(protocol::make_joined(code, JOINER_ID))});
    out.push_back({id, text_of(protocol::make_start())});
    ok = true;
    return out;
}

const RemotePeer* Rooms::remote_peer(SessionId id) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() || !it->second.remote ? nullptr : &*it->second.remote;
}

void Rooms::lose_remote_peer(SessionId id, Member& member, const char* why, std::vector<Outgoing>& out) {
    const std::string code = std::move(member.room);
    member.room.clear();
    member.remote.reset();
    // Only a room this member created here is erased; a joiner of a remote room has no entry.
    if (const auto it = rooms_.find(code); it != rooms_.end() && it->second.creator == id) {
        rooms_.erase(it);
        closed_codes_.push_back(code);
    }
    // Only the local member is told; the other side is the one that left.
    out.push_back({id, text_of(protocol::make_peer_left())});
    log(std::string("room closed (") + why + ")", code);
}

std::vector<Outgoing> Rooms::remote_relay(SessionId id, const RemotePeer& peer, std::string_view payload) {
    std::vector<Outgoing> out;
    const RemotePeer* mine = remote_peer(id);
    // Payloads from anyone but the current peer, such as an earlier pairing, are dropped.
    if (mine == nullptr || !(*mine == peer)) return out;
    // A payload write_relayed rejects, or one too large once wrapped, is dropped without reply.
    if (protocol::write_relayed(payload, relay_buffer()) && relay_text_->size() <= config_.max_relayed_bytes)
        out.push_back({id, relay_text_});
    return out;
}

std::vector<Outgoing> Rooms::remote_left(SessionId id, const RemotePeer& peer) {
    std::vector<Outgoing> out;
    const auto it = sessions_.find(id);
    if (it != sessions_.end() && it->second.remote == peer) lose_remote_peer(id, it->second, "peer left", out);
    return out;
}

std::vector<Outgoing> Rooms::instance_gone(const std::string& instance) {
    std::vector<Outgoing> out;
    // lose_remote_peer changes members and rooms_ but not sessions_, so this loop stays valid.
    for (auto& [id, member] : sessions_) {
        if (member.remote && member.remote->instance == instance)
            lose_remote_peer(id, member, "peer's instance gone", out);
    }
    return out;
}

std::vector<std::string> Rooms::remote_instances() const {
    std::vector<std::string> r;
    for (const auto& [id, member] : sessions_) {
        if (member.remote && std::find(r.begin(), r.end(), member.remote->instance) == r.end()) {
            r.push_back(member.remote->instance);
        }
    }
    return r;
}

std::vector<std::pair<SessionId, RemotePeer>> Rooms::remote_pairings() const {
    std::vector<std::pair<SessionId, RemotePeer>> r;
    for (const auto& [id, member] : sessions_) {
        if (member.remote) r.emplace_back(id, *member.remote);
    }
    return r;
}

std::vector<std::string> Rooms::codes() const {
    std::vector<std::string> r;
    r.reserve(rooms_.size());
    for (const auto& [code, room] : rooms_) r.push_back(code);
    return r;
}

void Rooms::log(std::string line, const std::string& code, LogLevel level) const {
    if (!log_) return;
    // Codes reach the log only when log_codes is set.
    if (config_.log_codes && !code.empty()) line += " code=" + code;
    log_(level, line);
}

RateLimiter::RateLimiter(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}

bool RateLimiter::take(Clock::time_point now) {
    // On the first call last_ is empty and the bucket is full at burst.
    if (last_) {
        const double elapsed = std::chrono::duration<double>(now - *last_).count();
        // Example: rate 2, burst 5, 0.5 tokens, 1.5 s elapsed: min(5, 0.5 + 3) = 3.5; taking one
        // leaves 2.5.
        tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
    }
    // A refused take still moves last_, so no interval is refilled twice.
    last_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

}  // namespace korvel::rooms
