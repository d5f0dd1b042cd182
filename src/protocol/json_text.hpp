// The exact text form of the room messages, shared by the game and the room server.
//
// Both ends write JSON the way python's json.dumps does with its defaults: keys in insertion
// order, ", " and ": " as separators, no other white space, ASCII-only output. Text escapes
// \" \\ \n \r \t \b \f in short form and every other control character or non-ASCII code point
// as \uXXXX with lower-case hexadecimal digits, code points beyond U+FFFF as a surrogate pair.
// Integers are plain decimal; fractional numbers are written as python's repr() writes a float
// (shortest text that reads back to the same double: 1.5, 1e+100, 1e-05, 1.0).
//
// Two values python would write differently, because its output there is not JSON at all:
//  - NaN and the infinities are written as null (we never build them; nlohmann does the same);
//  - text that is not valid UTF-8 never reaches the writer from the wire (the reader rejects
//    it), but a bad byte from elsewhere is written as \ufffd, one per offending byte, instead of
//    throwing, so that writing a message can never fail.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace korvel::protocol {

using Json = nlohmann::ordered_json;

std::string to_text(const Json& value);

// The pieces of to_text, for the writer's tests and for the relay's one-pass rewriter
// (json_canon.hpp), which must write exactly what to_text writes.
void append_string(std::string& out, std::string_view utf8);
void append_double(std::string& out, double value);
// One code point of a text, between its quotes: escaped or plain as above.
void append_char(std::string& out, char32_t cp);

}  // namespace korvel::protocol
