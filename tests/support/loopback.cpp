#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace korvel::test {
namespace {

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip, &a.sin_addr) != 1) throw std::invalid_argument(std::string("not an address: ") + ip);
    return a;
}

// Close-on-exec: the servers the tests start must not hold the tests' own sockets open.
UniqueFd tcp_socket() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("socket");
    return fd;
}

bool bind_to(const UniqueFd& fd, const sockaddr_in& a) {
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool connect_to(const UniqueFd& fd, const sockaddr_in& a) {
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::uint16_t bound_port(const UniqueFd& fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) throw std::runtime_error("getsockname");
    return ntohs(a.sin_port);
}

// The lowest port the kernel hands out to outgoing connections (32768 unless configured).
int ephemeral_low() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    range >> low;
    return low;
}

}  // namespace

std::uint16_t free_port() {
    // Chosen below the ephemeral range: a port the kernel picked there can be taken by any
    // outgoing connection of a test running beside this one (the soak test makes thousands)
    // before the child process that was handed it gets to bind it.
    const int low = std::min(ephemeral_low(), 65536);
    const int first = 10000;
    if (low - first > 100) {
        static std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pick(first, low - 1);
        for (int tries = 0; tries < 200; ++tries) {
            const auto port = static_cast<std::uint16_t>(pick(random));
            if (bind_to(tcp_socket(), address("127.0.0.1", port))) return port;
        }
    }
    const UniqueFd fd = tcp_socket();
    if (!bind_to(fd, address("127.0.0.1", 0))) throw std::runtime_error("no free port");
    return bound_port(fd);
}

bool wait_port_open(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (connect_to(tcp_socket(), address("127.0.0.1", port))) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SilentSocket::SilentSocket(std::uint16_t port, const char* from) : fd_(tcp_socket()) {
    if (!bind_to(fd_, address(from, 0)) || !connect_to(fd_, address("127.0.0.1", port)))
        throw std::runtime_error("silent connection failed");
    timeval wait{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

bool SilentSocket::closed_by_server() {
    char c;
    const ssize_t n = ::recv(fd_.get(), &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

SilentListener::SilentListener() : SilentListener(0) {}

SilentListener::SilentListener(std::uint16_t port) : fd_(tcp_socket()) {
    if (!bind_to(fd_, address("127.0.0.1", port)) || ::listen(fd_.get(), 64) != 0)
        throw std::runtime_error("no listening socket");
    port_ = bound_port(fd_);
}

}  // namespace korvel::test
