#include "support.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel::test {
namespace {

void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct PkiOwner {
    TestPki pki;
    PkiOwner() {
        char templ[] = "/tmp/korvel-rooms-pki-XXXXXX";
        if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        pki.dir = templ;
        const std::string d = pki.dir.string() + "/";
        pki.ca_cert = d + "ca.pem";
        pki.server_cert = d + "server.pem";
        pki.server_key = d + "server.key";
        pki.other_key = d + "other.key";
        std::ofstream(d + "ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                        "basicConstraints=critical,CA:FALSE\n"
                                        "keyUsage=critical,digitalSignature\n"
                                        "extendedKeyUsage=serverAuth\n";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + d +
            "ca.pem -days 2 -subj '/CN=KORVEL test CA'");
        run("openssl req" + ec + " -keyout " + d + "server.key -out " + d + "server.csr -subj /CN=localhost");
        run("openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -out " + d + "server.pem -days 2 -extfile " + d + "ext.cnf");
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + d + "other.key");
    }
    ~PkiOwner() {
        std::error_code ignored;
        std::filesystem::remove_all(pki.dir, ignored);
    }
};

}  // namespace

const TestPki& test_pki() {
    static const PkiOwner owner;
    return owner.pki;
}

void issue_server_cert(const std::filesystem::path& cert, const std::filesystem::path& key,
                       const std::string& subject) {
    const TestPki& pki = test_pki();
    const std::string d = pki.dir.string() + "/";
    const std::string csr = cert.string() + ".csr";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key.string() + " -out " + csr +
        " -subj '" + subject + "'");
    run("openssl x509 -req -in " + csr + " -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " +
        cert.string() + " -days 2 -extfile " + d + "ext.cnf");
}

HttpReply http_get(std::uint16_t port, const std::string& target) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return {static_cast<int>(res.result_int()), res.body()};
}

std::map<std::string, double> parse_metrics(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.rfind(' ');
        values[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return values;
}

SilentSocket::SilentSocket(std::uint16_t port, const char* from) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd_);
        throw std::runtime_error("silent connection failed");
    }
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

SilentSocket::~SilentSocket() { ::close(fd_); }

bool SilentSocket::closed_by_server() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

ServerProcess::ServerProcess(const std::string& exe, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_store = {exe};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];
    reader_ = std::thread([this] {
        std::string partial;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out_fd_, buf, sizeof buf);
            if (n <= 0) break;
            partial.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
                changed_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        eof_ = true;
        changed_.notify_all();
    });
}

ServerProcess::~ServerProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (reader_.joinable()) reader_.join();
    ::close(out_fd_);
}

std::optional<std::string> ServerProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                                        std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(mutex_);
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

bool ServerProcess::wait_for_last(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return !lines_.empty() && lines_.back().find(part) != std::string::npos; });
}

std::vector<std::string> ServerProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::uint16_t ServerProcess::port() {
    const auto line = wait_for("listening on ");
    if (!line) throw std::runtime_error("the server did not start");
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

std::uint16_t ServerProcess::metrics_port() {
    const auto line = wait_for("metrics on ");
    if (!line) throw std::runtime_error("the server serves no metrics");
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

void ServerProcess::signal(int sig) { ::kill(pid_, sig); }

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    // The reader sees end of file when the process (the only writer) is gone.
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return eof_; })) return std::nullopt;
    }
    int st = 0;
    if (::waitpid(pid_, &st, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

namespace {

// True when a listening socket could bind 127.0.0.1:port just now.
bool bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const sockaddr_in a = loopback(port);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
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
            if (bindable(port)) return port;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("no free port");
    return ntohs(a.sin_port);
}

bool wait_port_open(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(port);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
        if (ok) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

RedisServer::RedisServer(std::string password) : port_(free_port()), password_(std::move(password)) { start(); }

void RedisServer::start() {
    std::vector<std::string> args = {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
                                     "",       "--appendonly",        "no"};
    if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
    process_ = std::make_unique<ServerProcess>("/usr/bin/redis-server", args);
    if (!process_->wait_for("Ready to accept connections")) throw std::runtime_error("redis-server did not start");
}

void RedisServer::stop(int sig) {
    if (!process_) return;
    process_->signal(sig);
    process_->wait_exit();
    process_.reset();
}

}  // namespace korvel::test
