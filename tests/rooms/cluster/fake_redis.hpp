// A Redis stand-in for the cluster's tests: a connection that takes every command while it is
// up and keeps it for the test to read and answer, and replies built as hiredis hands them
// over. With it the cluster's logic runs in one process, without a server and without a clock.
#pragma once

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rooms/cluster/redis_link.hpp"

namespace korvel::rooms::stand_in {

using V = std::vector<std::string>;

// A reply as hiredis hands it over, built by the test.
class Reply {
public:
    static Reply status() { return Reply(REDIS_REPLY_STATUS, "OK"); }
    static Reply nil() { return Reply(REDIS_REPLY_NIL, ""); }
    static Reply integer(long long n) {
        Reply r(REDIS_REPLY_INTEGER, "");
        r.integer_ = n;
        return r;
    }
    static Reply string(std::string s) { return Reply(REDIS_REPLY_STRING, std::move(s)); }
    static Reply array(std::vector<Reply> items) {
        Reply r(REDIS_REPLY_ARRAY, "");
        r.items_ = std::move(items);
        return r;
    }

    // Valid while this Reply lives and is not moved.
    const redisReply* get() {
        ptrs_.clear();
        for (auto& item : items_) ptrs_.push_back(const_cast<redisReply*>(item.get()));
        reply_ = redisReply{};
        reply_.type = type_;
        reply_.integer = integer_;
        reply_.str = text_.data();
        reply_.len = text_.size();
        reply_.elements = ptrs_.size();
        reply_.element = ptrs_.data();
        return &reply_;
    }

private:
    Reply(int type, std::string text) : type_(type), text_(std::move(text)) {}
    int type_;
    long long integer_ = 0;
    std::string text_;
    std::vector<Reply> items_;
    std::vector<redisReply*> ptrs_;
    redisReply reply_{};
};

struct Sent {
    V args;
    RedisConnection::ReplyFn reply;
};

// Takes every command while `up`, and keeps it for the test to read and answer.
class FakeRedis final : public RedisConnection {
public:
    explicit FakeRedis(Hooks given) : hooks(std::move(given)) {}
    void locate_with(Locate) override {}
    void start() override {}
    bool ready() const override { return up; }
    bool command(const std::vector<std::string_view>& args, ReplyFn on_reply) override {
        if (!up) return false;
        sent.push_back({V(args.begin(), args.end()), std::move(on_reply)});
        return true;
    }
    void subscribe(std::vector<std::string>, MessageFn m) override { on_message = std::move(m); }
    void probe() override {}
    void move_to(const RedisAddress&) override {}
    void stop() override {}
    std::uint64_t reconnects() const override { return 0; }

    // The first command still unanswered whose name is `name` (the test fails without one).
    Sent take(std::string_view name) {
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            if (it->args.front() == name) {
                Sent s = std::move(*it);
                sent.erase(it);
                return s;
            }
        }
        ADD_FAILURE() << "no " << name << " was sent";
        return {{std::string(name)}, {}};
    }
    // The messages published so far, "channel: message", forgetting them.
    V published() {
        V r;
        std::erase_if(sent, [&](const Sent& s) {
            if (s.args.front() != "PUBLISH") return false;
            r.push_back(s.args[1] + ": " + s.args[2]);
            return true;
        });
        return r;
    }
    bool any(std::string_view name) const {
        return std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.args.front() == name; });
    }

    Hooks hooks;
    bool up = true;
    std::deque<Sent> sent;
    MessageFn on_message;
};

inline void answer(Sent s, Reply r) {
    ASSERT_TRUE(s.reply) << s.args.front() << " expects no answer";
    s.reply(r.get());
}

}  // namespace korvel::rooms::stand_in
