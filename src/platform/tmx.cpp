// The TMX reader: XML structure to our plain Map value. No SDL here so it can be fuzzed.
#include "platform/tmx.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/tmx_decode.hpp"

namespace korvel::tmx {
namespace {

namespace fs = std::filesystem;

// Limits that keep a hostile file from making us allocate without bound. A layer of 2048 ×
// 2048 cells is far beyond any map of ours; the whole map may hold 16 such layers' worth.
constexpr long long MAX_LAYER_CELLS = 1LL << 22;
constexpr long long MAX_MAP_CELLS = 1LL << 24;
constexpr int MAX_GROUP_DEPTH = 64;
// Caps tile width and height, spacing and margin at 16384 pixels, for both tilesets and the map.
constexpr int MAX_TILE_SIZE = 1 << 14;
// Any map or tileset file above 64 MiB is refused before it is read.
constexpr std::uintmax_t MAX_FILE_BYTES = 64u << 20;

// Where an error is: the file being read, plus everything that builds its message.
struct Context {
    std::string file;
    // Every message starts with the file being read, so an error inside an external tileset names
    // that tileset, not the map.
    [[noreturn]] void fail(const std::string& what) const { throw TmxError(file + ": " + what); }
};

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string read_file(const std::string& path, const Context& where) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) {
        // A missing file, or a missing folder along the path, reads as "no such file" whether or
        // not status reported an error; other errors keep their own message.
        const bool missing = !ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
        where.fail("cannot open " + in_quotes(path) + ": " + (missing ? std::string("no such file") : ec.message()));
    }
    // A folder or a device (/dev/zero) would read forever or fail oddly: only plain files.
    if (!fs::is_regular_file(st)) where.fail("cannot open " + in_quotes(path) + ": not a regular file");
    const std::uintmax_t size = fs::file_size(path, ec);
    // The size is checked before reading, so an oversized file is refused without being loaded.
    if (ec || size > MAX_FILE_BYTES) where.fail("cannot read " + in_quotes(path) + ": too large or unreadable");
    std::ifstream in(path, std::ios::binary);
    if (!in) where.fail("cannot open " + in_quotes(path) + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    // Only a read error fails here; an empty file gives an empty text, which then fails as
    // malformed XML.
    if (in.bad()) where.fail("cannot read " + in_quotes(path));
    return std::move(ss).str();
}

std::string resolve(const std::string& base_dir, const char* relative) {
    const fs::path rel(relative);
    // Absolute paths, and every path when no base folder is known, are only normalised. Other
    // paths are joined to base_dir, so "../img/a.png" under "maps" becomes "img/a.png".
    if (rel.is_absolute() || base_dir.empty()) return rel.lexically_normal().string();
    return (fs::path(base_dir) / rel).lexically_normal().string();
}

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

void load_xml(pugi::xml_document& doc, std::string_view text, const Context& where) {
    const pugi::xml_parse_result r =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    // The offset is the byte within the given text at which pugixml stopped.
    if (!r) where.fail(std::string("malformed XML: ") + r.description() + " at byte " + std::to_string(r.offset));
}

// Numbers read strictly (no locale, no trailing junk); a missing attribute gives `fallback`.
long long int_attr(const pugi::xml_node& n, const char* name, long long fallback, long long lo, long long hi,
                   const Context& where) {
    const pugi::xml_attribute a = n.attribute(name);
    // The fallback skips the range check. parse relies on this: a missing map width returns 0 even
    // though its range starts at 1, and parse then rejects it with its own message.
    if (!a) return fallback;
    const std::string_view s = a.value();
    long long v = 0;
    // from_chars refuses a leading '+' or whitespace, and the end-pointer test refuses trailing
    // text, so "12px" fails at 'p'.
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || v < lo || v > hi) {
        where.fail("<" + std::string(n.name()) + "> has a bad " + name + "=" + in_quotes(s));
    }
    return v;
}

int int_attr_i(const pugi::xml_node& n, const char* name, int fallback, int lo, int hi, const Context& where) {
    // The narrowing cannot lose anything: the value is already within int bounds lo..hi, and the
    // fallback is an int.
    return static_cast<int>(int_attr(n, name, fallback, lo, hi, where));
}

