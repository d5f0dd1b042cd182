// What the fuzz targets share: a check that fails the run (libFuzzer then saves the input), and
// the JSON reading of a text as nlohmann's own parser sees it, with how deep its arrays and
// objects nest, to hold our readers to.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "protocol/json_text.hpp"

namespace korvel::fuzz {

inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

struct ParsedJson {
    protocol::Json value;
    int nesting = 0;  // arrays and objects on the deepest path (0 for a number, text...)
};

// nlohmann's parser keeps its own stack rather than recursing, so it may be handed text of any
// depth; the callback sees each array and object open at the depth of its parent. It stops at
// a NUL byte as at the end of the text, where JSON has no raw NUL at all.
inline std::optional<ParsedJson> parse_json(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    int nesting = 0;
    const auto deepest = [&](int depth, protocol::Json::parse_event_t event, protocol::Json&) {
        if (event == protocol::Json::parse_event_t::object_start || event == protocol::Json::parse_event_t::array_start)
            nesting = std::max(nesting, depth + 1);
        return true;
    };
    protocol::Json value = protocol::Json::parse(text.begin(), text.end(), deepest, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return ParsedJson{std::move(value), nesting};
}

}  // namespace korvel::fuzz
