/*
 * Tests Map loading from TMX text written into a temporary folder: the "limites" objects become
 * collision rectangles and polygons scaled by the zoom, `collides` checks boxes against them,
 * broken files fail with the file's name in the message, and drawing places tiles under the
 * camera. SetUp writes three tile pictures and an external tileset. `picture_map` and `tilesets`
 * build the map text, and `write_map` saves it before each test constructs a Map at zoom 6. The
 * drawing tests either check chosen pixels against `tile_pixel` or compare the whole window with
 * `naive_map_draw`.
 */
#include "game/map.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/draw.hpp"

namespace korvel::test {
namespace {

// tiles.png: four 8 × 8 tiles, every pixel its own colour; the fourth is half transparent.
Color tile_pixel(int x, int y) {
    // Quadrants of the 16 × 16 picture are numbered 0 top-left, 1 top-right, 2 bottom-left, 3
    // bottom-right; for example (9, 3) gives 1 + 0 = 1. Gid 1 is quadrant 0.
    const int quadrant = (x / 8) + 2 * (y / 8);
    // In quadrant 3 the alpha alternates in a checkerboard: odd x + y gives 128, even gives 0. The
    // other three quadrants are opaque.
    const std::uint8_t a = quadrant == 3 ? ((x + y) % 2 ? 128 : 0) : 255;
    // x and y stay below 16, so x × 16 is at most 240 and fits a byte. Blue is 40, 100, 160 or
    // 220, one value per quadrant.
    return {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16),
            static_cast<std::uint8_t>(40 + quadrant * 60), a};
}

// A folder with an external tileset (tiles.tsx), and two embedded ones whose tiles are
// larger (16 × 16, gid 5) and smaller (4 × 4, gid 6) than the map's 8 × 8 cells.
class MapFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A 16 × 16 picture holds 2 × 2 tiles of 8, which matches columns="2" and tilecount="4" in
        // tiles.tsx.
        write_png(dir.path() / "img" / "tiles.png", 16, 16, tile_pixel);
        write_png(dir.path() / "img" / "big.png", 16, 16, [](int x, int y) {
            // Red falls by 10 per column and green rises by 15 per row, so pixel (15, 15) is (105,
            // 225, 7), as the drawing test checks.
            return Color{static_cast<std::uint8_t>(255 - x * 10), static_cast<std::uint8_t>(y * 15), 7, 255};
        });
        write_png(dir.path() / "img" / "small.png", 4, 4, [](int x, int y) {
            return Color{static_cast<std::uint8_t>(x * 60), 200, static_cast<std::uint8_t>(y * 60), 255};
        });
        // The image path is relative to tiles.tsx, which sits at the folder's root.
        write_file(dir.path() / "tiles.tsx",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.8\" name=\"tiles\" "
                   "tilewidth=\"8\" tileheight=\"8\" tilecount=\"4\" columns=\"2\">\n"
                   " <image source=\"img/tiles.png\" width=\"16\" height=\"16\"/>\n</tileset>\n");
    }

    std::string tilesets() const {
        // Each firstgid follows the previous set's tile count: gids 1–4 come from tiles.tsx, 5 is
        // the big tile and 6 the small one.
        return " <tileset firstgid=\"1\" source=\"tiles.tsx\"/>\n"
               " <tileset firstgid=\"5\" name=\"big\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"1\" "
               "columns=\"1\">\n"
               "  <image source=\"img/big.png\" width=\"16\" height=\"16\"/>\n </tileset>\n"
               " <tileset firstgid=\"6\" name=\"small\" tilewidth=\"4\" tileheight=\"4\" tilecount=\"1\" "
               "columns=\"1\">\n"
               "  <image source=\"img/small.png\" width=\"4\" height=\"4\"/>\n </tileset>\n";
    }

    // 8 × 6 cells: a ground layer, a hidden layer, and an upper layer with the
    // transparent tile and the larger and smaller tiles.
    std::string picture_map(const std::string& walls = limites("")) const {
        // 48 = 8 × 6 cells in row-major order. Every cell of the hidden layer holds tile 2, and 0
        // leaves an upper cell empty.
        std::vector<int> ground(48), hidden(48, 2), upper(48, 0);
        // The formula spreads tiles 1–3 over the ground; for example i = 9 gives 1 + (63 + 1) % 3
        // = 2.
        for (int i = 0; i < 48; ++i) ground[static_cast<std::size_t>(i)] = 1 + (i * 7 + i / 8) % 3;
        // Index 5 is cell (5, 0); with the upper layer also empty there, the window keeps its
        // fill.
        ground[5] = 0;
        // Index 9 is cell (1, 1), 10 is (2, 1), 20 is (4, 2) and 47 is the last cell (7, 5).
        upper[9] = 4;
        upper[10] = 5;
        upper[20] = 6;
        upper[47] = 4;
        return tmx_map(8, 6, 8, 8,
                       tilesets() + csv_layer(1, "sol", 8, 6, ground) + csv_layer(2, "cache", 8, 6, hidden, false) +
                           csv_layer(3, "dessus", 8, 6, upper) + walls);
    }

    // Returns the full path of the saved file, ready for the Map constructor.
    std::string write_map(const std::string& text, const std::string& name = "m.tmx") {
        write_file(dir.path() / name, text);
        return dir / name;
    }

    TempDir dir;
    Surface screen = Surface::create(320, 200, false);
};

