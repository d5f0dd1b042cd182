// UTF-8, read one code point at a time: the one decoder that the JSON writer, the dialogue
// box, the network client and the multiplayer screens share.
//
// Well-formed means what Unicode calls well-formed: no overlong forms, no surrogates, nothing
// past U+10FFFF, no truncated sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvel::utf8 {

struct CodePoint {
    char32_t value = 0;
    // Bytes taken. 0 when the byte at the position starts no well-formed sequence.
    std::size_t length = 0;
};

// The code point starting at byte i (i < s.size()).
CodePoint decode(std::string_view s, std::size_t i) noexcept;

// How far one character reaches from byte i: the length of the well-formed sequence there,
// or 1 for a byte that starts none, so that a walk always moves on and never cuts a
// well-formed character.
std::size_t step(std::string_view s, std::size_t i) noexcept;

bool valid(std::string_view s) noexcept;

// Code points in a well-formed text (each ill-formed byte counts as one).
std::size_t count(std::string_view s) noexcept;

// The length of s without its last character (0 for an empty text).
std::size_t without_last(std::string_view s) noexcept;

}  // namespace korvel::utf8
