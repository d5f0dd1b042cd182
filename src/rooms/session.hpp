// One client connection: TLS handshake, WebSocket upgrade, then a read loop feeding the hub
// and a write queue with one write in flight. The limits live here: handshake deadline,
// keep-alive pings and idle time-out (Beast's own), largest message, message rate, queue length.
#pragma once

#include "rooms/hub.hpp"
#include "rooms/registry.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>
#include <string>

namespace korvel::rooms {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket&& socket, boost::asio::ssl::context& tls, Hub& hub);

  void start(SessionId id);
  void send(const Text& text);
  // Starts the closing handshake and tells the hub at once; the socket is cut if the client
  // does not complete the close in time.
  void close(boost::beast::websocket::close_code code, const std::string& why);

 private:
  void on_tls_handshake(boost::beast::error_code ec);
  void on_request(boost::beast::error_code ec);
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec);
  void do_write();
  void on_write(boost::beast::error_code ec);
  void finish(const std::string& reason);

  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
  Hub& hub_;
  SessionId id_ = 0;
  std::string address_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::string_body> request_;
  std::deque<Text> queue_;
  RateLimiter rate_;
  boost::asio::steady_timer close_deadline_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  std::string close_reason_;
};

}  // namespace korvel::rooms
