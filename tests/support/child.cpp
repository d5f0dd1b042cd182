/*
 * Runs a program with its standard output on a pipe. A reader thread splits that output into
 * lines, stores them in a shared vector under a mutex and wakes waiters through a condition
 * variable. The search, in-order and exit calls all wait on that same condition with a timeout.
 * The child is signalled through a pidfd, and its exit status is cached once it is reaped, so
 * later calls neither signal nor wait again.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

// POSIX defines this variable but no standard header declares it.
extern char** environ;

namespace korvel::test {
namespace {

// This process's environment with `extra` laid over it: an entry of `extra` replaces the
// variable of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so "HOME=/x" in `extra` drops the inherited "HOME=..." but not
        // "HOMEDIR=...".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Debian 12's <sys/pidfd.h> (glibc 2.36) declares its functions without C linkage, so C++
// cannot link them: the system calls are made directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(const UniqueFd& pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0));
}

// The pointers point into `strings`, which must outlive their use. The trailing null ends the
// array, as argv and envp require.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
    if (argv.empty()) throw std::invalid_argument("a child needs a program");
    int fds[2];
    // Close-on-exec: no other child inherits either end, so the end of file comes when this
    // child (and whatever it passed its standard output to) is gone.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    // The parent keeps only the read end. write_end is closed when the constructor returns, so
    // only the child holds the write side.
    out_ = UniqueFd(fds[0]);
    const UniqueFd write_end(fds[1]);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(env_extra);
    std::vector<char*> arg_ptrs = pointers_to(args);
    std::vector<char*> env_ptrs = pointers_to(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 does not carry close-on-exec over to the copy, so the child's standard output stays
    // open across exec while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    const int rc = ::posix_spawnp(&pid_, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));

    pidfd_ = UniqueFd(pidfd_open(pid_));
    if (!pidfd_) {
        const int err = errno;
        ::kill(pid_, SIGKILL);  // not reaped yet: the PID is still this child's
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("pidfd_open: " + std::string(std::strerror(err)));
    }
    // The reader thread is started last, so a throw earlier in the constructor leaves no thread to
    // join.
    reader_ = std::thread([this] { read_output(); });
}

Child::~Child() {
    // status_ is set only once the child has been reaped. Until then the pidfd still refers to
    // this child.
    if (!status_) {
        pidfd_send_signal(pidfd_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

void Child::read_output() {
    std::string partial;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out_.get(), buf, sizeof buf);
        // A read interrupted by a signal is retried. End of file or any other error ends the
        // thread.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            // The lock is taken per complete line, and notify_all wakes every waiter so each one
            // rechecks its own condition.
            const std::lock_guard lock(mutex_);
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
            changed_.notify_all();
        }
    }
    const std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);  // a last line without its newline
    eof_ = true;
    changed_.notify_all();
}

std::optional<std::string> Child::wait_for_line(const std::function<bool(const std::string&)>& match,
                                                std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(mutex_);
    // `seen` lives outside the predicate, so after each wakeup only the new lines are tested. The
    // predicate gives up early once the output has ended.
    std::size_t seen = from;
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (; seen < lines_.size(); ++seen) {
            if (match(lines_[seen])) {
                found = lines_[seen];
                return true;
            }
        }
        return eof_;
    });
    return found;
}

std::optional<std::string> Child::wait_for(const std::string& part, std::chrono::milliseconds timeout) {
    return wait_for_line([&](const std::string& l) { return l.find(part) != std::string::npos; }, timeout);
}

bool Child::wait_for_last(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Only the newest line is tested. Unlike wait_for_line, this does not stop at end of output:
    // it waits out the full timeout.
    return changed_.wait_for(lock, timeout,
                             [&] { return !lines_.empty() && lines_.back().find(part) != std::string::npos; });
}

std::vector<std::string> Child::lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<std::string> Child::next_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns nothing in two cases: on timeout, or when the output has ended and every line has
    // already been taken.
    if (!changed_.wait_for(lock, timeout, [&] { return next_ < lines_.size() || eof_; })) return std::nullopt;
    if (next_ == lines_.size()) return std::nullopt;
    return lines_[next_++];
}

std::optional<std::string> Child::next_line_with(const std::string& part, std::chrono::milliseconds timeout) {
    // One deadline bounds the whole search, however many non-matching lines are consumed along the
    // way.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait_until(lock, deadline, [&] { return next_ < lines_.size() || eof_; })) return std::nullopt;
        if (next_ == lines_.size()) return std::nullopt;
        const std::string& line = lines_[next_++];
        if (line.find(part) != std::string::npos) return line;
    }
}

std::uint16_t Child::port_of(const std::string& part) {
    const auto line = wait_for(part, std::chrono::seconds(20));
    if (!line) throw std::runtime_error("no \"" + part + "\" line from the child");
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

std::uint16_t Child::port() { return port_of("listening on "); }

std::uint16_t Child::metrics_port() { return port_of("metrics on "); }

void Child::signal(int sig) {
    // Does nothing once the child has been reaped.
    if (!status_) pidfd_send_signal(pidfd_, sig);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    // A cached status is returned again, so stop() on an ended child gives its exit code without
    // signalling.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pidfd becomes readable once the child has ended.
    pollfd p{pidfd_.get(), POLLIN, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is clamped to zero, so a retry after EINTR past the deadline polls
        // once without blocking.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) break;
        if (ready == 0 || errno != EINTR) return std::nullopt;
    }
    int st = 0;
    if (::waitpid(pid_, &st, 0) != pid_) return std::nullopt;
    // An exit ends with its own code. A signal gives 128 plus its number, so SIGTERM (15) gives
    // 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The output the child wrote before it ended is all read before the caller looks at it.
    std::unique_lock lock(mutex_);
    // This wait uses the same deadline. If it runs out, the status is still returned even though
    // the output may not all be read yet.
    changed_.wait_until(lock, deadline, [&] { return eof_; });
    return status_;
}

std::optional<int> Child::stop(std::chrono::milliseconds timeout) {
    signal(SIGTERM);
    return wait_exit(timeout);
}

}  // namespace korvel::test