double parse_double(std::string_view s, bool& ok) {
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A partial parse fails, and so does a non-finite value such as "inf" or "nan", which
    // from_chars would otherwise accept.
    ok = ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(v);
    return v;
}

double double_attr(const pugi::xml_node& n, const char* name, const Context& where) {
    const pugi::xml_attribute a = n.attribute(name);
    // A missing coordinate or size reads as 0.
    if (!a) return 0;
    bool ok = false;
    const double v = parse_double(a.value(), ok);
    if (!ok) where.fail("<" + std::string(n.name()) + "> has a bad " + name + "=" + in_quotes(a.value()));
    return v;
}

// Only the literal "0" hides an element; an absent attribute or any other value counts as visible.
bool visible_attr(const pugi::xml_node& n) { return std::string_view(n.attribute("visible").as_string("1")) != "0"; }

// Returns -1 without a trans attribute, otherwise the colour as 0xRRGGBB. Exactly six hex digits
// are needed, with an optional '#', so "#ff00ff" gives 0xFF00FF.
int trans_attr(const pugi::xml_node& image, const Context& where) {
    std::string_view s = image.attribute("trans").as_string();
    if (s.empty()) return -1;
    if (s.front() == '#') s.remove_prefix(1);
    unsigned v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (s.size() != 6 || ec != std::errc() || ptr != s.data() + s.size()) where.fail("bad image trans=" + in_quotes(s));
    return static_cast<int>(v);
}

// Fills the tileset's own attributes from a <tileset> element (embedded or a TSX root);
// image paths are resolved against `base_dir`, the folder of the file holding the element.
void read_tileset_body(const pugi::xml_node& ts, const std::string& base_dir, const Context& where, Tileset& out) {
    out.name = ts.attribute("name").as_string();
    out.tile_width = int_attr_i(ts, "tilewidth", 0, 0, MAX_TILE_SIZE, where);
    out.tile_height = int_attr_i(ts, "tileheight", 0, 0, MAX_TILE_SIZE, where);
    out.spacing = int_attr_i(ts, "spacing", 0, 0, MAX_TILE_SIZE, where);
    out.margin = int_attr_i(ts, "margin", 0, 0, MAX_TILE_SIZE, where);
    out.tile_count = int_attr_i(ts, "tilecount", 0, 0, 1 << 24, where);
    out.columns = int_attr_i(ts, "columns", 0, 0, 1 << 24, where);
    const std::string label = "tileset " + in_quotes(out.name);
    if (const pugi::xml_node image = ts.child("image")) {
        const char* src = image.attribute("source").as_string();
        if (*src == '\0') where.fail(label + ": <image> without source");
        out.image_path = resolve(base_dir, src);
        out.image_width = int_attr_i(image, "width", 0, 0, 1 << 24, where);
        out.image_height = int_attr_i(image, "height", 0, 0, 1 << 24, where);
        out.transparent_rgb = trans_attr(image, where);
        if (out.tile_width <= 0 || out.tile_height <= 0) where.fail(label + ": tile size missing or zero");
        // One tile step is the tile size plus the gap between neighbouring tiles.
        const int step_x = out.tile_width + out.spacing, step_y = out.tile_height + out.spacing;
        if (out.columns == 0 && out.image_width > 0) {
            // Derives missing columns from the image width. A 100-pixel image with 16-pixel tiles,
            // spacing 2 and margin 1 gives (100 - 2 + 2) / 18 = 5. max(0, ...) keeps a margin
            // wider than the image from giving a negative count.
            out.columns = std::max(0, (out.image_width - 2 * out.margin + out.spacing) / step_x);
        }
        if (out.tile_count == 0 && out.columns > 0 && out.image_height > 0) {
            const int rows = std::max(0, (out.image_height - 2 * out.margin + out.spacing) / step_y);
            // rows × columns is computed in 64 bits and capped at 2^24, the same bound the
            // tilecount attribute has.
            out.tile_count = static_cast<int>(std::min<long long>(1LL << 24, 1LL * rows * out.columns));
        }
        // Without columns no tile id can be turned into a position, and tile_source divides by
        // columns, so this is refused here.
        if (out.columns <= 0) where.fail(label + ": number of columns unknown (no columns, no image width)");
    } else {
        // A collection of images: one picture per tile.
        for (const pugi::xml_node tile : ts.children("tile")) {
            // The fallback -1 lies below the range, which starts at 0, and so marks a missing id.
            const int id = int_attr_i(tile, "id", -1, 0, (1 << 28) - 1, where);
            if (id < 0) where.fail(label + ": <tile> without id");
            const pugi::xml_node picture = tile.child("image");
            // Tiles with no picture of their own are skipped.
            if (!picture) continue;
            const char* src = picture.attribute("source").as_string();
            if (*src == '\0') where.fail(label + ": tile " + std::to_string(id) + " has an <image> without source");
            out.tile_images[id] = resolve(base_dir, src);
        }
        if (out.tile_images.empty()) where.fail(label + ": neither an image nor tiles with images");
        // The highest id with a picture, plus one, raises tile_count: ids {0, 3, 7} give at least
        // 8.
        out.tile_count = std::max(out.tile_count, out.tile_images.rbegin()->first + 1);
    }
}

