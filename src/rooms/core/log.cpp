#include "rooms/core/log.hpp"

#include <unistd.h>

#include <cerrno>

namespace korvel::rooms {
namespace {

// Gives up on the batch when the descriptor fails for good (closed pipe, full disk).
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

AsyncLog::AsyncLog(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity), writer_([this] { drain(); }) {}

AsyncLog::~AsyncLog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void AsyncLog::write(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void AsyncLog::drain() {
    std::vector<std::string> batch;
    std::uint64_t reported = 0;
    std::string text;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
            if (lines_.empty() && stopping_) return;
            batch.swap(lines_);
        }
        text.clear();
        for (const auto& line : batch) {
            text += line;
            text += '\n';
        }
        batch.clear();
        const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
        if (dropped != reported) {
            text += "log: " + std::to_string(dropped - reported) + " lines dropped, standard output too slow\n";
            reported = dropped;
        }
        write_all(fd_, text);
    }
}

}  // namespace korvel::rooms
