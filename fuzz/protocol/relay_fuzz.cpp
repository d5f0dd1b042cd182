// The relay's one-pass reader against the tree reader on arbitrary bytes: a client's whole
// message, a value alone, and a payload handed over by another instance. Any difference in
// the decision or in the bytes written aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/relay_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string wrong = korvel::test::relay_disagreement(text);
    if (!wrong.empty()) {
        std::fprintf(stderr, "relay reader: %s\n", wrong.c_str());
        std::abort();
    }
    return 0;
}
