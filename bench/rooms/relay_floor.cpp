// korvel-rooms-floor: the least a relay server can do for korvel-rooms-bench, to measure the
// room server against. It accepts, speaks TLS on the socket with the room server's own context
// and stream (same versions, suites and certificate), answers the WebSocket upgrade, pairs two
// connections by the bench's "create" and "join", and from then on writes every frame it reads
// to the paired connection, unmasked. No JSON, no limits, no metrics, no log: what is left is
// what no relay can avoid (the kernel's TCP, OpenSSL's records, one frame header each way).
//
//   korvel-rooms-floor --cert FILE --key FILE [--port P] [--metrics HOST:PORT] [ignored...]
// It takes the room server's options so that the bench starts it the same way; the metrics
// port only accepts and closes (there are no metrics), so that the bench finds no allocation
// count. A bench tool, not a server: anything unexpected from a peer drops that peer.
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rooms/front/tls.hpp"
#include "rooms/front/tls_socket.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using korvel::rooms::TlsSocket;
using Acceptor = asio::basic_socket_acceptor<tcp, TlsSocket::executor_type>;
using Error = boost::system::error_code;

constexpr std::size_t MAX_REQUEST = 8 * 1024;
constexpr std::size_t MAX_FRAME = 64 * 1024;

std::string accept_key(std::string_view key) {
    std::string in(key);
    in += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// The value of header `name` (lower case) in an HTTP request, or empty.
std::string_view header(std::string_view request, std::string_view name) {
    for (std::size_t at = request.find("\r\n"); at != std::string_view::npos;) {
        const std::size_t start = at + 2;
        const std::size_t end = request.find("\r\n", start);
        if (end == std::string_view::npos) break;
        const std::string_view line = request.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon == name.size() &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return a == (b | 0x20); })) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return value;
        }
        at = end;
    }
    return {};
}

class Conn;
struct Floor {
    asio::io_context ioc{1};
    std::shared_ptr<asio::ssl::context> tls;
    std::unordered_map<std::string, std::weak_ptr<Conn>> waiting;  // room code → its creator
    unsigned long next_code = 1;
};

class Conn : public std::enable_shared_from_this<Conn> {
public:
    Conn(Floor& floor, TlsSocket::next_layer_type&& socket)
        : floor_(floor), stream_(std::move(socket), *floor.tls), in_(MAX_FRAME + 16 + MAX_REQUEST, '\0') {}

    void start() {
        stream_.async_handshake([self = shared_from_this()](Error ec) {
            if (ec) return self->drop();
            self->read();
        });
    }

    // Queues one text frame, unmasked, to this connection.
    void send(std::string_view payload) {
        std::string& out = writing_ ? next_ : out_;
        if (payload.size() < 126) {
            out += static_cast<char>(0x81);
            out += static_cast<char>(payload.size());
        } else {
            out += static_cast<char>(0x81);
            out += static_cast<char>(126);
            out += static_cast<char>(payload.size() >> 8);
            out += static_cast<char>(payload.size() & 0xff);
        }
        out.append(payload);
        if (!writing_) write();
    }

    void drop() {
        if (dropped_) return;
        dropped_ = true;
        if (auto p = peer_.lock()) {
            p->peer_.reset();
            p->drop();
        }
        peer_.reset();
        Error ignored;
        stream_.lowest_layer().close(ignored);
    }

private:
    void read() {
        if (dropped_) return;
        stream_.async_read_some(asio::buffer(in_.data() + used_, in_.size() - used_),
                                [self = shared_from_this()](Error ec, std::size_t n) {
                                    if (ec) return self->drop();
                                    self->used_ += n;
                                    if (!self->take()) return self->drop();
                                    self->read();
                                });
    }

    // Everything complete in the buffer; false to drop the connection.
    bool take() {
        std::size_t at = 0;
        if (!upgraded_) {
            const std::string_view text(in_.data(), used_);
            const std::size_t end = text.find("\r\n\r\n");
            if (end == std::string_view::npos) return used_ < MAX_REQUEST;
            const std::string_view key = header(text.substr(0, end + 2), "sec-websocket-key");
            if (key.empty()) return false;
            upgraded_ = true;
            std::string reply =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                accept_key(key) + "\r\n\r\n";
            out_ += reply;
            if (!writing_) write();
            at = end + 4;
        }
        for (;;) {
            const std::size_t left = used_ - at;
            if (left < 2) break;
            const auto* p = reinterpret_cast<const unsigned char*>(in_.data() + at);
            const unsigned opcode = p[0] & 0x0f;
            if ((p[1] & 0x80) == 0) return false;  // clients mask every frame
            std::size_t length = p[1] & 0x7f;
            std::size_t head = 2;
            if (length == 126) {
                if (left < 4) break;
                length = (std::size_t{p[2]} << 8) | p[3];
                head = 4;
            } else if (length == 127) {
                return false;  // larger than any relay
            }
            if (length > MAX_FRAME) return false;
            if (left < head + 4 + length) break;
            const unsigned char* mask = p + head;
            char* payload = in_.data() + at + head + 4;
            for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
            if (!frame(opcode, std::string_view(payload, length))) return false;
            at += head + 4 + length;
        }
        std::memmove(in_.data(), in_.data() + at, used_ - at);
        used_ -= at;
        return true;
    }

