// Feeds arbitrary bytes to the TMX reader. Any exception other than TmxError, any crash,
// overread, leak or hang is a finding.
//
// An input starting with 'T' is a TSX tileset (the rest of the input), written to a
// scratch file that a fixed map refers to; any other input is a map, read with our Maps
// folder as its base so it can reach our real tilesets.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/tmx.hpp"

namespace {

void exercise(const korvel::tmx::Map& map) {
    for (const korvel::tmx::Layer* l : map.visible_layers()) {
        for (const std::uint32_t gid : l->gids) {
            if ((gid & korvel::tmx::GID_MASK) != 0) (void)map.tile_source(gid);
        }
    }
    try {
        (void)map.layer("limites");
    } catch (const korvel::tmx::TmxError&) {}
}

const std::string& scratch_dir() {
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("korvel_tmx_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    // Registered after `dir` exists, so it runs before `dir` is destroyed.
    static const bool cleanup = std::atexit([] {
                                    std::error_code ec;
                                    std::filesystem::remove_all(dir, ec);
                                }) == 0;
    (void)cleanup;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        if (!input.empty() && input.front() == 'T') {
            const std::string tsx = scratch_dir() + "/t.tsx";
            std::ofstream(tsx, std::ios::binary | std::ios::trunc) << input.substr(1);
            static const std::string map_xml =
                R"(<map orientation="orthogonal" width="2" height="2" tilewidth="16" tileheight="16">)"
                R"(<tileset firstgid="1" source="t.tsx"/>)"
                R"(<layer name="l" width="2" height="2"><data encoding="csv">1,2,3,2147483652</data></layer></map>)";
            exercise(korvel::tmx::parse_string(map_xml, scratch_dir()));
        } else {
            exercise(korvel::tmx::parse_string(input, KORVEL_FUZZ_MAPS_DIR));
        }
    } catch (const korvel::tmx::TmxError&) {
        // The expected way to refuse bad input.
    }
    return 0;
}
