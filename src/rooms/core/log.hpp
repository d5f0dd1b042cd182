// The server's log. Modules write through a Logger: a line alone is information, and the few
// lines an operator must find (faults, refusals, drops) carry a level of their own.
//
// AsyncLog is where the lines end up. The I/O thread only appends a line to a bounded buffer;
// a thread of its own writes the buffer to a file descriptor (standard output, which systemd
// hands to the journal). When that descriptor is slow and the buffer is full, lines are dropped
// and counted rather than stalling every room, and the count is written as soon as writing
// catches up. When standard output is the journal, each line starts with its syslog priority
// ("<4>"), which the journal files under that priority and strips, so `journalctl -p warning`
// finds the refusals among the connection lines; elsewhere the lines stay plain text.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "rooms/core/defaults.hpp"

namespace korvel::rooms {

// Numbered as syslog numbers its priorities.
enum class LogLevel { error = 3, warning = 4, info = 6 };

std::string_view level_name(LogLevel level);

class Logger {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    Logger() = default;
    // A sink that takes each line with its level.
    template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, Logger> && std::invocable<F&, LogLevel, const std::string&>)
        Logger(F sink)
        : sink_(std::move(sink)) {}
    // A sink that takes the text alone (tests that only read the words): every level lands there.
    template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, Logger> && std::invocable<F&, const std::string&> &&
             !std::invocable<F&, LogLevel, const std::string&>) Logger(F lines)
        : sink_([lines = std::move(lines)](LogLevel, const std::string& line) mutable { lines(line); }) {}

    void operator()(const std::string& line) const { (*this)(LogLevel::info, line); }
    void operator()(LogLevel level, const std::string& line) const {
        if (sink_) sink_(level, line);
    }
    explicit operator bool() const { return static_cast<bool>(sink_); }

private:
    Sink sink_;
};

// How the lines are written out.
struct LineStyle {
    enum class Format { text, json };
    Format format = Format::text;
    // "<N>" in front of every line, for the journal.
    bool priority_prefix = false;
};

// True when standard output is the journal's stream: systemd then sets JOURNAL_STREAM to the
// device and inode numbers of that stream ("DEVICE:INODE"), and they match standard output's
// own. A variable inherited by a process whose output was redirected elsewhere does not match.
bool stdout_is_journal();

// One line as written: "<4>" first when asked, then the text, or in JSON
// {"time":"2026-12-15T10:00:00.123Z","level":"warning","message":"..."}.
std::string format_line(const LineStyle& style, LogLevel level, std::string_view text,
                        std::chrono::system_clock::time_point when);

class AsyncLog {
public:
    explicit AsyncLog(int fd, std::size_t capacity = defaults::LOG_LINES, LineStyle style = {});
    // Writes what is buffered, then stops the writer.
    ~AsyncLog();
    AsyncLog(const AsyncLog&) = delete;
    AsyncLog& operator=(const AsyncLog&) = delete;

    // From any thread; never waits for the descriptor.
    void write(LogLevel level, std::string line);
    void write(std::string line) { write(LogLevel::info, std::move(line)); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Line {
        LogLevel level;
        std::chrono::system_clock::time_point when;
        std::string text;
    };

    void drain();

    int fd_;
    std::size_t capacity_;
    LineStyle style_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Line> lines_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> dropped_{0};
    std::thread writer_;
};

}  // namespace korvel::rooms
