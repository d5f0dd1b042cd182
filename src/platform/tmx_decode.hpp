// The byte-level part of the TMX reader: base64, zlib/gzip/zstd inflation with a hard cap
// on the output, and CSV cell lists. Pure functions; each failure is a std::runtime_error
// with a short description that the reader prefixes with the file and the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::tmx::detail {

// Decodes base64, skipping ASCII white space; '=' padding optional at the end only.
std::string base64_decode(std::string_view text);

enum class Compression { None, Zlib, Gzip, Zstd };

// Inflates `data` and requires exactly `expected` bytes out. Never produces more than
// expected + 1 bytes, so a small stream that claims a huge output cannot exhaust memory.
std::string inflate_exact(std::string_view data, Compression how, std::size_t expected);

// Little-endian 32-bit tile ids, data.size() / 4 of them (size must be a multiple of 4).
std::vector<std::uint32_t> read_gids_le(std::string_view data);

// Comma-separated unsigned 32-bit numbers, white space allowed around each.
std::vector<std::uint32_t> parse_csv(std::string_view text, std::size_t max_count);

}  // namespace korvel::tmx::detail