TEST_F(MapFiles, CollisionShapesFollowTheFile) {
    const std::string objects =
        "  <object id=\"1\" x=\"10.5\" y=\"20\" width=\"2.25\" height=\"8\"/>\n"
        "  <object id=\"2\" x=\"100\" y=\"50\"><polygon points=\"0,0 10,0 10,5.5\"/></object>\n"
        "  <object id=\"3\" x=\"200\" y=\"10\"><polyline points=\"0,0 30,0\"/></object>\n"
        "  <object id=\"4\" x=\"300\" y=\"10\" width=\"0\" height=\"12\"/>\n"
        "  <object id=\"5\" x=\"400\" y=\"100\" width=\"10\" height=\"20\"><ellipse/></object>\n"
        "  <object id=\"6\" x=\"500\" y=\"100\"><point/></object>\n"
        "  <object id=\"7\" x=\"600.9\" y=\"0.9\" width=\"1.1\" height=\"1.1\" rotation=\"45\"/>\n";
    // Zoom 6 scales every coordinate and size read from the file.
    const Map map(write_map(picture_map(limites(objects))), screen, 6);

    // An 8-pixel tile at zoom 6 is 48 window pixels.
    EXPECT_EQ(map.tile_width, 48);
    EXPECT_EQ(map.tile_height, 48);
    EXPECT_EQ(map.camera_x, 0);
    EXPECT_EQ(map.id, 1);
    // Each value cut on its own: 2.25 × 6 = 13.5 gives 13; 600.9 × 6 = 3605.4 and 1.1 × 6 = 6.6.
    const std::vector<Rect> rects{{63, 120, 13, 48}, {2400, 600, 60, 120}, {3605, 5, 6, 6}};
    // Object 1 gives 10.5 × 6 = 63 and 20 × 6 = 120. The ellipse keeps its rectangle, (2400, 600,
    // 60, 120). Object 7's rotation leaves its rectangle unturned, and 0.9 × 6 = 5.4 gives 5.
    // Objects 4 and 6 give no rectangle.
    EXPECT_EQ(map.collision_rects, rects);
    ASSERT_EQ(map.collision_polygons.size(), 2u);
    // Points are offset by the object's (100, 50) and scaled: (600, 300) plus (60, 0) and (60,
    // 33), where 5.5 × 6 = 33.
    const Map::PointList triangle{{600, 300}, {660, 300}, {660, 333}};
    EXPECT_EQ(map.collision_polygons[0], triangle);
    EXPECT_EQ(Map::polygon_to_rect(triangle), Rect(600, 300, 60, 33));
    // The polyline from (200, 10), 30 long, gives (1200, 60) with width 180 and height 0.
    EXPECT_EQ(Map::polygon_to_rect(map.collision_polygons[1]), Rect(1200, 60, 180, 0));

    struct Case {
        Rect box;
        bool hit;
        const char* why;
    };
    // A box that only touches a shape's edge does not collide; at least one pixel must overlap.
    const Case cases[] = {
        {{580, 300, 20, 20}, false, "right edge on the triangle's left edge"},
        {{581, 300, 20, 20}, true, "one pixel into the triangle's box"},
        {{640, 333, 20, 20}, false, "below the triangle's box, whose height 33 was cut"},
        {{56, 120, 20, 20}, true, "over the rectangle's left part"},
        {{76, 120, 20, 20}, false, "touching the rectangle's cut right edge 76"},
        {{75, 120, 20, 20}, true, "one pixel into it"},
        {{63, 120, 0, 20}, false, "a box of zero width collides with nothing"},
        {{1250, 50, 20, 20}, false, "across the flat polyline"},
        {{1795, 60, 20, 20}, false, "over the object of width 0"},
        {{2410, 610, 5, 5}, true, "an ellipse blocks as its rectangle"},
        {{2400, 600, 2, 2}, true, "inside the ellipse's rectangle corner"},
        {{2995, 595, 20, 20}, false, "over the point object"},
    };
    // The flat polyline's zero-height box blocks nothing, even for a box spanning its y of 60.
    for (const Case& c : cases) EXPECT_EQ(map.collides(c.box), c.hit) << c.why;
}