Tileset read_tileset(const pugi::xml_node& node, const std::string& base_dir, const Context& where) {
    Tileset ts;
    // A missing firstgid returns the fallback 0, which lies outside 1..GID_MASK and is caught on
    // the next line.
    ts.first_gid = static_cast<std::uint32_t>(int_attr(node, "firstgid", 0, 1, GID_MASK, where));
    if (ts.first_gid == 0) where.fail("<tileset> without firstgid");
    if (const pugi::xml_attribute source = node.attribute("source")) {
        ts.source_file = resolve(base_dir, source.as_string());
        const Context tsx{ts.source_file};
        // A file that cannot be read is reported against the map; errors inside the tileset use
        // tsx and name the tileset file.
        const std::string text = read_file(ts.source_file, where);
        pugi::xml_document doc;
        load_xml(doc, text, tsx);
        const pugi::xml_node root = doc.child("tileset");
        if (!root) tsx.fail("no <tileset> element");
        // Image paths in an external tileset are resolved against that file's folder, not the
        // map's.
        read_tileset_body(root, folder_of(ts.source_file), tsx, ts);
    } else {
        read_tileset_body(node, base_dir, where, ts);
    }
    return ts;
}

Object read_object(const pugi::xml_node& n, const Context& where) {
    if (n.attribute("template"))
        where.fail("object templates are not supported (object " + std::string(n.attribute("id").as_string()) + ")");
    Object o;
    o.id = int_attr_i(n, "id", 0, 0, 0x7fffffff, where);
    o.name = n.attribute("name").as_string();
    // type wins when both are present; otherwise class is used, or an empty string when neither
    // is.
    o.type = n.attribute("type") ? n.attribute("type").as_string() : n.attribute("class").as_string();
    o.x = double_attr(n, "x", where);
    o.y = double_attr(n, "y", where);
    o.width = double_attr(n, "width", where);
    o.height = double_attr(n, "height", where);
    o.visible = visible_attr(n);
    // Reads "x,y" pairs separated by spaces, so "0,0 16,8" gives two points. Runs of spaces are
    // skipped. A pair without a comma, or with more text such as "1,2,3", fails.
    auto read_points = [&](const pugi::xml_node& shape) {
        std::string_view s = shape.attribute("points").as_string();
        std::size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && s[i] == ' ') ++i;
            std::size_t j = i;
            while (j < s.size() && s[j] != ' ') ++j;
            // Only trailing spaces were left, so reading ends.
            if (j == i) break;
            const std::string_view pair = s.substr(i, j - i);
            const std::size_t comma = pair.find(',');
            bool okx = false, oky = false;
            PointF p;
            if (comma != std::string_view::npos) {
                p.x = parse_double(pair.substr(0, comma), okx);
                p.y = parse_double(pair.substr(comma + 1), oky);
            }
            if (!okx || !oky) where.fail("object " + std::to_string(o.id) + " has a bad point " + in_quotes(pair));
            o.points.push_back(p);
            i = j;
        }
    };
    if (n.attribute("gid")) {
        o.kind = Object::Kind::Tile;
        // The attribute may use all 32 bits; only the bits in GID_MASK are kept for the tileset
        // check.
        o.gid = static_cast<std::uint32_t>(int_attr(n, "gid", 0, 0, 0xffffffffLL, where)) & GID_MASK;
    } else if (n.child("ellipse")) {
        o.kind = Object::Kind::Ellipse;
    } else if (n.child("point")) {
        o.kind = Object::Kind::Point;
    } else if (const pugi::xml_node poly = n.child("polygon")) {
        o.kind = Object::Kind::Polygon;
        read_points(poly);
    } else if (const pugi::xml_node line = n.child("polyline")) {
        o.kind = Object::Kind::Polyline;
        read_points(line);
    } else if (n.child("text")) {
        o.kind = Object::Kind::Text;
    }
    return o;
}

