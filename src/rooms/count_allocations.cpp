// A measuring build of the room server (-DKORVEL_COUNT_ALLOCATIONS=ON) counts every heap
// allocation of the process, ours, Beast's, OpenSSL's and the C++ library's alike: the
// malloc family is taken over here, counts, and hands the call on to glibc's own allocator.
// The count is published as korvel_rooms_allocations_total, which korvel-rooms-bench turns
// into allocations per relay. Never part of a production build.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "rooms/front/metrics.hpp"

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
}

namespace {

std::atomic<std::uint64_t> allocations{0};

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) noexcept {
    count();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"

namespace korvel::rooms {

void count_allocations_in(Metrics& metrics) {
    auto& total = prometheus::BuildCounter()
                      .Name("korvel_rooms_allocations_total")
                      .Help("Heap allocations of the whole process (a measuring build only)")
                      .Register(metrics.registry())
                      .Add({});
    metrics.on_collect([&total] { Metrics::advance(total, allocations.load(std::memory_order_relaxed)); });
}

}  // namespace korvel::rooms
