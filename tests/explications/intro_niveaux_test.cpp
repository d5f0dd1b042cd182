/*
 * Checks the three level introduction texts and the Introduction screens built from them. The
 * fixture builds one Introduction per text with the app's fonts and the test clock time_, and
 * destroys them before the app fixture tears down. The tests pin each text's size and line feeds.
 * They check the dialogue box that update_layout derives from the window size across several
 * sizes. They also check that a first draw builds the box for the drawn screen alone, and that the
 * box then types on as time_ is advanced.
 */
#include "explications/intro_niveaux.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/level.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "support/app_fixture.hpp"
#include "support/code_points.hpp"

namespace korvel {
namespace {

// Index i holds the text of level i + 1, which is why the traces below print i + 1.
constexpr std::string_view TEXTES[] = {TEXTE_NIVEAU1, TEXTE_NIVEAU2, TEXTE_NIVEAU3};

using test::code_points;

// Each search resumes one byte after the previous hit, so overlapping matches are counted too. An
// empty `what` matches at every position and gives s.size() + 1.
std::size_t occurrences(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class IntroScreens : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Every screen gets the same time_, so advancing it in a test drives the typing of each
        // box.
        for (std::string_view t : TEXTES) screens_.emplace_back(t, app().fonts(), time_);
    }
    // The screens hold fonts: they go before the App closes text rendering.
    void TearDown() override {
        screens_.clear();
        AppFixture::TearDown();
    }
    std::vector<Introduction> screens_;
};

TEST(IntroTexts, AreTheGamesOwn) {
    struct Expected {
        std::size_t code_points, bytes, line_feeds, apostrophes;
        bool ends_with_line_feed;
    };
    // The gap between bytes and code points is the number of extra UTF-8 bytes. Text 2 has 310 −
    // 301 = 9 of them, and its two ’ (three bytes each) account for 4 of those.
    const Expected expected[] = {{390, 394, 6, 0, true}, {301, 310, 5, 2, true}, {378, 388, 2, 2, false}};
    for (int i = 0; i < 3; ++i) {
        const std::string_view t = TEXTES[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(code_points(t), expected[i].code_points);
        EXPECT_EQ(t.size(), expected[i].bytes);
        EXPECT_EQ(occurrences(t, "\n"), expected[i].line_feeds);
        EXPECT_EQ(occurrences(t, "’"), expected[i].apostrophes);
        // Only the typographic apostrophe may appear, never the ASCII one.
        EXPECT_EQ(occurrences(t, "'"), 0u);
        // Texts 1 and 2 end on a line feed and text 3 does not, which changes the trailing lines
        // that wrap_text produces.
        EXPECT_EQ(t.back() == '\n', expected[i].ends_with_line_feed);
    }
    // Exact fragments, with the spaces around their line feeds, pin the text byte for byte at
    // these places.
    EXPECT_NE(TEXTE_NIVEAU1.find("\n Pour te déplcaer"), std::string_view::npos);
    EXPECT_NE(TEXTE_NIVEAU1.find("entrée. \nMaintenant"), std::string_view::npos);
    EXPECT_NE(TEXTE_NIVEAU1.find("bon courage \n\nAppuie sur ESPACE pour continuer...\n"), std::string_view::npos);
    EXPECT_NE(TEXTE_NIVEAU3.find("fais attention \nBon courage"), std::string_view::npos);
}

TEST_F(IntroScreens, LayoutTable) {
    struct Row {
        int w, h;
        Rect box;
        int font_size, wrap_width;
    };
    // In every row the box is inset 20 px on each side for wrapping, since 768 − 728 = 40. The
    // 1000×658 and 1000×657 rows straddle a rounding step: height 263 and font 23 against 262 and
    // 22. At 66 px wide the 39 px box leaves a wrap width of −1.
    const Row rows[] = {
        {1280, 720, {256, 216, 768, 288}, 25, 728}, {800, 600, {160, 180, 480, 240}, 22, 440},
        {999, 601, {200, 180, 599, 240}, 22, 559},  {1000, 658, {200, 197, 600, 263}, 23, 560},
        {1000, 657, {200, 197, 600, 262}, 22, 560}, {66, 400, {13, 120, 39, 160}, 22, -1},
    };
    for (const Row& r : rows) {
        // All rows resize the same shared window, so the ASSERTs make sure the resize really took
        // effect before the layout is read.
        Surface& screen = window_at(r.w, r.h);
        ASSERT_EQ(screen.width(), r.w);
        ASSERT_EQ(screen.height(), r.h);
        for (Introduction& m : screens_) m.update_layout(screen);
        for (const Introduction& m : screens_) {
            SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
            const DialogueBox* b = m.dialogue();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->box_rect, r.box);
            EXPECT_EQ(b->font.size(), r.font_size);
            EXPECT_EQ(b->box_rect.width - 2 * b->padding, r.wrap_width);
            EXPECT_EQ(b->speed, 40);
            EXPECT_EQ(b->text, m.texte());
            // The wrapped lines must be exactly those of wrap_text with non-bold Arial at the
            // row's font size.
            EXPECT_EQ(b->lines, wrap_text(m.texte(), app().fonts().find("Arial", r.font_size, false), r.wrap_width));
            // A new layout restarts typing from a single empty line.
            EXPECT_EQ(b->current_lines, std::vector<std::string>{""});
        }
    }
    // With a negative wrap width every paragraph opens with an empty line and each empty
    // line of the text becomes two.
    const std::vector<std::string>& lines = screens_[0].dialogue()->lines;
    // These lines come from the last row, 66×400, because that was the final update_layout.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"", "Bienvenue", "dans"}));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"pour", "continuer...", "", ""}));
}

// Before any draw or layout no box exists. Drawing screen 1 creates its box alone and leaves
// screens 0 and 2 without one.
TEST_F(IntroScreens, FirstDrawBuildsTheBoxOnTheDarkRedPage) {
    Surface& screen = window_at(1280, 720);
    fill(screen, WHITE);
    EXPECT_EQ(screens_[1].dialogue(), nullptr);
    screens_[1].draw(screen);
    const DialogueBox* b = screens_[1].dialogue();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->box_rect, (Rect{256, 216, 768, 288}));
    EXPECT_EQ(b->current_lines, std::vector<std::string>{""});  // built and updated in one frame
    EXPECT_EQ(screens_[0].dialogue(), nullptr);
    EXPECT_EQ(screens_[2].dialogue(), nullptr);

