/*
 * Tests the TMX map reader. It covers layer data in every encoding Tiled uses, tile lookup with
 * flip bits masked and margin and spacing applied, object kinds, and layer search through groups.
 * Error messages must name the file and the problem, and TileImages must cut tiles out of real PNG
 * pictures. The test inputs come from outside the reader: fixed encoded strings, a small PNG
 * writer built on zlib and, where it is installed, the Tiled editor re-saving maps. Maps are read
 * either from strings, with a base folder for relative paths, or from files written to a temporary
 * folder.
 */
#include "platform/tmx.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/draw.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

namespace korvel::tmx {
namespace {

namespace fs = std::filesystem;

// A 4 × 3 layer using every tile of a 2 × 2 tileset, with flip bits on two cells.
const std::vector<std::uint32_t> GIDS = {1, 2, 3, 0, 4, 0x80000001u, 2, 1, 0, 0, 3, 0x40000004u};

// Wraps a <data> element in a fixed 4 × 3 map with a 2 × 2 tileset of 16-pixel tiles starting at
// gid 1, in a layer named "sol". `more` goes after that layer and before </map>, which is where
// the tests add object groups, groups and image layers.
std::string map_with(const std::string& data_element, const std::string& more = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" orientation="orthogonal" renderorder="right-down" width="4" height="3" tilewidth="16" tileheight="16" infinite="0">
 <tileset firstgid="1" name="t" tilewidth="16" tileheight="16" tilecount="4" columns="2">
  <image source="t.png" width="32" height="32"/>
 </tileset>
 <layer id="1" name="sol" width="4" height="3">
  )" + data_element +
           R"(
 </layer>
)" + more + "</map>";
}

std::string xml_tiles() {
    std::string s = "<data>";
    // Empty cells are written as <tile/> with no gid attribute, which the reader must read as 0.
    for (auto g : GIDS) s += g == 0 ? "<tile/>" : "<tile gid=\"" + std::to_string(g) + "\"/>";
    return s + "</data>";
}

// Encoded by Python's zlib/gzip and the zstd command line, not by our own code.
const std::vector<std::pair<const char*, std::string>> ENCODINGS = {
    {"xml", xml_tiles()},
    {"csv", "<data encoding=\"csv\">\n1,2,3,0,\n4,2147483649,2,1,\n0,0,3,1073741828\n</data>"},
    {"base64",
     "<data encoding=\"base64\">\n   AQAAAAIAAAADAAAAAAAAAAQAAAABAACAAgAAAAEAAAAAAAAAAAAAAAMAAAAEAABA\n  </data>"},
    {"zlib", "<data encoding=\"base64\" compression=\"zlib\">eJxjZGBgYAJiZgYIYAFiRgaGBiYIDQfMEDkHAA74ANY=</data>"},
    {"gzip",
     "<data encoding=\"base64\" "
     "compression=\"gzip\">H4sIAAAAAAACA2NkYGBgAmJmBghgAWJGBoYGJggNB8wQOQcA7G+tpzAAAAA=</data>"},
    {"zstd",
     "<data encoding=\"base64\" "
     "compression=\"zstd\">KLUv/QBYLQEA2AEAAAACAAAAAwAEAAAAAQAAgAIDAAAABAAAQAMAoICVcQaABA==</data>"},
};

TEST(Tmx, EveryEncodingDecodesTheSameLayer) {
    for (const auto& [name, data] : ENCODINGS) {
        SCOPED_TRACE(name);
        // No image is loaded here, so the "/maps" base folder only serves to resolve paths.
        const Map m = parse_string(map_with(data), "/maps");
        EXPECT_EQ(m.width, 4);
        EXPECT_EQ(m.tile_width, 16);
        ASSERT_EQ(m.layers.size(), 1u);
        EXPECT_EQ(m.layers[0].kind, Layer::Kind::Tile);
        // Layer gids come back raw, flip bits included: 0x80000001 stays 0x80000001 and is not
        // masked to 1.
        EXPECT_EQ(m.layers[0].gids, GIDS);
    }
}

