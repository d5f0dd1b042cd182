// The hub in one process, its connections stand-ins: which session a message is written to,
// a session that ends during its handshake never entering the rooms, its partner told once
// when it ends, the closing line's account of what it did wrong, closing everyone at a stop,
// and which clients the shared queue budget closes. The sessions' own limits and the real
// sockets are the server tests'.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rooms/front/hub.hpp"

namespace korvel::rooms {
namespace {

using V = std::vector<std::string>;
using namespace std::chrono_literals;
namespace websocket = boost::beast::websocket;

// A connection as the hub sees it: what it was sent, how it was closed. Closing does what the
// session's close does for the hub: its queue is given back to the shared budget at once, and
// the hub hears ended() afterwards (here, when the test says so).
struct Stand final : Connection {
    Hub& hub;
    SessionId id = 0;
    V sent;
    std::string closed;  // the reason, once closing
    websocket::close_code code{};
    std::size_t bytes = 0;
    Clock::time_point since{};
    bool shed_here = false;

    explicit Stand(Hub& h) : hub(h) {}
    void send(std::string_view text) override { sent.emplace_back(text); }
    void close(websocket::close_code c, const std::string& why) override {
        if (!closed.empty()) return;
        closed = why;
        code = c;
        hub.unqueue(std::exchange(bytes, 0));
    }
    void check_idle(Clock::time_point) override {}
    std::size_t queued_bytes() const override { return bytes; }
    Clock::time_point holding_since() const override { return since; }
    bool shed() override {
        if (!closed.empty()) return false;
        shed_here = true;
        close(websocket::close_code::policy_error, "slow reader, shared queue budget full (1008)");
        return true;
    }
    V take() { return std::exchange(sent, {}); }
};

Options small_budget() {
    Options o;
    o.max_total_queue_bytes = 80'000;  // shedding frees it down to 70,000
    return o;
}

struct World {
    Metrics metrics;
    V lines;  // the log
    std::deque<std::string> codes{"AAAAAA", "BBBBBB"};
    Hub hub{small_budget(), [this](LogLevel, const std::string& line) { lines.push_back(line); }, metrics,
            [this] {
                std::string c = codes.front();
                codes.pop_front();
                return c;
            }};

    // A connection through its handshakes (`opened`: and into the rooms).
    std::shared_ptr<Stand> connect(bool opened = true) {
        auto s = std::make_shared<Stand>(hub);
        s->id = hub.add(s);
        if (opened) hub.opened(s->id, "192.0.2.1", "192.0.2.1");
        return s;
    }
    void say(const Stand& s, const std::string& text) { hub.message(s.id, text, Clock::now()); }
    // Two connections in a started room.
    std::pair<std::shared_ptr<Stand>, std::shared_ptr<Stand>> pair() {
        auto a = connect();
        auto b = connect();
        say(*a, R"({"type": "create"})");
        say(*b, R"({"type": "join", "code": "AAAAAA"})");
        a->take();
        b->take();
        return {a, b};
    }
    std::size_t closing_lines() const {
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](const std::string& l) { return l.find(" closed: ") != l.npos; }));
    }
};

const std::string PEER_LEFT = R"({"type": "peer_left"})";

// Each message is written to the session it is for and to no other; a partner whose
// connection has gone costs nothing; the partner is told once when a session ends, however
// often the end is reported, and what the ended session still sends reaches nobody.
TEST(Hub, WritesEachMessageToItsSessionAndTellsThePartnerOnce) {
    World w;
    auto a = w.connect();
    auto b = w.connect();
    w.say(*a, R"({"type": "create"})");
    EXPECT_EQ(a->take(), V{R"({"type": "created", "code": "AAAAAA", "player_id": 1})"});
    w.say(*b, R"({"type": "join", "code": "AAAAAA"})");
    EXPECT_EQ(a->take(), (V{R"({"type": "peer_joined"})", R"({"type": "start"})"}));
    EXPECT_EQ(b->take(), (V{R"({"type": "joined", "code": "AAAAAA", "player_id": 2})", R"({"type": "start"})"}));

    w.say(*a, R"({"type": "relay", "payload": {"x": 1}})");
    EXPECT_EQ(a->take(), V{});
    EXPECT_EQ(b->take(), V{R"({"type": "relay", "payload": {"x": 1}})"});

    const SessionId gone = b->id;
    b.reset();  // its connection went before the hub heard of its end
    w.say(*a, R"({"type": "relay", "payload": {"x": 2}})");
    w.hub.ended(gone, "closed by client");
    EXPECT_EQ(a->take(), V{PEER_LEFT});
    w.hub.ended(gone, "closed by client");
    EXPECT_EQ(a->take(), V{}) << "told twice";
    EXPECT_EQ(w.closing_lines(), 1u);
    w.hub.message(gone, R"({"type": "relay", "payload": {"x": 3}})", Clock::now());
    EXPECT_EQ(a->take(), V{});
    EXPECT_EQ(w.hub.session_count(), 1u);
}

// A connection that ends during its handshakes, before the hub hears it opened: a late
// "opened" (the handshake's handler ran after the close) does not put it in the rooms.
TEST(Hub, ASessionEndedDuringItsHandshakeNeverEntersTheRooms) {
    World w;
    auto s = w.connect(false);
    w.hub.ended(s->id, "TLS handshake failed");
    w.hub.opened(s->id, "192.0.2.1", "192.0.2.1");
    EXPECT_EQ(w.hub.rooms().session_count(), 0u);
    w.say(*s, R"({"type": "create"})");
    EXPECT_EQ(s->take(), V{});
    EXPECT_EQ(w.hub.room_count(), 0u);
}

