#include "explications/intro_niveaux.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "test_window.hpp"

namespace korvel {
namespace {

struct Module {
    void (*update_layout)(Surface&);
    void (*draw)(Surface&);
    std::string_view (*texte)();
    const DialogueBox* (*dialogue)();
    void (*reset)();
};

const Module MODULES[] = {
    {intro_niveau1::update_layout, intro_niveau1::draw, intro_niveau1::texte, intro_niveau1::dialogue,
     intro_niveau1::reset_for_tests},
    {intro_niveau2::update_layout, intro_niveau2::draw, intro_niveau2::texte, intro_niveau2::dialogue,
     intro_niveau2::reset_for_tests},
    {intro_niveau3::update_layout, intro_niveau3::draw, intro_niveau3::texte, intro_niveau3::dialogue,
     intro_niveau3::reset_for_tests},
};

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    return n;
}

std::size_t occurrences(std::string_view s, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class IntroScreens : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Module& m : MODULES) m.reset();
    }
    void TearDown() override {
        for (const Module& m : MODULES) m.reset();
        testing::use_fake_time(nullptr);
    }
};

TEST_F(IntroScreens, TextsAreTheGamesOwn) {
    struct Expected {
        std::size_t code_points, bytes, line_feeds, apostrophes;
        bool ends_with_line_feed;
    };
    const Expected expected[] = {{390, 394, 6, 0, true}, {301, 310, 5, 2, true}, {378, 388, 2, 2, false}};
    for (int i = 0; i < 3; ++i) {
        const std::string_view t = MODULES[i].texte();
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(code_points(t), expected[i].code_points);
        EXPECT_EQ(t.size(), expected[i].bytes);
        EXPECT_EQ(occurrences(t, "\n"), expected[i].line_feeds);
        EXPECT_EQ(occurrences(t, "’"), expected[i].apostrophes);
        EXPECT_EQ(occurrences(t, "'"), 0u);
        EXPECT_EQ(t.back() == '\n', expected[i].ends_with_line_feed);
    }
    EXPECT_NE(MODULES[0].texte().find("\n Pour te déplcaer"), std::string_view::npos);
    EXPECT_NE(MODULES[0].texte().find("entrée. \nMaintenant"), std::string_view::npos);
    EXPECT_NE(MODULES[0].texte().find("bon courage \n\nAppuie sur ESPACE pour continuer...\n"), std::string_view::npos);
    EXPECT_NE(MODULES[2].texte().find("fais attention \nBon courage"), std::string_view::npos);
}

TEST_F(IntroScreens, LayoutTable) {
    struct Row {
        int w, h;
        Rect box;
        int font_size, wrap_width;
    };
    const Row rows[] = {
        {1280, 720, {256, 216, 768, 288}, 25, 728}, {800, 600, {160, 180, 480, 240}, 22, 440},
        {999, 601, {200, 180, 599, 240}, 22, 559},  {1000, 658, {200, 197, 600, 263}, 23, 560},
        {1000, 657, {200, 197, 600, 262}, 22, 560}, {66, 400, {13, 120, 39, 160}, 22, -1},
    };
    for (const Row& r : rows) {
        Surface& screen = test::window_at(r.w, r.h);
        ASSERT_EQ(screen.width(), r.w);
        ASSERT_EQ(screen.height(), r.h);
        for (const Module& m : MODULES) m.update_layout(screen);
        for (const Module& m : MODULES) {
            SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
            const DialogueBox* b = m.dialogue();
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->box_rect, r.box);
            EXPECT_EQ(b->font.size(), r.font_size);
            EXPECT_EQ(b->box_rect.width - 2 * b->padding, r.wrap_width);
            EXPECT_EQ(b->speed, 40);
            EXPECT_EQ(b->text, m.texte());
            EXPECT_EQ(b->lines, wrap_text(m.texte(), find_font("Arial", r.font_size, false), r.wrap_width));
            EXPECT_EQ(b->current_lines, std::vector<std::string>{""});
        }
    }
    // With a negative wrap width every paragraph opens with an empty line and each empty
    // line of the text becomes two.
    const std::vector<std::string>& lines = MODULES[0].dialogue()->lines;
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"", "Bienvenue", "dans"}));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"pour", "continuer...", "", ""}));
}

TEST_F(IntroScreens, FirstDrawBuildsTheBoxOnTheDarkRedPage) {
    testing::FakeTime time;
    testing::use_fake_time(&time);
    Surface& screen = test::window_at(1280, 720);
    fill(screen, WHITE);
    EXPECT_EQ(intro_niveau2::dialogue(), nullptr);
    intro_niveau2::draw(screen);
    const DialogueBox* b = intro_niveau2::dialogue();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->box_rect, (Rect{256, 216, 768, 288}));
    EXPECT_EQ(b->current_lines, std::vector<std::string>{""});  // built and updated in one frame
    EXPECT_EQ(intro_niveau1::dialogue(), nullptr);
    EXPECT_EQ(intro_niveau3::dialogue(), nullptr);

    const Color page{70, 10, 10};
    const Color box{46, 46, 46};
    EXPECT_EQ(pixel_at(screen, {10, 10}), page);
    EXPECT_EQ(pixel_at(screen, {1270, 710}), page);
    EXPECT_EQ(pixel_at(screen, {256, 216}), page);  // the rounded corner
    EXPECT_EQ(pixel_at(screen, {257, 360}), BLACK);
    EXPECT_EQ(pixel_at(screen, {640, 360}), box);
    EXPECT_EQ(pixel_at(screen, {1015, 360}), box);

    // The same box goes on typing in later frames.
    for (int i = 0; i < 3; ++i) {
        time.advance_ms(17);
        intro_niveau2::draw(screen);
    }
    EXPECT_EQ(intro_niveau2::dialogue(), b);
    EXPECT_EQ(b->current_lines, std::vector<std::string>{"B"});
}

TEST_F(IntroScreens, ALayoutLongEnoughBeforeTheFirstDrawTypesAtOnce) {
    testing::FakeTime time;
    testing::use_fake_time(&time);
    Surface& screen = test::window_at(1280, 720);
    intro_niveau3::update_layout(screen);
    time.advance_ms(25);
    intro_niveau3::draw(screen);
    EXPECT_EQ(intro_niveau3::dialogue()->current_lines, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace korvel