TEST(Tmx, TileSourceMasksFlipBitsAndHonoursMarginAndSpacing) {
    const Map m = parse_string(R"(<map orientation="orthogonal" width="1" height="1" tilewidth="8" tileheight="8">
 <tileset firstgid="1" name="a" tilewidth="4" tileheight="4" margin="2" spacing="1" tilecount="6" columns="3">
  <image source="../img/a b.png" width="18" height="13"/></tileset>
 <tileset firstgid="7" name="b" tilewidth="8" tileheight="8" tilecount="1" columns="1">
  <image source="/abs/b.png" width="8" height="8" trans="ff00ff"/></tileset>
 <layer name="l" width="1" height="1"><data encoding="csv">5</data></layer></map>)",
                               "/data/Maps");
    const TileSource s = m.tile_source(5 | FLIP_HORIZONTAL | FLIP_DIAGONAL);
    // The relative image path "../img/a b.png" is resolved against the base folder "/data/Maps",
    // and the space is kept.
    EXPECT_EQ(s.image_path, "/data/img/a b.png");
    EXPECT_EQ(s.src, Rect(2 + 1 * 5, 2 + 1 * 5, 4, 4));  // local id 4: column 1, row 1
    // -1 means the tileset has no trans attribute.
    EXPECT_EQ(s.transparent_rgb, -1);
    const TileSource b = m.tile_source(7);
    // An absolute image path is kept exactly as written.
    EXPECT_EQ(b.image_path, "/abs/b.png");
    // The trans attribute is read as a hex RGB value.
    EXPECT_EQ(b.transparent_rgb, 0xff00ff);
    // Gid 8 lies past tileset b's single tile (gid 7), and gid 0 is the empty cell. Neither has a
    // source, and both throw rather than return a default.
    EXPECT_THROW(m.tile_source(8), TmxError);
    EXPECT_THROW(m.tile_source(0), TmxError);
}

TEST(Tmx, ObjectsKeepFileOrderKindsAndStoredValues) {
    const Map m = parse_string(map_with(xml_tiles(), R"(
 <objectgroup id="2" name="limites">
  <object id="1" x="10.5" y="20" width="2.25" height="8"/>
  <object id="2" name="e" type="mur" x="1" y="2" width="3" height="4"><ellipse/></object>
  <object id="3" x="5" y="6"><point/></object>
  <object id="4" x="100" y="50"><polygon points="0,0 10,0 10,5.5"/></object>
  <object id="5" class="ligne" x="-3.5" y="7"><polyline points="0,0 -4.25,1e1"/></object>
  <object id="6" x="0" y="0" width="64" height="19"><text wrap="1">Bonjour</text></object>
  <object id="7" gid="2147483651" x="16" y="32" width="16" height="16" visible="0"/>
 </objectgroup>)"),
                               "");
    // layer() finds a layer by name.
    const Layer& l = m.layer("limites");
    ASSERT_EQ(l.kind, Layer::Kind::Object);
    ASSERT_EQ(l.objects.size(), 7u);
    using K = Object::Kind;
    struct Want {
        K kind;
        double x, y, w, h;
        std::size_t points;
    };
    const Want want[] = {
        {K::Rectangle, 10.5, 20, 2.25, 8, 0}, {K::Ellipse, 1, 2, 3, 4, 0},     {K::Point, 5, 6, 0, 0, 0},
        {K::Polygon, 100, 50, 0, 0, 3},       {K::Polyline, -3.5, 7, 0, 0, 2}, {K::Text, 0, 0, 64, 19, 0},
        {K::Tile, 16, 32, 16, 16, 0}};
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const Object& o = l.objects[i];
        EXPECT_EQ(o.id, static_cast<int>(i + 1));
        EXPECT_EQ(o.kind, want[i].kind);
        EXPECT_DOUBLE_EQ(o.x, want[i].x);
        EXPECT_DOUBLE_EQ(o.y, want[i].y);
        EXPECT_DOUBLE_EQ(o.width, want[i].w);
        EXPECT_DOUBLE_EQ(o.height, want[i].h);
        EXPECT_EQ(o.points.size(), want[i].points);
    }
    // Polygon points keep their own coordinates relative to the object: 10, not 100 + 10.
    EXPECT_DOUBLE_EQ(l.objects[3].points[2].x, 10);
    EXPECT_DOUBLE_EQ(l.objects[3].points[2].y, 5.5);
    EXPECT_DOUBLE_EQ(l.objects[4].points[1].x, -4.25);
    // "1e1" in the points list is read as 10.
    EXPECT_DOUBLE_EQ(l.objects[4].points[1].y, 10);
    EXPECT_EQ(l.objects[1].type, "mur");
    // The "type" attribute and the "class" attribute both fill type.
    EXPECT_EQ(l.objects[4].type, "ligne");
    // The tile object's gid 2147483651 is 0x80000003. Unlike layer gids, object gids come back
    // with the flip bit masked off.
    EXPECT_EQ(l.objects[6].gid, 3u);
    EXPECT_FALSE(l.objects[6].visible);
    // An object with no visible attribute counts as visible.
    EXPECT_TRUE(l.objects[5].visible);
}

