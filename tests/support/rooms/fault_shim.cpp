// Preloaded (LD_PRELOAD) into the real korvel-rooms by the front tests, to bring about failures
// a healthy test machine never shows, without a test hook in the server itself:
//   KORVEL_FAIL_SSL_NEW=N          the first N calls of SSL_new fail as they do out of memory
//   KORVEL_FAIL_ACCEPT=N           the first N accepts on the listening port
//   KORVEL_FAIL_ACCEPT_PORT=P      P fail with EMFILE (out of descriptors)
// Everything else goes to the real functions.
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

long from_env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? 0 : std::strtol(v, nullptr, 10);
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The port `fd` listens on, or -1.
int local_port(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return -1;
}

}  // namespace

extern "C" SSL* SSL_new(SSL_CTX* ctx) {
    static const long failures = from_env("KORVEL_FAIL_SSL_NEW");
    static std::atomic<long> calls{0};
    if (calls.fetch_add(1) < failures) {
        ERR_raise(ERR_LIB_SSL, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    static const auto next = real<SSL* (*)(SSL_CTX*)>("SSL_new");
    return next(ctx);
}

extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    static const long failures = from_env("KORVEL_FAIL_ACCEPT");
    static const long port = from_env("KORVEL_FAIL_ACCEPT_PORT");
    static std::atomic<long> calls{0};
    if (failures > 0 && local_port(fd) == port && calls.fetch_add(1) < failures) {
        errno = EMFILE;
        return -1;
    }
    static const auto next = real<int (*)(int, sockaddr*, socklen_t*)>("accept");
    return next(fd, address, length);
}
