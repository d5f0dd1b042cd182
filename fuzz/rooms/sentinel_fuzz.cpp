// The reader of what Redis Sentinel says, fed arbitrary bytes. The first byte picks what the
// rest is: 0 a reply in Redis's wire format (read by hiredis's reader, then taken as the answer
// to SENTINEL get-master-addr-by-name and to ROLE), 1 a "+switch-master" message, 2 a Sentinel
// list of the command line. Beside what the sanitizers catch, it checks that every address it
// takes is one the address reader takes again unchanged (an address decides where the
// instances connect next), and that a switch written again from what was read reads the same.
#include <hiredis/hiredis.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "rooms/cluster/sentinel_reply.hpp"

namespace {

using namespace korvel;
using fuzz::check;

void check_address(const rooms::RedisAddress& a) {
    check(!a.host.empty() && a.port != 0, "an address has a host and a port");
    const auto again = rooms::read_address(a.host, std::to_string(a.port));
    check(again.has_value() && *again == a, "an address taken reads again the same");
    check(a.host.find_first_of(std::string_view(" \r\n\t\0", 5)) == std::string::npos, "no space or NUL in a host");
}

// hiredis 0.14's reader allocates an array's announced length at once (it has no bound on
// elements; 1.0 added one): "*100000000" alone takes seconds under the sanitizers, which
// measures hiredis rather than our reader. Arrays longer than any Sentinel reply are left out.
bool announces_long_array(std::string_view bytes) {
    for (std::size_t at = bytes.find('*'); at != std::string_view::npos; at = bytes.find('*', at + 1)) {
        std::size_t digits = 0;
        while (at + 1 + digits < bytes.size() && bytes[at + 1 + digits] >= '0' && bytes[at + 1 + digits] <= '9')
            ++digits;
        if (digits > 3) return true;
    }
    return false;
}

void replies(std::string_view bytes) {
    if (announces_long_array(bytes)) return;
    const std::unique_ptr<redisReader, void (*)(redisReader*)> reader(redisReaderCreate(), redisReaderFree);
    if (!reader || redisReaderFeed(reader.get(), bytes.data(), bytes.size()) != REDIS_OK) return;
    for (int i = 0; i < 8; ++i) {
        void* raw = nullptr;
        if (redisReaderGetReply(reader.get(), &raw) != REDIS_OK || raw == nullptr) return;
        const std::unique_ptr<redisReply, void (*)(void*)> r(static_cast<redisReply*>(raw), freeReplyObject);
        if (const auto a = rooms::read_master_address(r.get())) check_address(*a);
        static_cast<void>(rooms::says_master(r.get()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: replies(rest); break;
        case 1:
            if (const auto a = rooms::read_switch_master(rest, "korvel")) {
                check_address(*a);
                const std::string again = "korvel 10.0.0.1 6379 " + a->host + " " + std::to_string(a->port);
                const auto b = rooms::read_switch_master(again, "korvel");
                check(b.has_value() && *b == *a, "a switch written again reads the same");
            }
            break;
        default: {
            std::string error;
            for (const auto& a : rooms::parse_sentinel_list(rest, error)) check_address(a);
        }
    }
    return 0;
}