TEST(Tmx, GroupsAreSearchedAndOnlyVisibleOnesAreDrawn) {
    // Every cell uses tile 1, so each layer is complete and valid.
    const std::string one = "<data encoding=\"csv\">1,1,1,1,1,1,1,1,1,1,1,1</data>";
    const Map m = parse_string(map_with(one, R"(
 <group id="5" name="g">
  <layer id="6" name="in group" width="4" height="3">)" +
                                                 one + R"(</layer>
  <layer id="7" name="hidden in group" width="4" height="3" visible="0">)" +
                                                 one + R"(</layer>
  <objectgroup id="8" name="walls"/>
 </group>
 <group id="9" name="hidden group" visible="0">
  <layer id="10" name="under hidden" width="4" height="3">)" +
                                                 one + R"(</layer>
 </group>
 <imagelayer id="11" name="picture"><image source="x.png"/></imagelayer>)"),
                               "");
    std::vector<std::string> names;
    for (const Layer* l : m.visible_layers()) names.push_back(l->name);
    // visible_layers walks in file order and descends into visible groups. It skips hidden layers
    // and everything under a hidden group, and it includes object and image layers. The groups
    // themselves are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"sol", "in group", "walls", "picture"}));
    // Searching by name looks everywhere, including under hidden groups.
    EXPECT_EQ(m.layer("under hidden").gids.size(), 12u);  // found through a hidden group too
    EXPECT_EQ(m.layer("walls").kind, Layer::Kind::Object);
    EXPECT_EQ(m.layer("picture").kind, Layer::Kind::Image);
    try {
        (void)m.layer("limites");
        FAIL() << "no throw";
    } catch (const TmxError& e) {
        // With no file behind it, parse_string names the source "<string>" where a file path would
        // go.
        EXPECT_EQ(std::string(e.what()), "<string>: no layer named 'limites'");
    }
}