// The closing line says once what the connection did wrong, with the counts after it.
struct ClosingCase {
    const char* name;
    V messages;
    std::string line;
};

TEST(Hub, TheClosingLineCountsWhatTheConnectionDidWrong) {
    const ClosingCase cases[] = {
        {"nothing wrong", {R"({"type": "create"})"}, "connection 1 closed: bye (sessions=0 rooms=0)"},
        {"bad requests",
         {"{", R"({"type": "fly"})", "[]"},
         "connection 1 closed: bye, 3 bad requests (sessions=0 rooms=0)"},
        {"a join refused",
         {R"({"type": "join", "code": "ZZZZZZ"})"},
         "connection 1 closed: bye, 1 refused joins (sessions=0 rooms=0)"},
        {"both",
         {"{", R"({"type": "join", "code": "ZZZZZZ"})"},
         "connection 1 closed: bye, 1 bad requests, 1 refused joins (sessions=0 rooms=0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto s = w.connect();
        for (const auto& m : c.messages) w.say(*s, m);
        w.hub.ended(s->id, "bye");
        EXPECT_EQ(w.lines.back(), c.line);
    }
}

// A stop closes every connection with "going away"; the hub says it is empty once, when the
// last has ended, or at once when there is none.
TEST(Hub, AStopClosesEveryoneAndSaysOnceWhenTheLastHasGone) {
    {
        World w;
        int empty = 0;
        w.hub.shutdown([&] { ++empty; });
        EXPECT_EQ(empty, 1);
    }
    World w;
    auto [a, b] = w.pair();
    auto alone = w.connect();
    int empty = 0;
    w.hub.shutdown([&] { ++empty; });
    for (const auto& s : {a, b, alone}) {
        EXPECT_EQ(s->code, websocket::close_code::going_away);
        EXPECT_EQ(s->closed, "server stopping");
    }
    w.hub.ended(a->id, a->closed);
    w.hub.ended(alone->id, alone->closed);
    EXPECT_EQ(empty, 0);
    w.hub.ended(b->id, b->closed);
    w.hub.ended(b->id, b->closed);
    EXPECT_EQ(empty, 1);
}

// The shared budget about to be passed: the clients holding the most bytes for the longest
// (bytes times seconds) are closed, one after the other, until what is queued with the
// incoming message fits in seven eighths of the budget. A client whose queue was empty within
// the last second is never one of them, nor is one already closing counted as freeing anything.
struct Holder {
    std::size_t bytes;
    std::chrono::milliseconds held;  // 0: its queue is empty
    bool closing = false;
};

struct ShedCase {
    const char* name;
    std::vector<Holder> holders;
    std::size_t incoming;
    std::vector<std::size_t> shed;  // by place in `holders`
};

TEST(Hub, TheSharedBudgetClosesThoseHoldingTheMostForTheLongest) {
    const ShedCase cases[] = {
        // Weights: 150,000 for the first, 60,000, 180,000, and the last too young to count.
        {"the heaviest alone frees enough", {{30'000, 5s}, {30'000, 2s}, {15'000, 12s}, {4'000, 500ms}}, 2'000, {2}},
        {"the two heaviest", {{30'000, 5s}, {30'000, 2s}, {15'000, 12s}, {4'000, 500ms}}, 20'000, {2, 0}},
        {"everyone old enough, and still not enough",
         {{30'000, 5s}, {30'000, 2s}, {15'000, 12s}, {4'000, 500ms}},
         70'000,
         {2, 0, 1}},
        {"only young queues", {{40'000, 900ms}, {39'000, 100ms}, {1'000, 0ms}}, 2'000, {}},
        {"the heaviest already closing: the next goes",
         {{30'000, 5s}, {30'000, 2s}, {15'000, 12s, true}, {4'000, 500ms}},
         2'000,
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        std::vector<std::shared_ptr<Stand>> stands;
        const auto now = Clock::now();
        for (const auto& h : c.holders) {
            auto s = w.connect();
            s->bytes = h.bytes;
            if (h.held > 0ms) s->since = now - h.held;
            if (h.closing) s->closed = "closing already";
            w.hub.enqueue(h.bytes);
            stands.push_back(std::move(s));
        }
        w.hub.shed(c.incoming);
        std::vector<std::size_t> shed;
        for (std::size_t i = 0; i < stands.size(); ++i) {
            if (stands[i]->shed_here) shed.push_back(i);
        }
        std::vector<std::size_t> expected = c.shed;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shed, expected);
        if (!c.shed.empty()) {
            EXPECT_EQ(w.lines.back(), "shared queue budget full: " + std::to_string(c.shed.size()) +
                                          " clients holding the most for the longest closed");
        }
    }
}

// After a search that closed someone, the next one is made at once: another hog may follow.
TEST(Hub, ASearchThatClosedSomeoneMayBeMadeAgainAtOnce) {
    World w;
    const auto now = Clock::now();
    auto first = w.connect();
    auto second = w.connect();
    first->bytes = 60'000;
    first->since = now - 5s;
    w.hub.enqueue(60'000);
    w.hub.shed(30'000);
    EXPECT_TRUE(first->shed_here);
    second->bytes = 60'000;
    second->since = now - 5s;
    w.hub.enqueue(60'000);
    w.hub.shed(30'000);
    EXPECT_TRUE(second->shed_here);
}

}  // namespace
}  // namespace korvel::rooms