// Carries the error context and the map size, which layers without their own size inherit. It also
// keeps a running cell count over all tile layers, nested groups included.
struct Reader {
    Context where;
    int map_width = 0, map_height = 0;
    long long cells_total = 0;

    std::vector<std::uint32_t> read_data(const pugi::xml_node& layer_node, Layer& layer) {
        const std::string label = "layer " + in_quotes(layer.name);
        const pugi::xml_node data = layer_node.child("data");
        if (!data) where.fail(label + ": no <data>");
        if (data.child("chunk")) where.fail(label + ": chunked data (infinite maps) is not supported");
        // Cannot overflow: read_layers already limited width × height to MAX_LAYER_CELLS.
        const std::size_t cells = static_cast<std::size_t>(layer.width) * static_cast<std::size_t>(layer.height);
        const std::string_view encoding = data.attribute("encoding").as_string();
        const std::string_view compression = data.attribute("compression").as_string();
        try {
            std::vector<std::uint32_t> gids;
            if (encoding.empty()) {
                if (!compression.empty()) where.fail(label + ": compression without encoding");
                for (const pugi::xml_node tile : data.children("tile")) {
                    // Checked before each push, so extra tiles are refused without growing the
                    // vector past the layer's size.
                    if (gids.size() == cells) where.fail(label + ": more <tile> elements than cells");
                    gids.push_back(static_cast<std::uint32_t>(int_attr(tile, "gid", 0, 0, 0xffffffffLL, where)));
                }
            } else if (encoding == "csv") {
                if (!compression.empty()) where.fail(label + ": compression with CSV encoding");
                gids = detail::parse_csv(data.text().get(), cells);
            } else if (encoding == "base64") {
                detail::Compression how = detail::Compression::None;
                if (compression == "zlib")
                    how = detail::Compression::Zlib;
                else if (compression == "gzip")
                    how = detail::Compression::Gzip;
                else if (compression == "zstd")
                    how = detail::Compression::Zstd;
                else if (!compression.empty())
                    where.fail(label + ": unknown compression " + in_quotes(compression));
                const std::string raw = detail::base64_decode(data.text().get());
                // Decompression is given the exact byte count, 4 bytes per cell, so a 10 × 10
                // layer must give 400 bytes, which are read as little-endian ids.
                gids = detail::read_gids_le(detail::inflate_exact(raw, how, cells * 4));
            } else {
                where.fail(label + ": unknown encoding " + in_quotes(encoding));
            }
            // Applies to every encoding, so too few tiles fail as well as too many.
            if (gids.size() != cells) {
                where.fail(label + ": data holds " + std::to_string(gids.size()) + " tiles, the layer has " +
                           std::to_string(cells) + " cells");
            }
            return gids;
        } catch (const TmxError&) {
            // A TmxError already names its file and passes through unchanged. Any other
            // std::exception from decoding gets the file and layer added.
            throw;
        } catch (const std::exception& e) {
            where.fail(label + ": " + e.what());
        }
    }

