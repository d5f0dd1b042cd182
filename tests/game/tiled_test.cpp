// Our Map draws our two maps as the Tiled editor's own renderer does.
//
// tmxrasterizer (Debian's package "tiled") renders each map at scale 6 without smoothing
// and without the "limites" layer; our Map draws the same map at zoom 6 with the camera at
// (0, 0). Both are laid over the same grey. Tiles are scaled by the same whole factor by
// nearest neighbour on both sides, so opaque pixels must be equal; the one difference
// allowed is the rounding of blending where a tile pixel is partly transparent (Qt blends
// premultiplied colours, SDL straight ones): at most 2 per colour channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/game.hpp"
#include "game/map.hpp"
#include "platform/draw.hpp"
#include "platform/media.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class TiledRendering : public ::testing::TestWithParam<const char*> {};

TEST_P(TiledRendering, SameAsTmxrasterizer) {
    const std::string map_path = resource_path({"Maps", GetParam()});
    const fs::path out = fs::path(KORVEL_TEST_BINARY_DIR) / (std::string("tiled-") + GetParam() + ".png");
    fs::remove(out);
    const std::string command = "QT_QPA_PLATFORM=offscreen tmxrasterizer --scale 6 --no-smoothing --hide-layer limites '" +
                                map_path + "' '" + out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const Surface tiled = load_image(out.string());
    Surface ours = Surface::create(tiled.width(), tiled.height(), false);
    Map map(map_path, ours, Game::kZoom);
    ASSERT_EQ(tiled.width(), map.tmx_data.width * map.tile_width);
    ASSERT_EQ(tiled.height(), map.tmx_data.height * map.tile_height);
    Surface theirs = Surface::create(tiled.width(), tiled.height(), false);
    fill(theirs, Color{90, 90, 90});
    blit(tiled, theirs, {0, 0});
    fill(ours, Color{90, 90, 90});
    map.draw();

    long long differing = 0, beyond_rounding = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const Color a = pixel_at(ours, {x, y}), b = pixel_at(theirs, {x, y});
            const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            if (d > 0) ++differing;
            if (d > 2 && beyond_rounding++ < 5) {
                ADD_FAILURE() << GetParam() << " differs at (" << x << ", " << y << ") by " << d;
            }
        }
    }
    EXPECT_EQ(beyond_rounding, 0);
    RecordProperty("pixels_differing_by_rounding", std::to_string(differing));
}

INSTANTIATE_TEST_SUITE_P(OurMaps, TiledRendering, ::testing::Values("map1.tmx", "map2.tmx"));

}  // namespace
}  // namespace korvel