TEST(Tmx, ErrorsNameTheFileAndTheProblem) {
    // Builds a zlib stream of 64 KB of zeros inside the test. A 4 × 3 layer takes 48 bytes, so the
    // reader must stop once the layer is full instead of inflating the whole stream.
    const std::string bomb = [] {
        // 64 KB of zeros for a 12-cell layer (48 bytes).
        std::string zeros(65536, '\0');
        uLongf n = compressBound(zeros.size());
        std::string z(n, '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(),
                  9);
        z.resize(n);
        // The standard base64 alphabet. Each pass packs 3 bytes into 24 bits and emits four 6-bit
        // digits, padding with '=' where bytes are missing at the end.
        static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < z.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(z[i]) << 16;
            if (i + 1 < z.size()) v |= static_cast<unsigned char>(z[i + 1]) << 8;
            if (i + 2 < z.size()) v |= static_cast<unsigned char>(z[i + 2]);
            out += b64[(v >> 18) & 63];
            out += b64[(v >> 12) & 63];
            out += i + 1 < z.size() ? b64[(v >> 6) & 63] : '=';
            out += i + 2 < z.size() ? b64[v & 63] : '=';
        }
        return out;
    }();
    // The tileset refers to a TSX file that does not exist beside carte.tmx.
    const std::string tsx_missing = R"(<map orientation="orthogonal" width="1" height="1" tilewidth="8" tileheight="8">
 <tileset firstgid="1" source="nulle part.tsx"/></map>)";
    struct Case {
        const char* name;
        std::string xml;
        const char* problem;
    };
    // Each case pairs bad input with a text its message must contain. Some cases are worth
    // tracing. "AQAAAA==" decodes to 4 bytes against the 12 × 4 = 48 the layer needs. The
    // truncated zlib input is the start of the valid zlib string from ENCODINGS. A gzip stream
    // labelled zlib is refused. A 100000 × 100000 layer is refused as too large.
    const std::vector<Case> cases = {
        {"malformed", "<map orientation=\"orthogonal\"><layer>", "malformed XML"},
        {"not a map", "<tileset/>", "no <map> element"},
        {"isometric", "<map orientation=\"isometric\" width=\"1\" height=\"1\" tilewidth=\"8\" tileheight=\"8\"/>",
         "orientation 'isometric' is not supported"},
        {"infinite",
         "<map orientation=\"orthogonal\" infinite=\"1\" width=\"1\" height=\"1\" tilewidth=\"8\" tileheight=\"8\"/>",
         "infinite maps are not supported"},
        {"bad size", "<map orientation=\"orthogonal\" width=\"abc\" height=\"1\" tilewidth=\"8\" tileheight=\"8\"/>",
         "bad width='abc'"},
        {"bad base64", map_with("<data encoding=\"base64\">AQAA*AAA</data>"), "layer 'sol': bad base64 data"},
        {"short base64", map_with("<data encoding=\"base64\">AQAAAA==</data>"),
         "data holds 4 bytes, the layer needs 48"},
        {"bad zlib", map_with("<data encoding=\"base64\" compression=\"zlib\">AQAAAAIAAAADAAAA</data>"),
         "bad zlib data"},
        {"truncated zlib", map_with("<data encoding=\"base64\" compression=\"zlib\">eJxjZGBgYAJiZgYIYAFi</data>"),
         "zlib data is truncated"},
        {"zlib bomb", map_with("<data encoding=\"base64\" compression=\"zlib\">" + bomb + "</data>"),
         "inflates to more bytes than the layer holds"},
        {"gzip as zlib",
         map_with("<data encoding=\"base64\" "
                  "compression=\"zlib\">H4sIAAAAAAACA2NkYGBgAmJmBghgAWJGBoYGJggNB8wQOQcA7G+tpzAAAAA=</data>"),
         "bad zlib data"},
        {"bad zstd", map_with("<data encoding=\"base64\" compression=\"zstd\">AQAAAAIAAAADAAAA</data>"),
         "bad zstd data"},
        // 64 KB of zeros in 20 bytes, and a frame cut short (both packed by the zstd tool).
        {"zstd bomb", map_with("<data encoding=\"base64\" compression=\"zstd\">KLUv/QBYVQAAEAAAAQD7fx1gAQ==</data>"),
         "inflates to more bytes than the layer holds"},
        {"truncated zstd", map_with("<data encoding=\"base64\" compression=\"zstd\">KLUv/QBYRQAAEA==</data>"),
         "zstd data is truncated"},
        {"unknown compression", map_with("<data encoding=\"base64\" compression=\"lzma\">AAAA</data>"),
         "unknown compression 'lzma'"},
        {"unknown encoding", map_with("<data encoding=\"hex\">00</data>"), "unknown encoding 'hex'"},
        {"csv too short", map_with("<data encoding=\"csv\">1,2,3</data>"),
         "data holds 3 tiles, the layer has 12 cells"},
        {"csv too long", map_with("<data encoding=\"csv\">1,1,1,1,1,1,1,1,1,1,1,1,1</data>"),
         "more tile ids than the layer has cells"},
        {"csv junk", map_with("<data encoding=\"csv\">1,2,x</data>"), "bad CSV data"},
        {"xml too many",
         map_with("<data><tile/><tile/><tile/><tile/><tile/><tile/><tile/><tile/><tile/><tile/><tile/><tile/><tile/></"
                  "data>"),
         "more <tile> elements than cells"},
        {"no data", map_with(""), "layer 'sol': no <data>"},
        {"gid outside", map_with("<data encoding=\"csv\">1,2,3,0,4,5,2,1,0,0,3,4</data>"),
         "layer 'sol': tile id 5 lies outside every tileset"},
        {"missing tsx", tsx_missing, "nulle part.tsx': no such file"},
        {"no firstgid",
         "<map orientation=\"orthogonal\" width=\"1\" height=\"1\" tilewidth=\"8\" tileheight=\"8\"><tileset "
         "source=\"a.tsx\"/></map>",
         "<tileset> without firstgid"},
        {"bad point",
         map_with(xml_tiles(),
                  "<objectgroup><object id=\"3\" x=\"1\" y=\"1\"><polygon points=\"0,0 1;2\"/></object></objectgroup>"),
         "object 3 has a bad point '1;2'"},
        {"nan position", map_with(xml_tiles(), "<objectgroup><object id=\"3\" x=\"nan\" y=\"1\"/></objectgroup>"),
         "bad x='nan'"},
        {"template", map_with(xml_tiles(), "<objectgroup><object id=\"4\" template=\"a.tx\"/></objectgroup>"),
         "object templates are not supported"},
        {"chunks", map_with("<data encoding=\"csv\"><chunk x=\"0\" y=\"0\" width=\"1\" height=\"1\">1</chunk></data>"),
         "chunked data"},
        {"huge layer",
         "<map orientation=\"orthogonal\" width=\"100000\" height=\"100000\" tilewidth=\"8\" tileheight=\"8\"/>",
         "map is too large"},
    };
    // The same carte.tmx is rewritten for each case in one temporary folder.
    const test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from a real file, so the message must name that file.
        dir.write("carte.tmx", c.xml);
        const std::string file = (dir.path() / "carte.tmx").string();
        try {
            (void)parse_file(file);
            ADD_FAILURE() << "no error";
        } catch (const TmxError& e) {
            const std::string msg = e.what();
            // rfind with position 0 only matches at the start. The message must begin with the
            // full file path followed by ": ".
            EXPECT_EQ(msg.rfind(file + ": ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.problem), std::string::npos) << msg;
        }
    }
    // The file itself missing, or not a file.
    for (const std::string& path : {(dir.path() / "absente.tmx").string(), dir.path().string()}) {
        try {
            (void)parse_file(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const TmxError& e) {
            // A missing file and a folder passed as a file both give "cannot open" with the path
            // in quotes.
            EXPECT_NE(std::string(e.what()).find("cannot open '" + path + "'"), std::string::npos) << e.what();
        }
    }
}

// A small RGBA PNG writer, so the test images come from outside the code under test.
std::string png_rgba(int w, int h, const std::vector<std::uint32_t>& rgba) {
    // Writes a 32-bit value with the most significant byte first, the byte order PNG uses.
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // A PNG chunk is a 4-byte length, a 4-byte type, the data, and a CRC-32 computed over the type
    // and data together.
    auto chunk = [&](std::string& out, const char* kind, const std::string& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = std::string(kind, 4) + data;
        out += body;
        be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // Every scanline starts with filter byte 0, meaning no filtering.
        raw += '\0';
        // Each pixel is given as 0xRRGGBBAA. Written big-endian, its bytes come out in R, G, B, A
        // order.
        for (int x = 0; x < w; ++x) be32(raw, rgba[static_cast<std::size_t>(y * w + x)]);
    }
    uLongf n = compressBound(raw.size());
    std::string z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    z.resize(n);
    std::string ihdr;
    be32(ihdr, static_cast<std::uint32_t>(w));
    be32(ihdr, static_cast<std::uint32_t>(h));
    // Bit depth 8 and colour type 6, which is 8-bit RGBA, followed by compression, filter and
    // interlace all set to 0.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    // The fixed 8-byte PNG signature.
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

TEST(Tmx, ExternalTilesetAndImageWithSpacesAndAccentsAreCutByPixels) {
    // 3 × 2 tiles of 4 × 4 with margin 2 and spacing 1: an 18 × 13 picture. Margin and
    // spacing pixels are magenta; each tile has its own colour and a half-transparent corner.
    const int margin = 2, spacing = 1, tw = 4, cols = 3, rows = 2;
    // Traced: w = 4 + 3 × 4 + 2 × 1 = 18 and h = 4 + 2 × 4 + 1 = 13, the sizes the TSX declares.
    const int w = 2 * margin + cols * tw + (cols - 1) * spacing, h = 2 * margin + rows * tw + (rows - 1) * spacing;
    auto tile_colour = [](int c, int r) {
        // Red grows with the column and green with the row, so every tile has a different colour
        // and a misplaced cut shows up.
        return Color{static_cast<std::uint8_t>(40 * c + 20), static_cast<std::uint8_t>(100 * r + 50), 200, 255};
    };
    // Opaque magenta fills everything at first. What stays magenta is the margin and the spacing
    // between tiles.
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h), 0xff00ffffu);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const Color k = tile_colour(c, r);
            for (int y = 0; y < tw; ++y) {
                for (int x = 0; x < tw; ++x) {
                    // Only the top-left pixel of each tile is half transparent. This checks that
                    // alpha survives loading and that each tile starts at the right pixel.
                    const std::uint32_t alpha = (x == 0 && y == 0) ? 0x80 : 0xff;
                    // Traced: row = margin + r × (tw + spacing) + y and column = margin + c × (tw
                    // + spacing) + x.
                    px[static_cast<std::size_t>((margin + r * (tw + spacing) + y) * w + margin + c * (tw + spacing) +
                                                x)] =
                        (std::uint32_t{k.r} << 24) | (std::uint32_t{k.g} << 16) | (std::uint32_t{k.b} << 8) | alpha;
                }
            }
        }
    }
    const test::TempDir dir;
    // Spaces, an accent and an upper-case .PNG extension in the path must all be handled.
    dir.write("Jeux/assets/tilesets/château 128x128.PNG", png_rgba(w, h, px));
    dir.write("Maps/tile set niveau 1.tsx", R"(<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="château" tilewidth="4" tileheight="4" spacing="1" margin="2" tilecount="6" columns="3">
 <image source="../Jeux/assets/tilesets/château 128x128.PNG" width="18" height="13"/>
</tileset>)");
    // The tiles take gids 10 to 15. The last cell, 2147483663, is 0x8000000F: gid 15 with the
    // horizontal flip bit set.
    dir.write("Maps/ma carte é.tmx", R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" orientation="orthogonal" width="3" height="2" tilewidth="16" tileheight="16">
 <tileset firstgid="10" source="tile set niveau 1.tsx"/>
 <layer id="1" name="sol" width="3" height="2"><data encoding="csv">10,11,12,13,14,2147483663</data></layer>
</map>)");
    const Map m = parse_file((dir.path() / "Maps/ma carte é.tmx").string());
    ASSERT_EQ(m.tilesets.size(), 1u);
    // The external tileset records the full path of its TSX file.
    EXPECT_EQ(m.tilesets[0].source_file, (dir.path() / "Maps/tile set niveau 1.tsx").string());
    // The image path, written relative in the TSX, comes back as the full path under the temporary
    // folder.
    EXPECT_EQ(m.tilesets[0].image_path, (dir.path() / "Jeux/assets/tilesets/château 128x128.PNG").string());
    EXPECT_EQ(m.tilesets[0].name, "château");

    const TileImages images(m);
    // Gid 0 is empty and gid 16 is past the last tile (15). Both give nullptr rather than
    // throwing.
    EXPECT_EQ(images.tile(0), nullptr);
    EXPECT_EQ(images.tile(16), nullptr);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            SCOPED_TRACE(testing::Message() << "tile " << c << "," << r);
            // FLIP_VERTICAL is set on the lookup, yet the pixels compared below are unflipped.
            // tile() masks the flip bits and returns the stored picture.
            const Surface* t = images.tile(static_cast<std::uint32_t>(10 + r * cols + c) | FLIP_VERTICAL);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->width(), tw);
            ASSERT_EQ(t->height(), tw);
            EXPECT_TRUE(t->has_alpha());
            Color k = tile_colour(c, r);
            for (int y = 0; y < tw; ++y) {
                for (int x = 0; x < tw; ++x) {
                    k.a = (x == 0 && y == 0) ? 0x80 : 0xff;
                    // Every pixel is compared exactly, so an off-by-one cut would pull magenta
                    // from the margin or spacing into the tile.
                    EXPECT_EQ(pixel_at(*t, {x, y}), k) << x << "," << y;
                }
            }
        }
    }
}

