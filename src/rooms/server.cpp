#include "rooms/server.hpp"

#include "rooms/cluster.hpp"
#include "rooms/hub.hpp"
#include "rooms/session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/ssl.h>

#include <csignal>
#include <fstream>

namespace korvel::rooms {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Whatever is still open this long after a stop request is dropped, so that the process
// exits within two seconds.
constexpr auto STOP_DEADLINE = std::chrono::milliseconds(1500);

void require_readable(const std::string& path, const char* what) {
  std::ifstream f(path);
  if (!f) throw StartError(std::string("cannot read the ") + what + " file " + path, 2);
}

void load_certificate(asio::ssl::context& tls, const Options& o) {
  require_readable(o.cert_file, "certificate");
  require_readable(o.key_file, "private key");
  boost::system::error_code ec;
  tls.use_certificate_chain_file(o.cert_file, ec);
  if (ec) throw StartError("unusable certificate file " + o.cert_file + ": " + ec.message(), 2);
  tls.use_private_key_file(o.key_file, asio::ssl::context::pem, ec);
  if (ec) throw StartError("unusable private key file " + o.key_file + ": " + ec.message(), 2);
  if (SSL_CTX_check_private_key(tls.native_handle()) != 1) {
    throw StartError("the private key does not match the certificate", 2);
  }
}

}  // namespace

struct Server::Impl {
  // The hub outlives the I/O context: sessions destroyed with the context's pending handlers
  // still hold a reference to it.
  Hub hub;
  asio::io_context ioc{1};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  asio::signal_set signals{ioc, SIGINT, SIGTERM};
  asio::steady_timer retry{ioc};
  asio::steady_timer deadline{ioc};
  // Last, so that it goes first: its connections and timers live on the io_context.
  std::unique_ptr<Cluster> cluster;
  bool stopping = false;

  Impl(const Options& o, Log log) : hub(o, std::move(log)) {
    // Clients need no certificate of their own; TLS 1.2 is the oldest we speak.
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    load_certificate(tls, o);

    boost::system::error_code ec;
    const auto address = asio::ip::make_address(o.address, ec);
    if (ec) throw StartError("bad listening address " + o.address, 2);
    const tcp::endpoint endpoint(address, o.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw StartError("cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + ec.message(), 1);
    if (!o.redis_url.empty()) start_cluster(o);
  }

  void start_cluster(const Options& o) {
    std::string error;
    auto endpoint = parse_redis_url(o.redis_url, error);
    if (!endpoint) throw StartError(error, 2);
    if (!o.redis_password_file.empty()) {
      try {
        endpoint->password = read_password_file(o.redis_password_file);
      } catch (const std::runtime_error& e) {
        throw StartError(e.what(), 2);
      }
    }
    ClusterConfig config{*endpoint, o.redis_liveness, std::chrono::milliseconds(5000), o.max_failed_joins,
                         std::chrono::duration_cast<std::chrono::milliseconds>(o.failed_join_window)};
    cluster = std::make_unique<Cluster>(ioc.get_executor(), std::move(config), hub.rooms(),
                                        [this](std::vector<Outgoing> out) { hub.deliver(out); },
                                        [this](const std::string& line) { hub.log(line); });
    hub.set_cluster(cluster.get());
  }

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (stopping) return;
      if (ec) {
        // Out of descriptors, for instance: say so and try again shortly rather than spin.
        hub.log("accept failed: " + ec.message());
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](boost::system::error_code e) {
          if (!e) accept();
        });
        return;
      }
      auto session = std::make_shared<Session>(std::move(socket), tls, hub);
      session->start(hub.add(session));
      accept();
    });
  }

  void begin_stop() {
    if (stopping) return;
    stopping = true;
    hub.log("stopping");
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    signals.cancel();
    deadline.expires_after(STOP_DEADLINE);
    deadline.async_wait([this](boost::system::error_code ec) {
      if (!ec) ioc.stop();
    });
    // Sessions still finishing their close handshakes keep the loop running by themselves,
    // each for at most its close grace; the deadline only catches what is left over.
    hub.shutdown([this] {
      deadline.cancel();
      if (cluster) cluster->stop();
    });
  }
};

Server::Server(const Options& options, Log log) : impl_(std::make_unique<Impl>(options, std::move(log))) {}

Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::run() {
  Impl& s = *impl_;
  s.hub.log("listening on " + s.acceptor.local_endpoint().address().to_string() + ":" + std::to_string(port()));
  s.signals.async_wait([&s](boost::system::error_code ec, int) {
    if (!ec) s.begin_stop();
  });
  s.accept();
  if (s.cluster) s.cluster->start();
  s.ioc.run();
  s.hub.log("stopped (sessions=" + std::to_string(s.hub.session_count()) +
            " rooms=" + std::to_string(s.hub.room_count()) + ")");
}

void Server::stop() {
  asio::post(impl_->ioc, [this] { impl_->begin_stop(); });
}

std::size_t Server::session_count() const { return impl_->hub.session_count(); }
std::size_t Server::room_count() const { return impl_->hub.room_count(); }

}  // namespace korvel::rooms
