// The one UTF-8 decoder, fed arbitrary bytes, held to ICU's (U8_NEXT): the same code points
// and lengths where the text is well-formed, a refusal wherever ICU finds an ill-formed
// sequence. Beside that it checks the walks built on it (a step never cuts a character,
// without_last drops exactly one) and the JSON writer's text escapes: what it writes is JSON
// text that reads back to the bytes given, with one U+FFFD for each ill-formed byte.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/json_text.hpp"
#include "protocol/utf8.hpp"

namespace {

using namespace korvel;
using fuzz::check;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const auto length = static_cast<std::int32_t>(size);

    // Walk as ICU does, and build what the writer's text must read back to.
    std::string expected;
    std::size_t characters = 0;
    bool well_formed = true;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        const utf8::CodePoint ours = utf8::decode(s, static_cast<std::size_t>(start));
        const auto taken = static_cast<std::size_t>(i - start);
        if (c >= 0) {
            check(ours.length == taken && ours.value == static_cast<char32_t>(c), "decodes as ICU does");
            check(utf8::step(s, static_cast<std::size_t>(start)) == taken, "a step takes one character");
            expected.append(s.substr(static_cast<std::size_t>(start), taken));
            ++characters;
        } else {
            // ICU takes the longest ill-formed piece at once; each of its bytes starts nothing.
            for (std::size_t k = 0; k < taken; ++k) {
                check(utf8::decode(s, static_cast<std::size_t>(start) + k).length == 0, "refuses what ICU refuses");
                expected.append(REPLACEMENT);
                ++characters;
            }
            well_formed = false;
        }
    }
    check(utf8::valid(s) == well_formed, "valid when ICU finds nothing ill-formed");
    check(utf8::count(s) == characters, "counts each character, and each ill-formed byte, once");
    if (!s.empty()) {
        const std::size_t cut = utf8::without_last(s);
        check(cut < s.size() && utf8::step(s, cut) == s.size() - cut, "without_last drops one character");
        check(utf8::count(s.substr(0, cut)) == characters - 1, "and leaves the others");
    }

    std::string json;
    protocol::append_string(json, s);
    const auto back = fuzz::parse_json(json);
    check(back && back->value.is_string() && back->value.get_ref<const std::string&>() == expected,
          "the writer's text reads back to the bytes given");
    for (const char c : json)
        check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F, "ASCII only");
    return 0;
}
