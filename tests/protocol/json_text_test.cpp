// The writer against python3's json.dumps, which is the text form our peers expect.
#include "protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "protocol/messages.hpp"

namespace {

using korvel::protocol::Json;
using korvel::protocol::to_text;
using namespace std::string_literals;

// Runs python3 once: each value goes over as compact JSON on its own line, comes back as
// json.dumps writes it.
std::vector<std::string> python_dumps(const std::vector<Json>& values) {
    const auto dir = std::filesystem::temp_directory_path();
    // Both names carry the PID, so test processes running side by side in the one temp directory
    // do not share files.
    const auto in = dir / ("korvel_json_in_" + std::to_string(::getpid()));
    const auto out = dir / ("korvel_json_out_" + std::to_string(::getpid()));
    {
        std::ofstream f(in, std::ios::binary);
        // dump() escapes control characters inside strings, so even a value holding a newline
        // stays on one line, and line i of the output answers values[i].
        for (const auto& v : values) f << v.dump() << '\n';
    }
    const std::string cmd = "python3 -c 'import json,sys\nfor l in sys.stdin: print(json.dumps(json.loads(l)))' < " +
                            in.string() + " > " + out.string();
    // EXPECT rather than ASSERT: a failed run still reads what it can and removes both files, and
    // the size check in the test then stops it.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::string> lines;
    std::ifstream f(out, std::ios::binary);
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return lines;
}

TEST(JsonText, MatchesPythonJsonDumps) {
    // The s suffix keeps the embedded NUL: built from a plain const char*, the string would end
    // there.
    const std::vector<std::string> strings = {
        "",
        "plain",
        "quote\" and back\\slash",
        "/slash/",
        "\n\r\t\b\f",
        "\x01\x1f\x7f"s,
        "nul\0inside"s,
        "é",
        "É1",
        "ß",
        "l’autre",
        "€",
        "\xEF\xBB\xBF",
        "\u2028\u2029",
        "\uFFFF",
        "\U0001F600",
        "\U0010FFFF",
        "\U00010000",
        "mixé\t😀\"x\"",
    };
    // Pairs such as 1e16 and 1e15, or 1e-5 and 0.0001, straddle where Python's float repr switches
    // between plain and exponent form; 9007199254740993.0 is not representable and rounds to 2^53.
    const std::vector<double> doubles = {1.5,
                                         1e100,
                                         1e16,
                                         1e15,
                                         123456789012345678.0,
                                         0.1,
                                         1e-5,
                                         0.0001,
                                         0.00012345,
                                         -0.0,
                                         0.0,
                                         5e-324,
                                         std::numeric_limits<double>::max(),
                                         -2.5e-10,
                                         100.0,
                                         1.0 / 3,
                                         1050.5,
                                         -1900.25,
                                         9007199254740993.0,
                                         1e22,
                                         1e21,
                                         12345.678e-20};
    std::vector<Json> values;
    for (const auto& s : strings) values.emplace_back(s);
    for (double d : doubles) values.emplace_back(d);
    // Integers stay integers in Python's output (0, not 0.0), and its unbounded ints write both
    // 64-bit extremes exactly.
    values.emplace_back(0);
    values.emplace_back(-1);
    values.emplace_back(std::numeric_limits<std::int64_t>::min());
    values.emplace_back(std::numeric_limits<std::uint64_t>::max());
    values.push_back(Json::parse(R"({"é": [1, {"b": null}, [], {}], "c": true, "d": false, "": "x"})"));
    values.push_back(Json::parse(R"([[[]], {"a": {"b": {}}}, -0.5])"));
    // Keys out of order: Python keeps the order dump() wrote, so this fixes how to_text orders
    // them against it.
    values.push_back(Json::parse(R"({"z": 1, "a": 2, "m": 3})"));

    const auto expected = python_dumps(values);
    // Stops before expected[i] could be read past its end when Python printed fewer lines.
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(to_text(values[i]), expected[i]) << "case " << i << ": " << values[i].dump();
    }
}

TEST(JsonText, SentMessagesByteForByte) {
    namespace p = korvel::protocol;
    // "type" comes before "payload", which is not alphabetical, so these pin the key order the
    // make_ functions build as well as the spacing.
    EXPECT_EQ(to_text(p::make_create()), R"({"type": "create"})");
    EXPECT_EQ(to_text(p::make_join("")), R"({"type": "join", "code": ""})");
    EXPECT_EQ(to_text(p::make_leave()), R"({"type": "leave"})");
    EXPECT_EQ(to_text(p::make_relay(1000, 1900)),
              R"({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900}})");
    EXPECT_EQ(to_text(p::make_relay(-3, 0)), R"({"type": "relay", "payload": {"kind": "pos", "x": -3, "y": 0}})");
    // É typed then 1, as the join screen sends it.
    EXPECT_EQ(to_text(p::make_join("\xC3\x89"
                                   "1")),
              R"({"type": "join", "code": "\u00c91"})");
}

// Each byte of an ill-formed sequence becomes its own U+FFFD, so a four-byte sequence past
// U+10FFFF gives four, and decoding resumes at the next byte, as with the stray continuation after
// é.
TEST(JsonText, InvalidUtf8BecomesReplacementCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xff", R"("\ufffd")"},
        {"a\xc3", R"("a\ufffd")"},                              // truncated sequence
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
        {"\xc3\xa9\x80z", R"("\u00e9\ufffdz")"},                // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(to_text(Json(c.in)), c.out) << c.out;
}

// Checked without Python, whose default writes NaN and Infinity, which are not JSON.
TEST(JsonText, NonFiniteNumbersAreNull) {
    EXPECT_EQ(to_text(Json(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(to_text(Json::array({std::numeric_limits<double>::infinity(), 1})), "[null, 1]");
}

}  // namespace
