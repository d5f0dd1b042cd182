// The one UTF-8 decoder: well-formed sequences of every length, and the ill-formed ones
// that a careless decoder lets through (overlong forms, surrogates, past U+10FFFF, cut).
#include "protocol/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::utf8 {
namespace {

TEST(Utf8, DecodesEachLengthAndRefusesIllFormedSequences) {
    struct Row {
        std::string text;
        char32_t value;
        std::size_t length;  // 0: ill-formed
    };
    const Row rows[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'\u00E9', 2},      // é
        {"\xE2\x80\x99", U'\u2019', 3},  // ’
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC0\xAF", 0, 0},          // overlong "/"
        {"\xE0\x80\xAF", 0, 0},      // overlong, three bytes
        {"\xF0\x80\x80\xAF", 0, 0},  // overlong, four bytes
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},      // a lone continuation byte
        {"\xE2\x80", 0, 0},  // cut short
        {"\xC3(", 0, 0},     // continuation missing
    };
    for (const Row& r : rows) {
        const CodePoint cp = decode(r.text, 0);
        EXPECT_EQ(cp.length, r.length) << r.text;
        if (r.length != 0) {
            EXPECT_EQ(cp.value, r.value) << r.text;
        }
        EXPECT_EQ(valid(r.text), r.length == r.text.size()) << r.text;
        EXPECT_EQ(step(r.text, 0), r.length == 0 ? 1u : r.length) << r.text;
    }
}

TEST(Utf8, WalksTextByCharacters) {
    const std::string text =
        "é’a\xFF"
        "b";  // an ill-formed byte counts as one character
    EXPECT_EQ(count(text), 5u);
    EXPECT_EQ(count(""), 0u);
    EXPECT_EQ(without_last(text), text.size() - 1);
    EXPECT_EQ(without_last("a’"), 1u);
    EXPECT_EQ(without_last("’"), 0u);
    EXPECT_EQ(without_last(""), 0u);
}

}  // namespace
}  // namespace korvel::utf8
