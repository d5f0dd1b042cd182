/*
 * Builds a level's playing field from a TMX file: the tile size is multiplied by the zoom, walls
 * come from the "limites" layer, and each distinct tile picture is scaled once to one zoomed cell.
 * set_camera stores an offset that draw subtracts when placing cells, and draw visits only the
 * cells that meet the window. Any error while building throws out of the constructor.
 */
#include "game/map.hpp"

#include <algorithm>

#include "platform/draw.hpp"

namespace korvel {

Map::Map(const std::string& filename, const Surface& screen, int zoom_, int map_id)
    : zoom(zoom_), tmx_data(tmx::parse_file(filename)) {
    // For example, 16-pixel tiles at zoom 6 give 96-pixel cells. This must happen before
    // prepare_tiles, which scales pictures to this size.
    tile_width = tmx_data.tile_width * zoom;
    tile_height = tmx_data.tile_height * zoom;
    camera_x = 0;
    camera_y = 0;
    id = map_id;
    load_collisions();
    prepare_tiles(screen);
}

void Map::load_collisions() {
    const tmx::Layer& limites = tmx_data.layer("limites");
    if (limites.kind != tmx::Layer::Kind::Object) {
        throw tmx::TmxError(tmx_data.path + ": the layer \"limites\" is not an object layer");
    }
    for (const tmx::Object& obj : limites.objects) {
        // An object with a positive size is treated as a rectangle even if it also has points.
        if (obj.width > 0 && obj.height > 0) {
            // Each value cut on its own: the right edge is cut(x·zoom) + cut(w·zoom).
            collision_rects.push_back(Rect::from(obj.x * zoom, obj.y * zoom, obj.width * zoom, obj.height * zoom));
        } else if (!obj.points.empty()) {
            PointList points;
            points.reserve(obj.points.size());
            // Point coordinates are relative to the object, so they are added to its position
            // before zooming: an object at (10, 5) with point (2, 3) at zoom 6 gives (72, 48).
            for (const tmx::PointF& p : obj.points) points.emplace_back((obj.x + p.x) * zoom, (obj.y + p.y) * zoom);
            // Both vectors grow together, so polygon_rects_[i] bounds collision_polygons[i].
            polygon_rects_.push_back(polygon_to_rect(points));
            collision_polygons.push_back(std::move(points));
        }
        // A point, or an object with neither size nor points, blocks nothing.
    }
}

Rect Map::polygon_to_rect(const PointList& points) {
    if (points.empty()) return {};
    double min_x = points.front().first, max_x = min_x;
    double min_y = points.front().second, max_y = min_y;
    for (const auto& [px, py] : points) {
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    // For example, points (0,0), (30,10) and (12,40) give a rectangle at (0,0) that is 30 × 40.
    return Rect::from(min_x, min_y, max_x - min_x, max_y - min_y);
}

// Polygons are tested by their bounding rectangles only, so a rectangle can hit empty space inside
// a polygon's box.
bool Map::collides(const Rect& rect) const {
    for (const Rect& r : collision_rects) {
        if (rect.collides(r)) return true;
    }
    for (const Rect& r : polygon_rects_) {
        if (rect.collides(r)) return true;
    }
    return false;
}

void Map::set_camera(int x, int y) {
    camera_x = x;
    camera_y = y;
}

void Map::prepare_tiles(const Surface& screen) {
    const tmx::TileImages images(tmx_data);
    for (const tmx::Layer* layer : tmx_data.visible_layers()) {
        if (layer->kind != tmx::Layer::Kind::Tile) continue;
        TileLayer tiles{layer->width, layer->height, {}};
        // This check keeps the row × width + column lookup in draw inside gids.
        if (layer->width < 0 || layer->height < 0 ||
            layer->gids.size() != static_cast<std::size_t>(layer->width) * static_cast<std::size_t>(layer->height)) {
            throw tmx::TmxError(tmx_data.path + ": layer \"" + layer->name +
                                "\" has a data size that does not match it");
        }
        tiles.gids.reserve(layer->gids.size());
        for (std::uint32_t raw : layer->gids) {
            // Only the masked id is stored, so flipped tiles use the same picture as unflipped
            // ones.
            const std::uint32_t gid = raw & tmx::GID_MASK;
            tiles.gids.push_back(gid);
            // Id 0 marks an empty cell; a tile id already in scaled_ is not scaled again.
            if (gid == 0 || scaled_.count(gid) != 0) continue;
            const Surface* tile = images.tile(gid);
            if (tile == nullptr) throw tmx::TmxError(tmx_data.path + ": no picture for tile " + std::to_string(gid));
            Surface cell = scale_nearest(*tile, tile_width, tile_height);
            // A tile without any transparent pixel is copied as an opaque picture: the same
            // pixels as a blended copy, at the cost of a plain row copy.
            bool opaque = cell.has_alpha();
            for (int y = 0; opaque && y < tile->height(); ++y) {
                for (int x = 0; opaque && x < tile->width(); ++x) opaque = pixel_at(*tile, {x, y}).a == 255;
            }
            // The tile is converted to the window's pixel format so that blitting it is a plain
            // copy.
            if (opaque) cell = convert_opaque(cell, screen);
            scaled_.emplace(gid, std::move(cell));
        }
        layers_.push_back(std::move(tiles));
    }
}

void Map::draw(Surface& screen) const {
    // A cell size of zero would divide by zero in the cell lookup below.
    if (tile_width <= 0 || tile_height <= 0) return;
    const int w = screen.width();
    const int h = screen.height();
    // Only the cells that meet the window: the others would be clipped away entirely.
    // Cell index of a world coordinate, rounded down; 64-bit so no camera can overflow it.
    const auto cell = [](long long v, int size) {
        // Division truncates toward zero, so negative values are moved down one: -5 with size 96
        // gives -1, and -96 gives -1.
        const long long q = v / size;
        return (v % size != 0 && v < 0) ? q - 1 : q;
    };
    // Cells before the first column or row do not exist, so a negative camera starts at 0.
    const long long first_col = std::max(cell(camera_x, tile_width), 0LL);
    const long long first_row = std::max(cell(camera_y, tile_height), 0LL);
    for (const TileLayer& layer : layers_) {
        // The limits are computed per layer because layers may differ in size. For example, camera
        // 200, width 800 and 96-pixel cells give columns 2 to 10.
        const long long last_col =
            std::min(cell(static_cast<long long>(camera_x) + w - 1, tile_width), layer.width - 1LL);
        const long long last_row =
            std::min(cell(static_cast<long long>(camera_y) + h - 1, tile_height), layer.height - 1LL);
        for (long long row = first_row; row <= last_row; ++row) {
            const auto base = static_cast<std::size_t>(row) * static_cast<std::size_t>(layer.width);
            for (long long col = first_col; col <= last_col; ++col) {
                const std::uint32_t gid = layer.gids[base + static_cast<std::size_t>(col)];
                if (gid == 0) continue;
                // The cell meets the window, so its position fits in an int.
                const Point at{static_cast<int>(col * tile_width - camera_x),
                               static_cast<int>(row * tile_height - camera_y)};
                // at() finds every id here, because prepare_tiles cached every nonzero id.
                blit(scaled_.at(gid), screen, at);
            }
        }
    }
}

}  // namespace korvel