TEST(Tmx, MissingOrTooSmallTilesetImageIsAnErrorNamingTheMap) {
    const test::TempDir dir;
    // The tileset claims a 16 × 16 picture with 2 columns. Gid 4 is column 1, row 1, at pixels 8
    // to 15.
    const std::string map = R"(<map orientation="orthogonal" width="1" height="1" tilewidth="8" tileheight="8">
 <tileset firstgid="1" name="t" tilewidth="8" tileheight="8" tilecount="4" columns="2"><image source="t.png" width="16" height="16"/></tileset>
 <layer name="l" width="1" height="1"><data encoding="csv">4</data></layer></map>)";
    dir.write("m.tmx", map);
    const std::string file = (dir.path() / "m.tmx").string();
    // Parsing succeeds without the picture. Only TileImages reads image files.
    const Map m = parse_file(file);
    try {
        TileImages images(m);
        FAIL() << "no error";
    } catch (const TmxError& e) {
        EXPECT_NE(std::string(e.what()).find(file + ": cannot load tileset image"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("t.png"), std::string::npos) << e.what();
    }
    // The picture exists but is smaller than the tileset says: tile 4 falls outside it.
    dir.write("t.png", png_rgba(8, 8, std::vector<std::uint32_t>(64, 0xffffffffu)));
    try {
        TileImages images(m);
        FAIL() << "no error";
    } catch (const TmxError& e) {
        EXPECT_NE(std::string(e.what()).find("tile id 4 lies outside its image"), std::string::npos) << e.what();
    }
}

