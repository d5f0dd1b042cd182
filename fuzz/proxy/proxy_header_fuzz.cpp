// The PROXY protocol header reader fed arbitrary bytes, as if from a proxy we trust. Beside
// what the sanitizers catch, it checks what the reader on the socket relies on: a header
// never claims more bytes than arrived or than the bound; it reads the same without the
// bytes after it; every beginning of it asks for more (a header cut into TCP segments is
// still read), and a refusal stays a refusal whatever follows; written back as version 2 it
// reads back to the same addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "rooms/core/proxy_header.hpp"

namespace {

using namespace korvel::rooms;
using Status = ProxyParse::Status;

void check(bool ok) {
    if (!ok) std::abort();
}

ProxyParse parse(std::span<const unsigned char> bytes) { return parse_proxy_header(bytes); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> in(data, size);
    const ProxyParse r = parse(in);
    if (r.status == Status::bad) {
        std::vector<unsigned char> longer(in.begin(), in.end());
        longer.push_back('\n');
        check(parse(longer).status == Status::bad);
        return 0;
    }
    if (r.status == Status::need_more) {
        check(size < MAX_PROXY_HEADER);
        return 0;
    }
    check(r.length > 0 && r.length <= size && r.length <= MAX_PROXY_HEADER);
    const ProxyParse alone = parse(in.first(r.length));
    check(alone.status == Status::done && alone.length == r.length && alone.header == r.header);
    for (std::size_t n = 0; n < r.length; ++n) check(parse(in.first(n)).status == Status::need_more);
    const std::string again = write_proxy_header_v2(r.header);
    const ProxyParse back = parse({reinterpret_cast<const unsigned char*>(again.data()), again.size()});
    check(back.status == Status::done && back.length == again.size() && back.header == r.header);
    return 0;
}