    bool frame(unsigned opcode, std::string_view payload) {
        if (opcode == 0x8) return false;  // close: the bench is done with this one
        if (opcode == 0x9) {
            std::string& out = writing_ ? next_ : out_;
            out += static_cast<char>(0x8a);  // pong, empty
            out += '\0';
            if (!writing_) write();
            return true;
        }
        if (opcode != 0x1) return opcode == 0xa;
        if (auto p = peer_.lock()) {
            p->send(payload);
            return true;
        }
        // Not paired yet: the bench's "create" and "join", found by their words alone.
        if (payload.find("\"create\"") != std::string_view::npos) {
            const std::string code = std::to_string(floor_.next_code++);
            floor_.waiting[code] = weak_from_this();
            send(R"({"type": "created", "code": ")" + code + "\"}");
            return true;
        }
        constexpr std::string_view CODE = "\"code\": \"";
        const std::size_t at = payload.find(CODE);
        if (at == std::string_view::npos) return true;
        const std::string_view rest = payload.substr(at + CODE.size());
        const std::string code(rest.substr(0, rest.find('"')));
        const auto found = floor_.waiting.find(code);
        if (found == floor_.waiting.end()) return true;
        auto creator = found->second.lock();
        floor_.waiting.erase(found);
        if (!creator) return true;
        creator->peer_ = weak_from_this();
        peer_ = creator;
        const std::string_view start = R"({"type": "start"})";
        send(start);
        creator->send(start);
        return true;
    }

    void write() {
        if (dropped_ || out_.empty()) return;
        writing_ = true;
        asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](Error ec, std::size_t) {
            self->writing_ = false;
            self->out_.clear();
            if (ec) return self->drop();
            std::swap(self->out_, self->next_);
            self->write();
        });
    }

    Floor& floor_;
    TlsSocket stream_;
    std::string in_;
    std::size_t used_ = 0;
    std::string out_;   // being written
    std::string next_;  // queued while a write is in flight
    std::weak_ptr<Conn> peer_;
    bool upgraded_ = false;
    bool writing_ = false;
    bool dropped_ = false;
};

void accept(Floor& floor, Acceptor& acceptor) {
    acceptor.async_accept([&floor, &acceptor](Error ec, TlsSocket::next_layer_type socket) {
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            try {
                std::make_shared<Conn>(floor, std::move(socket))->start();
            } catch (const std::exception& e) {
                std::cerr << "connection dropped: " << e.what() << "\n";
            }
        }
        if (acceptor.is_open()) accept(floor, acceptor);
    });
}

void refuse_all(Acceptor& acceptor) {
    acceptor.async_accept([&acceptor](Error ec, TlsSocket::next_layer_type) {
        if (ec != asio::error::operation_aborted) refuse_all(acceptor);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string cert, key, metrics;
    unsigned short port = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cert")
            cert = argv[++i];
        else if (a == "--key")
            key = argv[++i];
        else if (a == "--port")
            port = static_cast<unsigned short>(std::stoi(argv[++i]));
        else if (a == "--metrics")
            metrics = argv[++i];
    }
    if (cert.empty() || key.empty()) {
        std::cerr << "usage: korvel-rooms-floor --cert FILE --key FILE [--port P] [--metrics HOST:PORT]\n";
        return 2;
    }
    try {
        Floor floor;
        floor.tls = korvel::rooms::load_tls(cert, key);
        Acceptor acceptor(floor.ioc, tcp::endpoint(asio::ip::address_v4::loopback(), port));
        acceptor.listen(asio::socket_base::max_listen_connections);
        accept(floor, acceptor);
        std::optional<Acceptor> metrics_acceptor;
        if (!metrics.empty()) {
            const auto colon = metrics.rfind(':');
            metrics_acceptor.emplace(floor.ioc, tcp::endpoint(asio::ip::make_address(metrics.substr(0, colon)),
                                                              static_cast<unsigned short>(
                                                                  std::stoi(metrics.substr(colon + 1)))));
            refuse_all(*metrics_acceptor);
            std::cout << "metrics on 127.0.0.1:" << metrics_acceptor->local_endpoint().port() << std::endl;
        }
        std::cout << "listening on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
        asio::signal_set signals(floor.ioc, SIGINT, SIGTERM);
        signals.async_wait([&](Error, int) { floor.ioc.stop(); });
        floor.ioc.run();
    } catch (const std::exception& e) {
        std::cerr << "korvel-rooms-floor: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