// Compares layers field by field and recurses into each group's child layers.
void expect_same_layers(const std::vector<Layer>& a, const std::vector<Layer>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].kind, b[i].kind);
        EXPECT_EQ(a[i].visible, b[i].visible);
        EXPECT_EQ(a[i].gids, b[i].gids);
        ASSERT_EQ(a[i].objects.size(), b[i].objects.size());
        for (std::size_t k = 0; k < a[i].objects.size(); ++k) {
            const Object &p = a[i].objects[k], &q = b[i].objects[k];
            EXPECT_EQ(p.kind, q.kind) << k;
            EXPECT_EQ(p.gid, q.gid) << k;
            EXPECT_DOUBLE_EQ(p.x, q.x) << k;
            EXPECT_DOUBLE_EQ(p.y, q.y) << k;
            EXPECT_DOUBLE_EQ(p.width, q.width) << k;
            EXPECT_DOUBLE_EQ(p.height, q.height) << k;
            ASSERT_EQ(p.points.size(), q.points.size()) << k;
            for (std::size_t j = 0; j < p.points.size(); ++j) {
                EXPECT_DOUBLE_EQ(p.points[j].x, q.points[j].x);
                EXPECT_DOUBLE_EQ(p.points[j].y, q.points[j].y);
            }
        }
        expect_same_layers(a[i].layers, b[i].layers);
    }
}

