/*
 * Formats log lines and writes them from a thread of their own. AsyncLog::write queues a line
 * under a mutex, or counts it as dropped when the queue is full. The writer thread waits on the
 * condition variable, takes the whole queue at once, formats each line with format_line and writes
 * the batch with write_all, adding a notice for lines dropped since the last batch. The destructor
 * sets the stop flag, and the writer empties the queue before it exits.
 */
#include "rooms/core/log.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace korvel::rooms {
namespace {

// Gives up on the batch when the descriptor fails for good (closed pipe, full disk).
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried and a partial write resumes where it stopped. An error
        // or a zero-byte write abandons the rest of the batch.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// "2026-12-15T10:00:00.123Z"
std::string utc_time(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    const int n =
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be one number: "12x" fails, and so does "".
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "error";
        case LogLevel::warning: return "warning";
        case LogLevel::info: return "info";
    }
    return "info";
}

bool stdout_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    const std::string_view text(stream);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0, inode = 0;
    if (!parse_number(text.substr(0, colon), device) || !parse_number(text.substr(colon + 1), inode)) return false;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string format_line(const LineStyle& style, LogLevel level, std::string_view text,
                        std::chrono::system_clock::time_point when) {
    std::string line;
    if (style.priority_prefix) {
        line += '<';
        // The level's syslog number, so a warning line starts "<4>".
        line += std::to_string(static_cast<int>(level));
        line += '>';
    }
    if (style.format == LineStyle::Format::text) {
        line += text;
        return line;
    }
    nlohmann::ordered_json j;
    j["time"] = utc_time(when);
    j["level"] = level_name(level);
    j["message"] = text;
    // A line never stops the log: bytes that are not UTF-8 become U+FFFD.
    line += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return line;
}

AsyncLog::AsyncLog(int fd, std::size_t capacity, LineStyle style)
    : fd_(fd), capacity_(capacity), style_(style), writer_([this] { drain(); }) {}

AsyncLog::~AsyncLog() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock, so the writer cannot test it and then miss the
        // notification that follows.
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void AsyncLog::write(LogLevel level, std::string line) {
    // Only the JSON form shows the time; the journal keeps its own.
    const auto when = style_.format == LineStyle::Format::json ? std::chrono::system_clock::now()
                                                               : std::chrono::system_clock::time_point{};
    {
        std::lock_guard lock(mutex_);
        // With capacity_ lines already waiting, the line is counted and discarded rather than
        // making the calling thread wait.
        if (lines_.size() >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        lines_.push_back({level, when, std::move(line)});
    }
    wake_.notify_one();
}

void AsyncLog::drain() {
    std::vector<Line> batch;
    std::uint64_t reported = 0;
    std::string text;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
            // The writer returns only once the queue is empty, so lines queued before destruction
            // are still written.
            if (lines_.empty() && stopping_) return;
            // Swapping takes the whole queue in one step and leaves the emptied vector behind, so
            // formatting and the slow write both happen outside the lock.
            batch.swap(lines_);
        }
        text.clear();
        for (const auto& line : batch) {
            text += format_line(style_, line.level, line.text, line.when);
            text += '\n';
        }
        batch.clear();
        const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
        // The notice reports the difference since the last notice: 7 dropped in all with 3 already
        // reported gives "4 lines dropped".
        if (dropped != reported) {
            text +=
                format_line(style_, LogLevel::warning,
                            "log: " + std::to_string(dropped - reported) + " lines dropped, standard output too slow",
                            std::chrono::system_clock::now());
            text += '\n';
            reported = dropped;
        }
        write_all(fd_, text);
    }
}

}  // namespace korvel::rooms
