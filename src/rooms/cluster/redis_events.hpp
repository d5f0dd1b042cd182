// hiredis's asynchronous API drives no I/O of its own: it asks an event library, through five
// hooks, to watch its socket for reading and writing. This module answers those hooks with an
// Asio posix::stream_descriptor on the server's own io_context, so Redis replies are handled on
// the same thread as the WebSockets and nothing is locked.
#pragma once

#include <boost/asio/any_io_executor.hpp>

struct redisAsyncContext;

namespace korvel::rooms {

// Binds `ac`'s socket to `executor`. Call it right after redisAsyncConnect and before setting
// the connect callback (hiredis arms its first write watch there). The binding lives until
// hiredis calls its cleanup hook, when the context is freed; the descriptor is then released,
// never closed (the socket belongs to hiredis). Returns false if `ac` is already bound.
bool attach_to_asio(redisAsyncContext& ac, const boost::asio::any_io_executor& executor);

}  // namespace korvel::rooms
