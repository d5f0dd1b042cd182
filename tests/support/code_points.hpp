// How many characters a UTF-8 text holds (every byte that does not continue a sequence).
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel::test {

inline std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    return n;
}

}  // namespace korvel::test