// The Tiled editor itself re-saves a map in each encoding (and once with its tilesets
// embedded): we must read what it writes exactly as what we gave it.
TEST(Tmx, WhatTiledWritesReadsTheSame) {
    // Without the Tiled editor this test is skipped rather than failed.
    if (std::system("command -v tiled >/dev/null 2>&1") != 0) GTEST_SKIP() << "the Tiled editor is not installed";
    const test::TempDir dir;
    // The picture is 19 = 1 + 8 + 1 + 8 + 1 pixels: margin 1, two tiles of 8 and spacing 1. Rows
    // and columns where x or y is a multiple of 9 stay magenta.
    std::vector<std::uint32_t> px(19 * 19, 0xff00ffffu);
    for (int y = 0; y < 19; ++y) {
        for (int x = 0; x < 19; ++x) {
            if (x % 9 != 0 && y % 9 != 0)
                px[static_cast<std::size_t>(y * 19 + x)] = 0x3080c0ffu + static_cast<std::uint32_t>(x << 24);
        }
    }
    dir.write("Jeux/assets/tilesets/sous - map.PNG", png_rgba(19, 19, px));
    dir.write("Maps/sous-map1.tsx", R"(<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="sous-map1" tilewidth="8" tileheight="8" spacing="1" margin="1" tilecount="4" columns="2">
 <image source="../Jeux/assets/tilesets/sous - map.PNG" width="19" height="19"/>
</tileset>)");
    // Objects and a hidden tile layer are nested inside a group, so the comparison also covers
    // nesting and visibility.
    const std::string objects = R"(
 <group id="3" name="groupe">
  <objectgroup id="4" name="limites">
   <object id="1" x="10.5" y="20" width="2.25" height="8"/>
   <object id="2" x="1" y="2" width="3" height="4"><ellipse/></object>
   <object id="3" x="5" y="6"><point/></object>
   <object id="4" x="100" y="50"><polygon points="0,0 10,0 10,5.5"/></object>
   <object id="5" x="-3.5" y="7"><polyline points="0,0 -4.25,10"/></object>
   <object id="6" x="0" y="0" width="64" height="19"><text wrap="1">Bonjour</text></object>
   <object id="7" gid="2147483651" x="16" y="32" width="16" height="16"/>
  </objectgroup>
  <layer id="5" name="caché" width="4" height="3" visible="0"><data encoding="csv">1,1,1,1,1,1,1,1,1,1,1,1</data></layer>
 </group>
)";
    // There is one run per encoding, plus a csv run in which Tiled embeds the tileset in the map.
    std::vector<std::pair<std::string, std::string>> runs;
    for (const auto& [name, data] : ENCODINGS) runs.emplace_back(name, "");
    runs.emplace_back("csv", "--embed-tilesets");
    for (const auto& [name, option] : runs) {
        SCOPED_TRACE(name + " " + option);
        std::string data;
        for (const auto& [n, d] : ENCODINGS) {
            if (name == n) data = d;
        }
        std::string xml = map_with(data, objects);
        // Swaps map_with's inline tileset for a reference to the external TSX. The 10 is the
        // length of "</tileset>".
        xml.replace(xml.find("<tileset"), xml.find("</tileset>") + 10 - xml.find("<tileset"),
                    "<tileset firstgid=\"1\" source=\"sous-map1.tsx\"/>");
        dir.write("Maps/carte " + name + ".tmx", xml);
        const std::string in = (dir.path() / ("Maps/carte " + name + ".tmx")).string();
        const std::string out = (dir.path() / ("Maps/par Tiled é " + name + ".tmx")).string();
        const std::string cmd =
            "QT_QPA_PLATFORM=offscreen tiled --export-map " + option + " '" + in + "' '" + out + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const Map ours = parse_file(in);
        const Map tiled = parse_file(out);
        EXPECT_EQ(tiled.width, ours.width);
        EXPECT_EQ(tiled.tile_width, ours.tile_width);
        expect_same_layers(ours.layers, tiled.layers);
        ASSERT_EQ(tiled.tilesets.size(), 1u);
        // The run with embedded tilesets must leave source_file empty, while the other runs keep
        // the external TSX.
        EXPECT_EQ(tiled.tilesets[0].source_file.empty(), !option.empty());
        for (std::uint32_t gid = 1; gid <= 4; ++gid) {
            const TileSource a = ours.tile_source(gid), b = tiled.tile_source(gid);
            // weakly_canonical makes paths that are spelled differently, for example with "..",
            // compare equal.
            EXPECT_EQ(fs::weakly_canonical(a.image_path), fs::weakly_canonical(b.image_path));
            EXPECT_EQ(a.src, b.src);
        }
        const TileImages images(tiled);
        EXPECT_NE(images.tile(4), nullptr);
    }
}

