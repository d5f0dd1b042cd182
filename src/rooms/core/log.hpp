// The server's log writer. The I/O thread only appends a line to a bounded buffer; a thread of
// its own writes the buffer to a file descriptor (standard output, which systemd hands to the
// journal). When that descriptor is slow and the buffer is full, lines are dropped and counted
// rather than stalling every room, and the count is written as soon as writing catches up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::rooms {

class AsyncLog {
public:
    explicit AsyncLog(int fd, std::size_t capacity = 10'000);
    // Writes what is buffered, then stops the writer.
    ~AsyncLog();
    AsyncLog(const AsyncLog&) = delete;
    AsyncLog& operator=(const AsyncLog&) = delete;

    // From any thread; never waits for the descriptor.
    void write(std::string line);
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void drain();

    int fd_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> dropped_{0};
    std::thread writer_;
};

}  // namespace korvel::rooms