TEST(PolygonToRect, EachValueCutTowardZero) {
    // Width and height are cut from the float differences: 3.7 − (−1.5) = 5.2 gives 5, and 4.2 +
    // 2.5 = 6.7 gives 6. Cutting the ends first would give 3 − (−1) = 4.
    EXPECT_EQ(Map::polygon_to_rect({{-1.5, -2.5}, {3.7, 4.2}}), Rect(-1, -2, 5, 6));
    // A single point gives an empty box.
    EXPECT_EQ(Map::polygon_to_rect({{5.9, 5.9}}), Rect(5, 5, 0, 0));
    // The box spans the least and greatest coordinates over all points, not just the first and
    // last.
    EXPECT_EQ(Map::polygon_to_rect({{10, 0}, {0, 10}, {4, 4}}), Rect(0, 0, 10, 10));
}

TEST_F(MapFiles, EmptyLimitesBlocksNothing) {
    const Map map(write_map(picture_map()), screen, 6);
    for (const Rect box : {Rect(0, 0, 20, 20), Rect(-1000, -1000, 5000, 5000), Rect(100, 100, 1, 1)}) {
        EXPECT_FALSE(map.collides(box));
    }
}

TEST_F(MapFiles, BrokenMapsFailNamingTheFile) {
    const std::string no_limites =
        write_map(tmx_map(8, 6, 8, 8, tilesets() + csv_layer(1, "sol", 8, 6, std::vector<int>(48, 1))), "a.tmx");
    const std::string tile_limites =
        write_map(tmx_map(8, 6, 8, 8, tilesets() + csv_layer(1, "limites", 8, 6, std::vector<int>(48, 1))), "b.tmx");
    const std::string no_image = write_map(
        tmx_map(2, 1, 8, 8,
                " <tileset firstgid=\"1\" name=\"x\" tilewidth=\"8\" tileheight=\"8\" tilecount=\"1\" columns=\"1\">\n"
                "  <image source=\"img/absent.png\" width=\"8\" height=\"8\"/>\n </tileset>\n" +
                    csv_layer(1, "sol", 2, 1, {1, 1}) + limites("")),
        "c.tmx");
    // missing.tmx is never written. The other three cover a file without a "limites" layer, one
    // whose "limites" is a tile layer, and a tileset image that is absent.
    for (const std::string& path : {dir / "missing.tmx", no_limites, tile_limites, no_image}) {
        try {
            const Map map(path, screen, 6);
            // ADD_FAILURE records the failure and lets the loop go on to the next path.
            ADD_FAILURE() << "no failure for " << path;
        } catch (const std::exception& e) {
            // Only the file name is searched for in the message, not the whole path.
            const std::string file = fs::path(path).filename().string();
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
}

TEST_F(MapFiles, CellsLandScaledUnderTheCamera) {
    Map map(write_map(picture_map()), screen, 6);
    // A negative camera moves the map right and down, so cell (0, 0) starts at (40, 16).
    map.set_camera(-40, -16);
    fill(screen, Color{20, 20, 20});
    map.draw(screen);
    // Cell (0, 0) holds tile 1 (the picture's first quadrant); it starts at (40, 16), each
    // map pixel six window pixels wide.
    EXPECT_TRUE(same_rgb(pixel_at(screen, {40, 16}), tile_pixel(0, 0)));
    // Map pixel (3, 2) covers window pixels 58–63 across, so +5 is its last column.
    EXPECT_TRUE(same_rgb(pixel_at(screen, {40 + 6 * 3 + 5, 16 + 6 * 2}), tile_pixel(3, 2)));
    EXPECT_TRUE(same_rgb(pixel_at(screen, {39, 16}), Color{20, 20, 20}));
    // The hidden layer's tile 2 is nowhere; cell (5, 0) is empty and keeps the fill.
    EXPECT_TRUE(same_rgb(pixel_at(screen, {40 + 5 * 48 + 10, 20}), Color{20, 20, 20}));
    // Cell (2, 1) holds the 16 × 16 tile squeezed into one 48-pixel cell: its last source
    // pixel ends the cell and its first pixel starts it.
    EXPECT_TRUE(same_rgb(pixel_at(screen, {40 + 2 * 48 + 47, 16 + 48 + 47}), Color{255 - 150, 225, 7}));
    // big.png's pixel (0, 0) is (255, 0, 7).
    EXPECT_TRUE(same_rgb(pixel_at(screen, {40 + 2 * 48, 16 + 48}), Color{255, 0, 7}));
}

TEST_F(MapFiles, CameraAt440And160PutsTheFirstCellThere) {
    Surface window = Surface::create(1280, 720, false);
    Map map(write_map(picture_map()), window, 6);
    map.set_camera(-440, -160);
    fill(window, Color{20, 20, 20});
    map.draw(window);
    EXPECT_TRUE(same_rgb(pixel_at(window, {440, 160}), tile_pixel(0, 0)));
    EXPECT_TRUE(same_rgb(pixel_at(window, {439, 160}), Color{20, 20, 20}));
    EXPECT_TRUE(same_rgb(pixel_at(window, {440, 159}), Color{20, 20, 20}));
}

// The cached, window-clipped drawing gives exactly the picture of drawing every cell afresh.
TEST_F(MapFiles, DrawingMatchesThePlainMethod) {
    struct Case {
        int w, h, cam_x, cam_y;
    };
    // The map is 8 × 48 = 384 by 6 × 48 = 288 window pixels, so camera (383, 287) leaves only its
    // last pixel in view. A camera of −5000 puts the map wholly outside the window, and a 1 × 1
    // window tests the smallest clip.
    const Case cases[] = {{320, 200, 0, 0},     {301, 203, -37, -11}, {97, 61, 130, 77},    {64, 37, -400, 5},
                          {333, 211, 250, 190}, {1, 1, 47, 47},       {400, 300, -5000, 0}, {300, 300, 383, 287}};
    for (const Case& c : cases) {
        // The window is replaced before the Map is built, because the constructor takes the
        // window.
        screen = Surface::create(c.w, c.h, false);
        Map map(write_map(picture_map()), screen, 6);
        map.set_camera(c.cam_x, c.cam_y);
        Surface reference = Surface::create(c.w, c.h, false);
        fill(screen, Color{20, 20, 20});
        fill(reference, Color{20, 20, 20});
        map.draw(screen);
        naive_map_draw(map, reference);
        EXPECT_EQ(count_differences(screen, reference), 0)
            << c.w << "x" << c.h << " camera " << c.cam_x << "," << c.cam_y;
    }
}

}  // namespace
}  // namespace korvel::test