// Our own maps, as the game reads them: every tile has a picture, the walls layer is there.
TEST(Tmx, OurMapsLoadWithAllTheirTiles) {
    // The game's own shipped maps, read from the source tree.
    for (const char* name : {"map1.tmx", "map2.tmx"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(KORVEL_TEST_SOURCE_ROOT) + "/Maps/" + name;
        const Map m = parse_file(path);
        EXPECT_EQ(m.tile_width, 16);
        EXPECT_EQ(m.tile_height, 16);
        for (const Tileset& ts : m.tilesets) {
            EXPECT_FALSE(ts.source_file.empty()) << ts.name;  // external TSX beside the maps
            EXPECT_TRUE(fs::exists(ts.image_path)) << ts.image_path;
        }
        const Layer& walls = m.layer("limites");
        ASSERT_EQ(walls.kind, Layer::Kind::Object);
        std::set<Object::Kind> kinds;
        for (const Object& o : walls.objects) kinds.insert(o.kind);
        EXPECT_TRUE(kinds.count(Object::Kind::Rectangle));
        EXPECT_TRUE(kinds.count(Object::Kind::Polygon));

        const TileImages images(m);
        int cells = 0;
        for (const Layer* l : m.visible_layers()) {
            for (const std::uint32_t gid : l->gids) {
                if (gid == 0) continue;
                ++cells;
                ASSERT_NE(images.tile(gid), nullptr) << gid;
            }
        }
        // There are strictly more non-empty cells than the map has cells, so at least some cells
        // are covered by more than one layer.
        EXPECT_GT(cells, m.width * m.height);  // a floor everywhere, and more on top
    }
    // Level 2 scatters petals from a tileset of 8-pixel tiles over its 16-pixel cells.
    const Map m2 = parse_file(std::string(KORVEL_TEST_SOURCE_ROOT) + "/Maps/map2.tmx");
    const TileImages images(m2);
    bool small_tile = false;
    for (const std::uint32_t gid : m2.layer("ornements").gids) {
        // Looks for at least one tile in the "ornements" layer whose picture is 8 pixels wide.
        if (gid != 0) small_tile = small_tile || images.tile(gid)->width() == 8;
    }
    EXPECT_TRUE(small_tile);
}

}  // namespace
}  // namespace korvel::tmx
