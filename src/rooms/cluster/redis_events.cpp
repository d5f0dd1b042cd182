#include "rooms/cluster/redis_events.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <hiredis/async.h>

#include <memory>

namespace korvel::rooms {
namespace {

namespace asio = boost::asio;

// Shared between the hooks (through ev.data) and the waits in flight: a wait that completes
// after the context was freed finds `ac` null and does nothing.
struct Watch : std::enable_shared_from_this<Watch> {
    Watch(const asio::any_io_executor& ex, redisAsyncContext& context) : descriptor(ex, context.c.fd), ac(&context) {}

    asio::posix::stream_descriptor descriptor;
    redisAsyncContext* ac;
    bool want_read = false;
    bool want_write = false;
    bool read_waiting = false;
    bool write_waiting = false;
    // ev.data holds this reference; the cleanup hook drops it.
    std::shared_ptr<Watch> self;

    void arm_read() {
        if (read_waiting || ac == nullptr) return;
        read_waiting = true;
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                              [w = shared_from_this()](const boost::system::error_code& ec) {
                                  w->read_waiting = false;
                                  if (ec || w->ac == nullptr || !w->want_read) return;
                                  // May free the context (end of stream): cleanup then clears `ac`.
                                  redisAsyncHandleRead(w->ac);
                                  if (w->want_read) w->arm_read();
                              });
    }

    void arm_write() {
        if (write_waiting || ac == nullptr) return;
        write_waiting = true;
        descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                              [w = shared_from_this()](const boost::system::error_code& ec) {
                                  w->write_waiting = false;
                                  if (ec || w->ac == nullptr || !w->want_write) return;
                                  redisAsyncHandleWrite(w->ac);
                                  if (w->want_write) w->arm_write();
                              });
    }
};

Watch& watch_of(void* data) { return *static_cast<Watch*>(data); }

void add_read(void* data) {
    Watch& w = watch_of(data);
    w.want_read = true;
    w.arm_read();
}

void del_read(void* data) { watch_of(data).want_read = false; }

void add_write(void* data) {
    Watch& w = watch_of(data);
    w.want_write = true;
    w.arm_write();
}

void del_write(void* data) { watch_of(data).want_write = false; }

void cleanup(void* data) {
    Watch& w = watch_of(data);
    w.ac->ev.data = nullptr;
    w.ac = nullptr;
    w.want_read = w.want_write = false;
    // hiredis closes the socket itself; release() also cancels the waits in flight.
    w.descriptor.release();
    // The waits in flight keep the watch alive until they have run.
    std::shared_ptr<Watch> keep = std::move(w.self);
}

}  // namespace

bool attach_to_asio(redisAsyncContext& ac, const asio::any_io_executor& executor) {
    if (ac.ev.data != nullptr) return false;
    auto watch = std::make_shared<Watch>(executor, ac);
    watch->self = watch;
    ac.ev.data = watch.get();
    ac.ev.addRead = add_read;
    ac.ev.delRead = del_read;
    ac.ev.addWrite = add_write;
    ac.ev.delWrite = del_write;
    ac.ev.cleanup = cleanup;
    return true;
}

}  // namespace korvel::rooms
