// Small real files for the level-play tests: temporary folders, PNG pictures, TMX maps,
// and the reference drawing of the map and the fog done the plain, slow way.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "game/brouillard.hpp"
#include "game/map.hpp"
#include "platform/draw.hpp"
#include "platform/tmx.hpp"
#include "support/temp_dir.hpp"

namespace korvel::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An RGBA PNG whose pixel (x, y) is colour(x, y).
inline void write_png(const fs::path& path, int w, int h, const std::function<Color(int, int)>& colour) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const Color c = colour(x, y);
            raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        out += be32(static_cast<std::uint32_t>(data.size())) + type + data;
        const std::string both = type + data;
        out += be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(both.data()), static_cast<uInt>(both.size()))));
    };
    chunk("IHDR",
          be32(static_cast<std::uint32_t>(w)) + be32(static_cast<std::uint32_t>(h)) + std::string("\x08\x06\0\0\0", 5));
    chunk("IDAT", std::string(packed.begin(), packed.end()));
    chunk("IEND", "");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << out;
}

// A TMX map of w × h cells of tw × th map pixels; `body` holds its tilesets and layers.
inline std::string tmx_map(int w, int h, int tw, int th, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" orientation=\"orthogonal\" "
           "renderorder=\"right-down\" width=\"" +
           std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" tilewidth=\"" + std::to_string(tw) +
           "\" tileheight=\"" + std::to_string(th) + "\" infinite=\"0\" nextlayerid=\"9\" nextobjectid=\"99\">\n" +
           body + "</map>\n";
}

inline std::string csv_layer(int id, const std::string& name, int w, int h, const std::vector<int>& gids,
                             bool visible = true) {
    std::string csv;
    for (std::size_t i = 0; i < gids.size(); ++i) {
        if (i != 0) csv += ',';
        csv += std::to_string(gids[i]);
    }
    return " <layer id=\"" + std::to_string(id) + "\" name=\"" + name + "\" width=\"" + std::to_string(w) +
           "\" height=\"" + std::to_string(h) + "\"" + (visible ? "" : " visible=\"0\"") +
           ">\n  <data encoding=\"csv\">" + csv + "</data>\n </layer>\n";
}

inline std::string limites(const std::string& objects) {
    return " <objectgroup id=\"8\" name=\"limites\">\n" + objects + " </objectgroup>\n";
}

inline bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Counts the pixels whose colour differs (alpha ignored: the window has none) and reports the first.
inline int count_differences(const Surface& a, const Surface& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    int diffs = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const Color ca = pixel_at(a, {x, y}), cb = pixel_at(b, {x, y});
            if (!same_rgb(ca, cb) && diffs++ == 0) {
                ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << int(ca.r) << "," << int(ca.g)
                              << "," << int(ca.b) << " vs " << int(cb.r) << "," << int(cb.g) << "," << int(cb.b);
            }
        }
    }
    return diffs;
}

// The map drawn the plain way: every cell of every visible tile layer scaled afresh and
// copied, on screen or not.
inline void naive_map_draw(const Map& map, Surface& screen) {
    const tmx::TileImages images(map.tmx_data);
    for (const tmx::Layer* layer : map.tmx_data.visible_layers()) {
        if (layer->kind != tmx::Layer::Kind::Tile) continue;
        for (int r = 0; r < layer->height; ++r) {
            for (int c = 0; c < layer->width; ++c) {
                const std::uint32_t gid = layer->gids[static_cast<std::size_t>(r * layer->width + c)] & tmx::GID_MASK;
                if (gid == 0) continue;
                const Surface scaled = scale_nearest(*images.tile(gid), map.tile_width, map.tile_height);
                blit(scaled, screen, {c * map.tile_width - map.camera_x, r * map.tile_height - map.camera_y});
            }
        }
    }
}

// The fog drawn the plain way: the whole square layer, filled, 40 discs and the hole, copied.
inline void naive_fog_draw(const Brouillard& fog, Surface& screen) {
    Surface layer = Surface::create(fog.size, fog.size, true);
    fill(layer, Color{0, 0, 0, static_cast<std::uint8_t>(fog.alpha)});
    const Point centre{fog.size / 2, fog.size / 2};
    for (int i = 0; i < Brouillard::gradient_steps; ++i) {
        const int a = to_int(fog.alpha * ((40 - i) / 40.0));
        fill_disc(layer, centre, to_int(fog.rayon + 5 * i), Color{0, 0, 0, static_cast<std::uint8_t>(a)});
    }
    fill_disc(layer, centre, to_int(fog.rayon), Color{0, 0, 0, 0});
    const auto mod4 = [](double v) { return v - 4 * std::floor(v / 4); };
    const int w = screen.width(), h = screen.height();
    blit(
        layer, screen,
        {to_int(w / 2 - fog.size / 2 + mod4(fog.offset_x) - 2), to_int(h / 2 - fog.size / 2 + mod4(fog.offset_y) - 2)});
}

}  // namespace korvel::test
