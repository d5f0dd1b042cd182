#include "rooms/cluster/sentinel.hpp"

#include <utility>

namespace korvel::rooms {

namespace asio = boost::asio;

namespace {

// A Sentinel that has not answered within this is passed over for the next.
constexpr std::chrono::milliseconds ANSWER_TIME{1000};
// How often the Sentinel connections are probed (a frozen Sentinel is dropped after three).
constexpr std::chrono::milliseconds BEAT{2000};
// Lookups kept while no Sentinel is connected: the links ask again at every attempt, so the
// oldest can be answered "nothing" without loss.
constexpr std::size_t MAX_WAITING = 16;
constexpr std::string_view SWITCH_CHANNEL = "+switch-master";

RedisLink::Timing sentinel_timing() {
    RedisLink::Timing t;
    t.connect_timeout = std::chrono::milliseconds(2000);
    t.expect_master = false;
    return t;
}

}  // namespace

// One question asked of the Sentinels in turn. `step` numbers the Sentinel being asked: its late
// answer, after the next one was asked, is ignored.
struct Sentinels::Lookup {
    Lookup(RedisLink::Found f, std::size_t first, const asio::any_io_executor& ex)
        : found(std::move(f)), next(first), timer(ex) {}
    RedisLink::Found found;
    std::size_t next;
    std::size_t asked = 0;
    std::uint64_t step = 0;
    bool sent = false;  // at least one Sentinel was connected
    bool done = false;
    asio::steady_timer timer;
};

Sentinels::Sentinels(const asio::any_io_executor& executor, SentinelConfig config, Hooks hooks)
    : executor_(executor), config_(std::move(config)), hooks_(std::move(hooks)), heartbeat_(executor) {
    for (const auto& address : config_.sentinels) {
        const RedisEndpoint endpoint{address.host, address.port, 0, config_.password};
        const std::string name = "sentinel " + to_string(address);
        Node node;
        node.query = std::make_unique<RedisLink>(
            executor_, endpoint, name, RedisLink::Hooks{[this] { query_ready(); }, {}, hooks_.log}, sentinel_timing());
        node.watch =
            std::make_unique<RedisLink>(executor_, endpoint, name + " watch",
                                        RedisLink::Hooks{[this] { watch_ready(); }, {}, hooks_.log}, sentinel_timing());
        node.watch->subscribe({std::string(SWITCH_CHANNEL)},
                              [this](std::string_view, std::string_view message) { on_switch(message); });
        nodes_.push_back(std::move(node));
    }
}

Sentinels::~Sentinels() { forget_lookups(); }

void Sentinels::log(const std::string& line, LogLevel level) const {
    if (hooks_.log) hooks_.log(level, line);
}

void Sentinels::start() {
    for (auto& n : nodes_) {
        n.query->start();
        n.watch->start();
    }
    beat();
}

void Sentinels::stop() {
    stopped_ = true;
    heartbeat_.cancel();
    forget_lookups();
    waiting_.clear();
    for (auto& n : nodes_) {
        n.query->stop();
        n.watch->stop();
    }
}

void Sentinels::forget_lookups() {
    // Their timers' handlers must find them over and touch nothing else.
    for (auto& weak : lookups_) {
        if (auto l = weak.lock()) {
            l->done = true;
            l->timer.cancel();
        }
    }
    lookups_.clear();
}

void Sentinels::beat() {
    if (stopped_) return;
    heartbeat_.expires_after(BEAT);
    heartbeat_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) beat();
    });
    for (auto& n : nodes_) {
        n.query->probe();
        n.watch->probe();
    }
}

void Sentinels::find_master(RedisLink::Found found) {
    if (stopped_ || nodes_.empty()) return found(std::nullopt);
    std::erase_if(lookups_, [](const std::weak_ptr<Lookup>& w) { return w.expired(); });
    auto lookup = std::make_shared<Lookup>(std::move(found), preferred_, executor_);
    lookups_.push_back(lookup);
    ask(lookup);
}

void Sentinels::ask(const std::shared_ptr<Lookup>& l) {
    while (l->asked < nodes_.size()) {
        const std::size_t i = l->next++ % nodes_.size();
        ++l->asked;
        const std::uint64_t step = ++l->step;
        const bool sent = nodes_[i].query->command({"SENTINEL", "get-master-addr-by-name", config_.master},
                                                   [this, l, step, i](const redisReply* r) {
                                                       if (l->done || step != l->step) return;
                                                       auto found = read_master_address(r);
                                                       if (!found)
                                                           return ask(l);  // down, or does not know the master (yet)
                                                       preferred_ = i;
                                                       answer(l, std::move(found));
                                                   });
        if (!sent) continue;
        l->sent = true;
        l->timer.expires_after(ANSWER_TIME);
        l->timer.async_wait([this, l, step](const boost::system::error_code& ec) {
            if (ec || l->done || step != l->step) return;
            ask(l);
        });
        return;
    }
    if (l->sent) return answer(l, std::nullopt);
    // No Sentinel connected yet (at start, or all of them gone): asked again when one is.
    l->done = true;
    l->timer.cancel();
    if (waiting_.size() >= MAX_WAITING) {
        auto oldest = std::move(waiting_.front());
        waiting_.pop_front();
        oldest(std::nullopt);
    }
    waiting_.push_back(std::move(l->found));
}

void Sentinels::answer(const std::shared_ptr<Lookup>& l, std::optional<RedisAddress> found) {
    l->done = true;
    l->timer.cancel();
    l->found(std::move(found));
}

void Sentinels::query_ready() {
    auto waiting = std::exchange(waiting_, {});
    for (auto& found : waiting) find_master(std::move(found));
}

void Sentinels::watch_ready() {
    // A switch may have been announced while this connection was away.
    find_master([this](std::optional<RedisAddress> found) {
        if (found && !stopped_ && hooks_.switched) hooks_.switched(*found);
    });
}

void Sentinels::on_switch(std::string_view message) {
    const auto to = read_switch_master(message, config_.master);
    if (!to || stopped_) return;
    // Every Sentinel announces the same switch: the first one is followed.
    if (announced_ && *announced_ == *to) return;
    announced_ = to;
    ++switches_;
    log("redis: Sentinel says the master " + config_.master + " is now at " + to_string(*to), LogLevel::warning);
    if (hooks_.switched) hooks_.switched(*to);
}

}  // namespace korvel::rooms
