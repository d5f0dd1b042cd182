// A reader for TMX tile maps as the Tiled editor writes them.
//
// Orthogonal maps with embedded or external (TSX) tilesets, tileset images with margin
// and spacing, layer data in every encoding Tiled writes (XML, CSV, base64 raw, zlib,
// gzip, zstd), object layers and group layers. Every relative path is resolved against
// the folder of the file that holds it. Any fault in the input is a TmxError whose message
// names the file and what is wrong; the reader never crashes, overreads or hangs on bad input.
// Compressed data never inflates past the size its layer needs, and a map holds at most
// 2048 × 2048 cells per layer (16 × that over all layers), so a tiny hostile file cannot
// exhaust memory. Maps that are not orthogonal, infinite maps and object templates are
// refused with a TmxError rather than half read.
//
// Parsing (parse_file, parse_string) is pure data and touches no SDL; TileImages loads
// the tileset pictures and cuts them into ready-to-copy tiles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel::tmx {

struct TmxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A tile id's four high bits are Tiled's flip flags (the fourth is the hexagonal maps'
// 120° rotation); GID_MASK keeps the id.
inline constexpr std::uint32_t FLIP_HORIZONTAL = 0x80000000u;
inline constexpr std::uint32_t FLIP_VERTICAL = 0x40000000u;
inline constexpr std::uint32_t FLIP_DIAGONAL = 0x20000000u;
inline constexpr std::uint32_t GID_MASK = 0x0fffffffu;

struct PointF {
    double x = 0;
    double y = 0;
};

struct Object {
    enum class Kind { Rectangle, Ellipse, Point, Polygon, Polyline, Text, Tile };
    Kind kind = Kind::Rectangle;
    int id = 0;
    std::string name;
    std::string type;              // "type" (Tiled 1.8) or "class" (later versions)
    double x = 0, y = 0;           // map pixels, as stored
    double width = 0, height = 0;  // 0 where the file gives none
    std::vector<PointF> points;    // polygons and polylines, relative to (x, y)
    std::uint32_t gid = 0;         // tile objects (flip bits masked off)
    bool visible = true;
};

// One tile's picture source: an image file and the rectangle of the tile within it.
struct TileSource {
    std::string image_path;    // resolved, absolute or relative to the working folder at load
    Rect src;                  // a width of 0 stands for the whole picture (collection tiles)
    int transparent_rgb = -1;  // 0xRRGGBB drawn as transparent (the image's "trans"), -1 none
};

struct Tileset {
    std::uint32_t first_gid = 1;
    std::string name;
    std::string source_file;  // the TSX file, empty when embedded
    int tile_width = 0, tile_height = 0;
    int spacing = 0, margin = 0;
    int tile_count = 0, columns = 0;
    std::string image_path;  // resolved; empty for a collection of images
    int image_width = 0, image_height = 0;
    int transparent_rgb = -1;                // the image's "trans" colour as 0xRRGGBB, -1 when none
    std::map<int, std::string> tile_images;  // collection tilesets: local id -> resolved path
};

struct Layer {
    enum class Kind { Tile, Object, Image, Group };
    Kind kind = Kind::Tile;
    int id = 0;
    std::string name;
    bool visible = true;
    int width = 0, height = 0;        // tile layers, in cells
    std::vector<std::uint32_t> gids;  // tile layers: width × height, row by row, flip bits kept
    std::vector<Object> objects;      // object layers, in file order
    std::vector<Layer> layers;        // group layers' children, in file order
};

struct Map {
    std::string path;                     // the file read ("<string>" for parse_string)
    std::string orientation;              // "orthogonal"
    int width = 0, height = 0;            // in cells
    int tile_width = 0, tile_height = 0;  // map pixels
    std::vector<Tileset> tilesets;        // by ascending first_gid
    std::vector<Layer> layers;            // top-level layers, in file order

    // The layer named `name` (searched depth-first through groups); throws TmxError if none.
    const Layer& layer(std::string_view name) const;
    // Visible layers in file order, recursing into visible groups (groups themselves omitted).
    std::vector<const Layer*> visible_layers() const;
    // Where the picture of a tile id (flip bits ignored) comes from; throws TmxError for an
    // id outside every tileset.
    TileSource tile_source(std::uint32_t gid) const;
};

Map parse_file(const std::string& path);
// `base_dir` is the folder that relative references are resolved against.
Map parse_string(std::string_view xml, const std::string& base_dir);

// The tiles of a map as images ready to copy, each picture file decoded once.
class TileImages {
public:
    explicit TileImages(const Map& map);  // throws TmxError naming a missing or unreadable image
    // The tile for a non-zero gid (flip bits ignored); never null for gids of the map.
    const Surface* tile(std::uint32_t gid) const;

private:
    std::map<std::uint32_t, Surface> tiles_;
};

}  // namespace korvel::tmx
