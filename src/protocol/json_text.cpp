#include "protocol/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "protocol/utf8.hpp"

namespace korvel::protocol {
namespace {

// Lower-case hexadecimal digits, indexed by a 4-bit nibble.
constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

// A code point above U+FFFF becomes a surrogate pair. For example, U+1F600 gives v = 0xF600, so
// the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        const std::uint32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
        append_u_escape(out, cp);
    }
}

void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            // items() follows ordered_json's insertion order, so keys are written in the order
            // they were set or parsed.
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                append_string(out, key);
                out += ": ";
                append_value(out, item);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                append_value(out, item);
            }
            out += ']';
            break;
        }
        case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: append_double(out, value.get<double>()); break;
        case Json::value_t::null:
        case Json::value_t::binary:  // never produced by the reader; no JSON form
        case Json::value_t::discarded: out += "null"; break;
    }
}

}  // namespace

void append_char(std::string& out, char32_t cp) {
    switch (cp) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default: break;
    }
    if (cp < 0x20 || cp >= 0x7F) {
        append_code_point(out, cp);
    } else {
        out += static_cast<char>(cp);
    }
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const utf8::CodePoint cp = utf8::decode(s, i);
        if (cp.length == 0) {
            append_u_escape(out, 0xFFFD);
            ++i;
        } else {
            append_char(out, cp.value);
            i += cp.length;
        }
    }
    out += '"';
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits, then laid out as python's float repr: fixed notation when the
    // decimal exponent lies in [-4, 16), else d.ddde+XX with at least two exponent digits.
    std::array<char, 64> buf{};
    // With the scientific format and no precision, to_chars gives the shortest digits that read
    // back to the same double, in d.ddde±XX form; for example, 1234.5 gives "1.2345e+03".
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    const bool negative = !sci.empty() && sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t epos = sci.find('e');
    std::string digits;
    // The mantissa's digits without the point: "12345" for 1234.5, with exp10 = 3 and decpt = 4.
    for (char ch : sci.substr(0, epos)) {
        if (ch != '.') digits += ch;
    }
    const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    const int decpt = exp10 + 1;  // value = 0.digits * 10^decpt
    if (negative) out += '-';
    const int ndigits = static_cast<int>(digits.size());
    // For 1e-05, digits is "1", exp10 is -5 and decpt is -4, which gives "1e-05". For 1e16, decpt
    // is 17, which gives "1e+16".
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp10 < 0 ? '-' : '+';
        const int mag = std::abs(exp10);
        if (mag < 10) out += '0';
        out += std::to_string(mag);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        // For 1234.5, decpt is 4, so the point goes after "1234", followed by "5".
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
}

std::string to_text(const Json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace korvel::protocol
