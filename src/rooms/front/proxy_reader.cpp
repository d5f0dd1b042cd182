/*
 * Reads a PROXY protocol header from a bare socket, racing a deadline timer against repeated reads
 * into a fixed buffer. The timer and cancel() only set a flag and cancel the socket, so the
 * pending read's handler reports the outcome. finish() runs once: it stops the timer and hands the
 * socket, the header and any trailing bytes to the callback. Each handler holds a shared pointer
 * that keeps the reader alive while it is pending.
 */
#include "rooms/front/proxy_reader.hpp"

#include <boost/asio/buffer.hpp>

#include <utility>

namespace korvel::rooms {

namespace asio = boost::asio;

ProxyReader::ProxyReader(asio::ip::tcp::socket&& socket, std::chrono::steady_clock::time_point deadline, Done done)
    : socket_(std::move(socket)), deadline_(socket_.get_executor()), done_(std::move(done)) {
    deadline_.expires_at(deadline);
}

void ProxyReader::start() {
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->finished_) return;
        self->timed_out_ = true;
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);
    });
    read_more();
}

void ProxyReader::cancel() {
    if (finished_) return;
    cancelled_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    deadline_.cancel();
}

void ProxyReader::read_more() {
    socket_.async_read_some(asio::buffer(buffer_.data() + filled_, buffer_.size() - filled_),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                                // timed_out_ is tested before ec because the timer's socket cancel
                                // makes this read fail, and that failure must count as a timeout
                                // rather than a close.
                                if (self->timed_out_) return self->finish(Outcome::timeout);
                                if (self->cancelled_ || ec) return self->finish(Outcome::closed);
                                self->filled_ += n;
                                // Each read reparses the whole buffer from its start.
                                const ProxyParse r = parse_proxy_header({self->buffer_.data(), self->filled_});
                                switch (r.status) {
                                    case ProxyParse::Status::need_more: return self->read_more();
                                    case ProxyParse::Status::bad: return self->finish(Outcome::bad);
                                    case ProxyParse::Status::done:
                                        return self->finish(Outcome::read, r.header, r.length);
                                }
                            });
}

void ProxyReader::finish(Outcome outcome, const ProxyHeader& header, std::size_t length) {
    if (finished_) return;
    finished_ = true;
    deadline_.cancel();
    std::string after;
    if (outcome == Outcome::read) {
        // With filled_ 120 and a 52-byte header, the 68 bytes after it are handed on.
        after.assign(reinterpret_cast<const char*>(buffer_.data()) + length, filled_ - length);
    }
    // Moved out first: `done` may drop the last other reference to this reader.
    Done done = std::move(done_);
    done(outcome, std::move(socket_), header, std::move(after));
}

}  // namespace korvel::rooms
