/*
 * Upper-cases UTF-8 text with ICU's root locale, then keeps the result only if every code point is
 * a letter or a digit.
 */
#include "platform/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace korvel {

std::string upper_letters_and_digits(std::string_view utf8) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toUpper(icu::Locale::getRoot());
    if (u.isEmpty()) return {};
    // Steps by whole code points, so a surrogate pair is tested as one character.
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (!u_isalpha(c) && !u_isdigit(c)) return {};
        i = u.moveIndex32(i, 1);
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace korvel
