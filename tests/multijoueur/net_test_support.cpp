/*
 * Helpers of the network tests: child processes with their standard output piped back, one-time
 * test certificates, polling a NetClient, and reading /proc for this process's threads and TCP
 * connections. Child holds the child's pid and the read end of the pipe. read_line keeps output
 * past the last newline in pending_ between calls, and wait_for_line is built on read_line. The
 * destructor calls stop before closing the pipe, so the child is signalled and reaped first.
 */
#include "net_test_support.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// Declared so the child can inherit this process's environment, with env_extra appended after it.
extern char** environ;

namespace korvel::test {

// The pipe's write end becomes the child's fd 1 through dup2. Both original ends are then closed
// in the child, so only its stdout holds the write side. posix_spawnp searches PATH for argv[0].
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const auto& e : env_extra) env_strings.push_back(e);
    std::vector<char*> env;
    // env points into env_strings, which is no longer resized, so these pointers stay valid
    // through the spawn call.
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed here; otherwise read would never see end of
    // output after the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    out_fd_ = fds[0];
}

Child::~Child() {
    stop();
    if (out_fd_ >= 0) close(out_fd_);
}

// A complete buffered line is returned before any read. For example, reading "ab\ncd" returns "ab"
// and keeps "cd" for the next call. On end of output or a read error it returns "", and a last
// line without a newline stays in pending_.
std::string Child::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return {};
        pollfd p{out_fd_, POLLIN, 0};
        // A failed or timed-out poll loops back to recompute the time left, so the deadline check
        // above decides when to give up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) return {};
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// Lines without needle are dropped. With an empty needle, find returns 0, so the first line read
// matches.
std::string Child::wait_for_line(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string line = read_line(left);
        if (line.find(needle) != std::string::npos) return line;
        if (line.empty() && std::chrono::steady_clock::now() >= deadline) break;
    }
    return {};
}

// pid_ is reset, so a later call, such as the one in the destructor, returns -1 without signalling
// again. A child killed by SIGTERM (15) yields 128 + 15 = 143.
int Child::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string& test_certs() {
    // The function-local static runs the script only once per process. If the lambda throws, the
    // static stays uninitialised and the next call retries.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/korvel-certs-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        const std::string d = tmpl;
        const std::string cmd = std::string(KORVEL_TEST_SOURCE_ROOT) + "/tests/multijoueur/make_test_certs.sh " + d;
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_test_certs.sh failed");
        // Trust the test CA alone: the machine's own store would be used otherwise.
        setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
        unsetenv("SSL_CERT_DIR");
        return d;
    }();
    return dir;
}

// done is checked before each poll, so a condition already true for an empty list returns at once.
// Every message of the last batch is kept, even those after the one that satisfied done. The 2 ms
// sleep follows only empty polls.
std::vector<Received> gather(NetClient& client, const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds timeout) {
    std::vector<Received> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
        auto batch = client.poll();
        if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (auto& m : batch) got.push_back(std::move(m));
    }
    return got;
}

std::vector<Received> gather_until_type(NetClient& client, MessageType type, std::chrono::milliseconds timeout) {
    return gather(
        client,
        [&](const std::vector<Received>& got) {
            for (const auto& m : got)
                if (m.type == type) return true;
            return false;
        },
        timeout);
}

// Each enumerator has a case; a value without one adds no entry, which would shorten the sequence.
std::vector<std::string> types_of(const std::vector<Received>& messages) {
    std::vector<std::string> t;
    for (const auto& m : messages) {
        switch (m.type) {
            case MessageType::created: t.emplace_back("created"); break;
            case MessageType::joined: t.emplace_back("joined"); break;
            case MessageType::peer_joined: t.emplace_back("peer_joined"); break;
            case MessageType::start: t.emplace_back("start"); break;
            case MessageType::peer_left: t.emplace_back("peer_left"); break;
            case MessageType::relay: t.emplace_back("relay"); break;
            case MessageType::net_error: t.emplace_back("net_error"); break;
            case MessageType::net_closed: t.emplace_back("net_closed"); break;
            case MessageType::error: t.emplace_back("error"); break;
            case MessageType::other: t.emplace_back("other"); break;
        }
    }
    return t;
}

int threads_named(const std::string& name) {
    int n = 0;
    // Each thread's comm file holds its name as the kernel stores it, truncated to 15 characters.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

int connections_to(int port) {
    // Our sockets' inodes, then the established entries of the kernel's tables that are ours.
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        // "socket:[12345]" becomes "12345": skip the 8-character prefix and drop the closing
        // bracket. This matches the inode column of the tables.
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    char hex_port[8];
    // The tables write ports as four uppercase hex digits; port 8080 gives "1F90".
    std::snprintf(hex_port, sizeof hex_port, "%04X", port);
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            // The remote field is "ADDR:PORT" in hex, so its last four characters are the port.
            // State "01" is an established connection.
            const bool to_port = remote.size() > 5 && remote.substr(remote.size() - 4) == hex_port;
            if (to_port && state == "01" && inodes.count(inode) != 0) ++n;
        }
    }
    return n;
}

SilentListener::SilentListener() {
    // Binding port 0 lets the kernel choose a free port, which getsockname reads back. Since
    // accept is never called, handshaken connections wait in the backlog of 64.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0)
        throw std::runtime_error("no listening socket");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() { close(fd_); }

// The socket is bound but never listens, and it is closed before returning. The port stays free,
// so connecting to it is refused unless another socket takes it in between.
int refused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace korvel::test
