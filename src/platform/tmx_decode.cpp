/*
 * Turns the text of a TMX layer's data into tile ids. base64_decode yields bytes, inflate_exact
 * inflates them (zlib and gzip through zlib, zstd through its streaming decoder) and demands
 * exactly the byte count the layer needs, and read_gids_le reads those bytes as little-endian
 * 32-bit ids. parse_csv reads the CSV form straight into ids. Each inflater writes into a buffer
 * one byte larger than needed, so a stream that fills that spare byte is caught as too long
 * without ever growing the buffer.
 */
#include "platform/tmx_decode.hpp"

#include <zlib.h>
#include <zstd.h>

#include <array>
#include <charconv>
#include <memory>
#include <stdexcept>

namespace korvel::tmx::detail {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every byte outside the 64-letter alphabet stays -1, so one lookup refuses it; '=' and white
// space are also -1 but are handled before the lookup.
constexpr std::array<std::int8_t, 256> make_base64_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto BASE64 = make_base64_table();

// The output buffer is expected + 1 bytes, so the inflated size can never go past that, however
// large the stream claims to be.
std::string inflate_zlib(std::string_view data, bool gzip, std::size_t expected) {
    z_stream zs{};
    // 16 + window bits asks for a gzip wrapper; plain window bits for a zlib one.
    if (inflateInit2(&zs, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start zlib");
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&zs};
    // avail_in is a 32-bit uInt, so larger input could not be handed to zlib in one piece by the
    // cast below.
    if (data.size() > 0xffffffffu) throw std::runtime_error("compressed data too large");
    std::string out(expected + 1, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const char* kind = gzip ? "gzip" : "zlib";
    for (;;) {
        // A full output buffer is checked before Z_OK, so a stream that keeps producing stops at
        // expected + 1 bytes. Z_BUF_ERROR here means zlib cannot go on because the input ran out
        // before the stream's end.
        const int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) break;
        if (zs.avail_out == 0)
            throw std::runtime_error(std::string(kind) + " data inflates to more bytes than the layer holds");
        if (ret == Z_OK) continue;
        if (ret == Z_BUF_ERROR) throw std::runtime_error(std::string(kind) + " data is truncated");
        throw std::runtime_error(std::string("bad ") + kind + " data" +
                                 (zs.msg ? std::string(": ") + zs.msg : std::string()));
    }
    // total_out may be expected + 1 when the stream ends exactly as the buffer fills;
    // inflate_exact then refuses it by size.
    out.resize(zs.total_out);
    return out;
}

struct DctxFree {
    void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

std::string inflate_zstd(std::string_view data, std::size_t expected) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx) throw std::runtime_error("cannot start zstd");
    // Bounds the window a hostile frame can make us allocate (32 MB; our layers are smaller).
    ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 25);
    std::string out(expected + 1, '\0');
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    // The return value is 0 only once a frame is complete and flushed; starting at 1 forces at
    // least one call, even for empty input. The loop goes on while input remains, so data after a
    // finished frame is read as another frame.
    std::size_t hint = 1;
    while (in.pos < in.size || hint != 0) {
        const std::size_t in_before = in.pos, out_before = ob.pos;
        hint = ZSTD_decompressStream(dctx.get(), &ob, &in);
        if (ZSTD_isError(hint)) throw std::runtime_error(std::string("bad zstd data: ") + ZSTD_getErrorName(hint));
        if (ob.pos == ob.size) throw std::runtime_error("zstd data inflates to more bytes than the layer holds");
        // A call that moves neither buffer means the input ended inside a frame.
        if (in.pos == in_before && ob.pos == out_before) throw std::runtime_error("zstd data is truncated");
    }
    out.resize(ob.pos);
    return out;
}

}  // namespace

// Each character adds 6 bits to acc, and a byte is emitted whenever 8 or more are held. Older bits
// fall off the top of the 32-bit value; only the low ones are read. Example: "TWE=" gives 'M'
// after W, 'a' after E, and ends with 2 bits left over.
std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        // Once an '=' is seen, only more '=' or white space may follow.
        if (pad != 0) throw std::runtime_error("bad base64 data: characters after '=' padding");
        const int v = BASE64[static_cast<unsigned char>(c)];
        if (v < 0) throw std::runtime_error("bad base64 data: unexpected character");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xffu));
        }
    }
    // Leftover bits: 0 (complete), 2 (two padding chars) or 4 (one); 6 cannot be a byte.
    if (bits == 6 || pad > 2) throw std::runtime_error("bad base64 data: wrong length");
    return out;
}

// With no compression the bytes are copied as they are, so the size check below applies to them
// too.
std::string inflate_exact(std::string_view data, Compression how, std::size_t expected) {
    std::string out;
    switch (how) {
        case Compression::None: out = std::string(data); break;
        case Compression::Zlib: out = inflate_zlib(data, false, expected); break;
        case Compression::Gzip: out = inflate_zlib(data, true, expected); break;
        case Compression::Zstd: out = inflate_zstd(data, expected); break;
    }
    // A 10 × 10 layer needs 400 bytes; data yielding 396 or 401 fails here.
    if (out.size() != expected) {
        throw std::runtime_error("data holds " + std::to_string(out.size()) + " bytes, the layer needs " +
                                 std::to_string(expected));
    }
    return out;
}

// Trailing bytes past a multiple of 4 are ignored. Example: bytes 01 00 00 80 give 0x80000001,
// tile 1 with the horizontal flip bit set.
std::vector<std::uint32_t> read_gids_le(std::string_view data) {
    std::vector<std::uint32_t> gids(data.size() / 4);
    for (std::size_t i = 0; i < gids.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.data() + i * 4);
        gids[i] = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                  (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    return gids;
}

// Empty or all-white-space text gives no ids. After each comma a number must follow, so "1,,2" and
// "1," fail, while " 1 , 2,3 " gives {1, 2, 3}. Fewer ids than max_count pass through; the count
// is left to the caller.
std::vector<std::uint32_t> parse_csv(std::string_view text, std::size_t max_count) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_space(text[i])) ++i;
    };
    skip_space();
    if (i == text.size()) return out;
    for (;;) {
        skip_space();
        std::uint32_t v = 0;
        const char* first = text.data() + i;
        const char* last = text.data() + text.size();
        // from_chars takes no sign or leading space, so "-1" and "+1" fail, and values above
        // 4294967295 fail as out of range.
        const auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec != std::errc() || ptr == first) throw std::runtime_error("bad CSV data: expected a tile id");
        // Checked before the push, so the list never holds more than max_count ids.
        if (out.size() == max_count) throw std::runtime_error("CSV data holds more tile ids than the layer has cells");
        out.push_back(v);
        i = static_cast<std::size_t>(ptr - text.data());
        skip_space();
        if (i == text.size()) break;
        if (text[i] != ',') throw std::runtime_error("bad CSV data: expected ','");
        ++i;
    }
    return out;
}

}  // namespace korvel::tmx::detail