    void read_layers(const pugi::xml_node& parent, std::vector<Layer>& out, int depth) {
        // Bounds the recursion through nested groups.
        if (depth > MAX_GROUP_DEPTH) where.fail("group layers nested too deep");
        for (const pugi::xml_node n : parent.children()) {
            const std::string_view tag = n.name();
            Layer layer;
            layer.name = n.attribute("name").as_string();
            layer.id = int_attr_i(n, "id", 0, 0, 0x7fffffff, where);
            layer.visible = visible_attr(n);
            if (tag == "layer") {
                layer.kind = Layer::Kind::Tile;
                layer.width = int_attr_i(n, "width", map_width, 0, 1 << 24, where);
                layer.height = int_attr_i(n, "height", map_height, 0, 1 << 24, where);
                // The per-layer limit and then the running total are checked before any data is
                // decoded, so an oversized layer is refused before anything is allocated for it.
                const long long cells = 1LL * layer.width * layer.height;
                if (cells > MAX_LAYER_CELLS) where.fail("layer " + in_quotes(layer.name) + " is too large");
                cells_total += cells;
                if (cells_total > MAX_MAP_CELLS) where.fail("too many tile cells in all layers");
                layer.gids = read_data(n, layer);
            } else if (tag == "objectgroup") {
                layer.kind = Layer::Kind::Object;
                for (const pugi::xml_node o : n.children("object")) layer.objects.push_back(read_object(o, where));
            } else if (tag == "imagelayer") {
                layer.kind = Layer::Kind::Image;
            } else if (tag == "group") {
                layer.kind = Layer::Kind::Group;
                // Nested layers share cells_total, so they count toward the whole map's limit.
                read_layers(n, layer.layers, depth + 1);
            } else {
                // Unknown tags are skipped before the push, so only the four layer kinds appear in
                // out.
                continue;  // properties, editor settings and the like
            }
            out.push_back(std::move(layer));
        }
    }
};

// Relies on tilesets sorted by first_gid: the last one with first_gid <= id owns the id. With
// first_gids 1 and 65, id 70 falls in the second at local index 5. The local index must then be
// below tile_count, or have a picture of its own, so ids in a gap between tilesets give nullptr.
const Tileset* tileset_for(const std::vector<Tileset>& tilesets, std::uint32_t id) {
    const Tileset* found = nullptr;
    for (const Tileset& ts : tilesets) {
        if (ts.first_gid <= id) found = &ts;
    }
    if (found == nullptr) return nullptr;
    const std::uint32_t local = id - found->first_gid;
    if (found->tile_images.empty()) return local < static_cast<std::uint32_t>(found->tile_count) ? found : nullptr;
    return found->tile_images.count(static_cast<int>(local)) ? found : nullptr;
}

void check_gids(const std::vector<Layer>& layers, const std::vector<Tileset>& tilesets, const Context& where) {
    for (const Layer& layer : layers) {
        for (const std::uint32_t gid : layer.gids) {
            // Only the bits in GID_MASK name a tile; 0 is an empty cell and needs no tileset.
            const std::uint32_t id = gid & GID_MASK;
            if (id != 0 && tileset_for(tilesets, id) == nullptr) {
                where.fail("layer " + in_quotes(layer.name) + ": tile id " + std::to_string(id) +
                           " lies outside every tileset");
            }
        }
        for (const Object& o : layer.objects) {
            if (o.kind == Object::Kind::Tile && o.gid != 0 && tileset_for(tilesets, o.gid) == nullptr) {
                where.fail("object " + std::to_string(o.id) + ": tile id " + std::to_string(o.gid) +
                           " lies outside every tileset");
            }
        }
        // Tile ids inside group layers are checked the same way.
        check_gids(layer.layers, tilesets, where);
    }
}

Map parse(std::string_view xml, const std::string& base_dir, const std::string& file) {
    const Context where{file};
    pugi::xml_document doc;
    load_xml(doc, xml, where);
    const pugi::xml_node root = doc.child("map");
    if (!root) where.fail("no <map> element");

    Map map;
    map.path = file;
    map.orientation = root.attribute("orientation").as_string();
    // Any other orientation is refused, including a missing attribute, which reads as empty.
    if (map.orientation != "orthogonal") {
        where.fail("orientation " + in_quotes(map.orientation) + " is not supported (orthogonal maps only)");
    }
    if (root.attribute("infinite").as_int(0) != 0) where.fail("infinite maps are not supported");
    map.width = int_attr_i(root, "width", 0, 1, 1 << 24, where);
    map.height = int_attr_i(root, "height", 0, 1, 1 << 24, where);
    map.tile_width = int_attr_i(root, "tilewidth", 0, 1, MAX_TILE_SIZE, where);
    map.tile_height = int_attr_i(root, "tileheight", 0, 1, MAX_TILE_SIZE, where);
    if (map.width == 0 || map.height == 0 || map.tile_width == 0 || map.tile_height == 0) {
        where.fail("map size or tile size missing");
    }
    // The map's area is held to the same limit as a single layer.
    if (1LL * map.width * map.height > MAX_LAYER_CELLS) where.fail("map is too large");

    for (const pugi::xml_node ts : root.children("tileset")) map.tilesets.push_back(read_tileset(ts, base_dir, where));
    // stable_sort keeps tilesets with equal firstgid in document order, and tileset_for then picks
    // the later one.
    std::stable_sort(map.tilesets.begin(), map.tilesets.end(),
                     [](const Tileset& a, const Tileset& b) { return a.first_gid < b.first_gid; });

    Reader reader{where, map.width, map.height};
    reader.read_layers(root, map.layers, 0);
    // Runs after every layer has been read, so each id is checked against the full, sorted tileset
    // list.
    check_gids(map.layers, map.tilesets, where);
    return map;
}