    const Color page{70, 10, 10};
    const Color box{46, 46, 46};
    EXPECT_EQ(pixel_at(screen, {10, 10}), page);
    EXPECT_EQ(pixel_at(screen, {1270, 710}), page);
    // The box's rounded corner leaves its exact corner pixel in the page colour, while one pixel
    // in at mid-height is the black border.
    EXPECT_EQ(pixel_at(screen, {256, 216}), page);  // the rounded corner
    EXPECT_EQ(pixel_at(screen, {257, 360}), BLACK);
    EXPECT_EQ(pixel_at(screen, {640, 360}), box);
    EXPECT_EQ(pixel_at(screen, {1015, 360}), box);

    // The same box goes on typing in later frames.
    for (int i = 0; i < 3; ++i) {
        // Three frames of 17 ms each (51 ms in all) have typed only the first character, and the
        // box object is kept rather than rebuilt.
        time_.advance_ms(17);
        screens_[1].draw(screen);
    }
    EXPECT_EQ(screens_[1].dialogue(), b);
    EXPECT_EQ(b->current_lines, std::vector<std::string>{"B"});
}

// When the box already exists from update_layout, the first draw after 25 ms types a character
// right away.
TEST_F(IntroScreens, ALayoutLongEnoughBeforeTheFirstDrawTypesAtOnce) {
    Surface& screen = window_at(1280, 720);
    screens_[2].update_layout(screen);
    time_.advance_ms(25);
    screens_[2].draw(screen);
    EXPECT_EQ(screens_[2].dialogue()->current_lines, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace korvel
