// The playing field of one level: a Tiled map enlarged by a whole-number zoom, drawn under
// a camera, and asked whether a rectangle touches any of its walls.
//
// The walls come from the object layer named "limites": objects with a size block as
// their rectangle, polygons and polylines as the bounding rectangle of their points. The
// picture comes from the visible tile layers. Everything outside the TMX file is in world
// pixels (map pixels × zoom).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"
#include "platform/tmx.hpp"

namespace korvel {

class Map {
public:
    using PointList = std::vector<std::pair<double, double>>;

    // Throws (tmx::TmxError or std::runtime_error) if the file, a tileset, an image or the
    // "limites" object layer is missing or unreadable; no Map results then. Opaque tiles are
    // kept in the pixel format of `screen`, the window, so that drawing them is a plain copy.
    Map(const std::string& filename, const Surface& screen, int zoom = 10, int map_id = 1);
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    void load_collisions();
    static Rect polygon_to_rect(const PointList& points);
    bool collides(const Rect& rect) const;
    void set_camera(int x, int y);
    // Paints the visible tile layers onto `screen` under the camera.
    void draw(Surface& screen) const;

    int zoom;
    tmx::Map tmx_data;
    int tile_width = 0;
    int tile_height = 0;
    int camera_x = 0;
    int camera_y = 0;
    int id = 1;
    std::vector<Rect> collision_rects;
    std::vector<PointList> collision_polygons;

private:
    struct TileLayer {
        int width = 0, height = 0;
        std::vector<std::uint32_t> gids;  // flip bits already masked off
    };

    void prepare_tiles(const Surface& screen);

    // Bounding rectangles of collision_polygons, computed once: the shapes never change.
    std::vector<Rect> polygon_rects_;
    std::vector<TileLayer> layers_;
    // Each distinct tile scaled once to exactly one zoomed cell.
    std::unordered_map<std::uint32_t, Surface> scaled_;
};

}  // namespace korvel
