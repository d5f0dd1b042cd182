// Our Map draws our two maps as the Tiled editor's own renderer does.
//
// tmxrasterizer (Debian's package "tiled") renders each map at scale 6 without smoothing
// and without the "limites" layer; our Map draws the same map at zoom 6 with the camera at
// (0, 0). Both are laid over the same grey. Tiles are scaled by the same whole factor by
// nearest neighbour on both sides, so pixels must agree, with two differences that come
// from scaling alone:
// - a tile whose tileset's tile size is not the map's: we scale it into exactly one cell,
//   Tiled draws it at its own size anchored at the cell's bottom-left corner. The cells
//   holding such tiles, and the area Tiled covers with them, are left out;
// - the rounding of blending where a scaled pixel is partly transparent: Qt blends
//   premultiplied colours divided by 255, SDL straight ones shifted by 8 bits, each
//   rounding its own way; together at most 4 per colour channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "game/map.hpp"
#include "platform/draw.hpp"
#include "platform/media.hpp"
#include "platform/paths.hpp"
#include "platform/tmx.hpp"
#include "support/tree.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class TiledRendering : public ::testing::TestWithParam<const char*> {};

TEST_P(TiledRendering, SameAsTmxrasterizer) {
    const std::string map_path = Resources::of_this_run().path({"Maps", GetParam()});
    const fs::path out = fs::path(KORVEL_TEST_BINARY_DIR) / (std::string("tiled-") + GetParam() + ".png");
    fs::remove(out);
    const std::string command =
        "QT_QPA_PLATFORM=offscreen tmxrasterizer --scale 6 --no-smoothing --hide-layer limites '" + map_path + "' '" +
        out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const Surface tiled = load_image(out.string());
    Surface ours = Surface::create(tiled.width(), tiled.height(), false);
    Map map(map_path, ours, Game::ZOOM);
    ASSERT_EQ(tiled.width(), map.tmx_data.width * map.tile_width);
    ASSERT_EQ(tiled.height(), map.tmx_data.height * map.tile_height);
    Surface theirs = Surface::create(tiled.width(), tiled.height(), false);
    fill(theirs, Color{90, 90, 90});
    blit(tiled, theirs, {0, 0});
    fill(ours, Color{90, 90, 90});
    map.draw(ours);

    // The areas of tiles of another size than the map's, on either side.
    std::vector<Rect> other_size;
    for (const tmx::Layer* layer : map.tmx_data.visible_layers()) {
        if (layer->kind != tmx::Layer::Kind::Tile) continue;
        for (int r = 0; r < layer->height; ++r) {
            for (int c = 0; c < layer->width; ++c) {
                const std::uint32_t gid = layer->gids[static_cast<std::size_t>(r * layer->width + c)] & tmx::GID_MASK;
                if (gid == 0) continue;
                const tmx::Tileset* ts = nullptr;
                for (const tmx::Tileset& t : map.tmx_data.tilesets) {
                    if (t.first_gid <= gid) ts = &t;
                }
                if (ts == nullptr ||
                    (ts->tile_width == map.tmx_data.tile_width && ts->tile_height == map.tmx_data.tile_height))
                    continue;
                const Rect cell{c * map.tile_width, r * map.tile_height, map.tile_width, map.tile_height};
                const int tw = ts->tile_width * Game::ZOOM, th = ts->tile_height * Game::ZOOM;
                other_size.push_back(cell);
                other_size.push_back({cell.left, cell.bottom() - th, tw, th});
            }
        }
    }
    std::vector<bool> skip(static_cast<std::size_t>(ours.width()) * static_cast<std::size_t>(ours.height()));
    for (const Rect& r : other_size) {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom(), ours.height()); ++y) {
            for (int x = std::max(r.left, 0); x < std::min(r.right(), ours.width()); ++x) {
                skip[static_cast<std::size_t>(y) * static_cast<std::size_t>(ours.width()) +
                     static_cast<std::size_t>(x)] = true;
            }
        }
    }

    long long differing = 0, beyond_rounding = 0;
    int largest = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            if (skip[static_cast<std::size_t>(y) * static_cast<std::size_t>(ours.width()) +
                     static_cast<std::size_t>(x)])
                continue;
            const Color a = pixel_at(ours, {x, y}), b = pixel_at(theirs, {x, y});
            const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            if (d > 0) ++differing;
            largest = std::max(largest, d);
            if (d > 4 && beyond_rounding++ < 5) {
                ADD_FAILURE() << GetParam() << " differs at (" << x << ", " << y << ") by " << d;
            }
        }
    }
    EXPECT_EQ(beyond_rounding, 0);
    std::printf("%s: %zu cells of another tile size left out, %lld pixels differ by rounding (at most %d)\n",
                GetParam(), other_size.size() / 2, differing, largest);
}

INSTANTIATE_TEST_SUITE_P(OurMaps, TiledRendering, ::testing::Values("map1.tmx", "map2.tmx"));

}  // namespace
}  // namespace korvel