// Depth-first in document order, with a group's own name tested before its children; when names
// repeat, the first match wins.
const Layer* find_layer(const std::vector<Layer>& layers, std::string_view name) {
    for (const Layer& l : layers) {
        if (l.name == name) return &l;
        if (const Layer* inner = find_layer(l.layers, name)) return inner;
    }
    return nullptr;
}

// A hidden group hides everything inside it. Groups are never returned themselves, only the layers
// they contain, in document order.
void collect_visible(const std::vector<Layer>& layers, std::vector<const Layer*>& out) {
    for (const Layer& l : layers) {
        if (!l.visible) continue;
        if (l.kind == Layer::Kind::Group)
            collect_visible(l.layers, out);
        else
            out.push_back(&l);
    }
}

}  // namespace

const Layer& Map::layer(std::string_view name) const {
    if (const Layer* l = find_layer(layers, name)) return *l;
    throw TmxError(path + ": no layer named " + in_quotes(name));
}

std::vector<const Layer*> Map::visible_layers() const {
    std::vector<const Layer*> out;
    collect_visible(layers, out);
    return out;
}

TileSource Map::tile_source(std::uint32_t gid) const {
    const std::uint32_t id = gid & GID_MASK;
    // Id 0 is an empty cell and has no source, so it fails like an id outside every tileset.
    const Tileset* ts = id == 0 ? nullptr : tileset_for(tilesets, id);
    if (ts == nullptr) throw TmxError(path + ": tile id " + std::to_string(id) + " lies outside every tileset");
    const std::uint32_t local = id - ts->first_gid;
    TileSource out;
    out.transparent_rgb = ts->transparent_rgb;
    if (!ts->tile_images.empty()) {
        // Cannot throw here: tileset_for returned this tileset only because the local id has a
        // picture.
        out.image_path = ts->tile_images.at(static_cast<int>(local));
        return out;
    }
    // Position in the sheet: with 8 columns, margin 1, spacing 2 and 16-pixel tiles, local 10 is
    // column 2, row 1, so left = 1 + 2 × 18 = 37 and top = 1 + 18 = 19.
    const long long col = local % static_cast<std::uint32_t>(ts->columns);
    const long long row = local / static_cast<std::uint32_t>(ts->columns);
    const long long left = ts->margin + col * (ts->tile_width + ts->spacing);
    const long long top = ts->margin + row * (ts->tile_height + ts->spacing);
    // The 2^30 bound keeps left and top within int for the casts below.
    if (left > (1LL << 30) || top > (1LL << 30))
        throw TmxError(path + ": tile id " + std::to_string(id) + " lies too far in its image");
    out.image_path = ts->image_path;
    out.src = Rect(static_cast<int>(left), static_cast<int>(top), ts->tile_width, ts->tile_height);
    return out;
}

Map parse_file(const std::string& path) {
    const Context where{path};
    const std::string text = read_file(path, where);
    // Relative paths in the map resolve against the map file's own folder.
    return parse(text, folder_of(path), path);
}

// Uses "<string>" in place of a file name in error messages; relative paths resolve against
// base_dir.
Map parse_string(std::string_view xml, const std::string& base_dir) { return parse(xml, base_dir, "<string>"); }

}  // namespace korvel::tmx
