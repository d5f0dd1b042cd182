// Case mapping of typed text, with Unicode's full rules (ICU): "ß" becomes "SS", "é" "É".
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// `utf8` in upper case when every character of it is a letter or a digit once upper-cased;
// otherwise, and for an empty text, an empty string.
std::string upper_letters_and_digits(std::string_view utf8);

}  // namespace korvel
