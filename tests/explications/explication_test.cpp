#include "explications/explication.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explications/intro_niveaux.hpp"
#include "game/level.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/font.hpp"
#include "support/app_fixture.hpp"
#include "support/code_points.hpp"

namespace korvel {
namespace {

using Lines = std::vector<std::string>;

using test::code_points;

// Ten pixels per character.
int fake_measure(std::string_view s) { return 10 * static_cast<int>(code_points(s)); }

struct WrapCase {
    const char* text;
    int max_width;
    Lines expected;
};

TEST(WrapText, FollowsTheRuleWithOneMeasureOfTheWholeCandidate) {
    const WrapCase cases[] = {
        // The third word's candidate, trailing space included, is 120 px.
        {"abc def ghi", 100, {"abc def", "ghi"}},
        // A word too wide for the first candidate: the empty line goes out before it.
        {"abcdefghij", 100, {"", "abcdefghij"}},
        {"abcdefghijklmno pq", 100, {"", "abcdefghijklmno", "pq"}},
        // Exactly the width is accepted...
        {"abcd efgh", 100, {"abcd efgh"}},
        // ...but a trailing space adds an empty word whose candidate ends in two spaces.
        {"abcd efgh ", 100, {"abcd efgh", ""}},
        {"abc def", 80, {"abc def"}},
        // A leading space counts in the width up to the first break, and is never shown.
        {" abc def", 80, {"abc", "def"}},
        {"", 100, {""}},
        {"ab\n\nc", 100, {"ab", "", "c"}},
        {"ab\n", 100, {"ab", ""}},
        // Runs of spaces inside a line stay; other white space stays inside words.
        {"a  b", 200, {"a  b"}},
        {"a\tb c", 40, {"a\tb", "c"}},
        {"ab\t", 100, {"ab"}},
        {"ab\u00a0", 100, {"ab"}},
        // Not even a space fits: an empty line first, a word per line, two lines per empty paragraph.
        {"ab cd\n\nx", 0, {"", "ab", "cd", "", "", "", "x"}},
        {"ab", -1, {"", "ab"}},
        // Code points, not bytes, are what gets measured.
        {"été déjà", 90, {"été déjà"}},
    };
    for (const WrapCase& c : cases) {
        EXPECT_EQ(wrap_text(c.text, fake_measure, c.max_width), c.expected) << '"' << c.text << "\" at " << c.max_width;
    }
}

TEST(WrapText, MeasuresEachWholeCandidateOnce) {
    // Kerning makes a string's width differ from the sum of its parts: the rule asks the
    // font about the whole candidate, trailing space included, once per word.
    std::vector<std::string> asked;
    const MeasureFn recording = [&](std::string_view s) {
        asked.emplace_back(s);
        return fake_measure(s);
    };
    EXPECT_EQ(wrap_text("ab cd efghi\n\nj", recording, 60), (Lines{"ab cd", "efghi", "", "j"}));
    EXPECT_EQ(asked, (Lines{"ab ", "ab cd ", "ab cd efghi ", " ", "j "}));
}

// Every word of the text, in order (lines break only at spaces, words are never split).
std::vector<std::string> words_of(const std::vector<std::string>& pieces) {
    std::vector<std::string> words;
    for (const std::string& piece : pieces) {
        std::string word;
        for (char c : piece + " ") {
            if (c == ' ' || c == '\n') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
    }
    return words;
}

using WrapTextOnAnApp = test::AppFixture;

TEST_F(WrapTextOnAnApp, RealTextsFitTheBoxWithTheRealFont) {
    const Font font = app().fonts().find("Arial", 25, false);
    constexpr int wrap_width = 728;
    for (std::string_view texte : {TEXTE_NIVEAU1, TEXTE_NIVEAU2, TEXTE_NIVEAU3}) {
        const Lines lines = wrap_text(texte, font, wrap_width);
        EXPECT_GT(lines.size(), 1 + static_cast<std::size_t>(std::count(texte.begin(), texte.end(), '\n')));
        for (const std::string& line : lines) {
            EXPECT_TRUE(font.measure(line) <= wrap_width || line.find(' ') == std::string::npos) << line;
            EXPECT_TRUE(line.empty() || (line.front() != ' ' && line.back() != ' ')) << '"' << line << '"';
        }
        EXPECT_EQ(words_of(lines), words_of({std::string(texte)}));
    }
}

class Typing : public test::AppFixture {
protected:
    DialogueBox box(std::string text) {
        return DialogueBox(time_, std::move(text), app().fonts().find("Arial", 25, false), {0, 0, 800, 300});
    }
    // One update a little more than the interval after the previous one.
    void step(DialogueBox& b) {
        time_.advance_ms(30);
        b.update();
    }
};

TEST_F(Typing, EachLineCostsOneStepPerCharacterAndOneMore) {
    DialogueBox b = box("ab\n\nc");
    ASSERT_EQ(b.lines, (Lines{"ab", "", "c"}));
    EXPECT_EQ(b.current_lines, Lines{""});
    const Lines expected[] = {{"a"}, {"ab"}, {"ab", ""}, {"ab", "", ""}, {"ab", "", "c"}};
    for (const Lines& shown : expected) {
        step(b);
        EXPECT_EQ(b.current_lines, shown);
        EXPECT_FALSE(b.finished);
    }
    step(b);
    EXPECT_TRUE(b.finished);
    step(b);
    EXPECT_EQ(b.current_lines, expected[4]);
}

TEST_F(Typing, EmptyTextFinishesAtTheFirstStep) {
    DialogueBox b = box("");
    EXPECT_EQ(b.lines, Lines{""});
    step(b);
    EXPECT_TRUE(b.finished);
    EXPECT_EQ(b.current_lines, Lines{""});
}

TEST_F(Typing, RealTextsTakeCPlusLStepsOneWholeCodePointAtATime) {
    for (std::string_view texte : {TEXTE_NIVEAU1, TEXTE_NIVEAU2, TEXTE_NIVEAU3}) {
        DialogueBox b = box(std::string(texte));
        std::size_t c = 0;
        for (const std::string& line : b.lines) c += code_points(line);
        const std::size_t l = b.lines.size();
        std::size_t steps = 0;
        while (!b.finished && steps <= c + l) {
            step(b);
            ++steps;
            // Shown lines are the wrapped ones, the last a beginning of its line cut between
            // two characters (the texts hold é, è, à and ’).
            const std::size_t k = b.current_lines.size() - 1;
            ASSERT_LE(b.current_lines.size(), b.lines.size());
            for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(b.current_lines[i], b.lines[i]);
            const std::string& last = b.current_lines[k];
            ASSERT_EQ(b.lines[k].compare(0, last.size(), last), 0);
            ASSERT_TRUE(last.size() == b.lines[k].size() ||
                        (static_cast<unsigned char>(b.lines[k][last.size()]) & 0xC0u) != 0x80u);
        }
        EXPECT_TRUE(b.finished);
        EXPECT_EQ(steps, c + l);
        EXPECT_EQ(b.current_lines, b.lines);
    }
}

TEST_F(Typing, FirstCharacterTwoFramesAfterTheBoxAtSixtyFramesASecond) {
    FrameClock clock(time_);
    DialogueBox b = box("Bonjour");
    b.update();  // the frame that built it
    EXPECT_EQ(b.current_lines, Lines{""});
    clock.tick(60);
    b.update();
    EXPECT_EQ(b.current_lines, Lines{""});
    clock.tick(60);
    b.update();
    EXPECT_EQ(b.current_lines, Lines{"B"});
    clock.tick(60);
    b.update();
    EXPECT_EQ(b.current_lines, Lines{"B"});
    clock.tick(60);
    b.update();
    EXPECT_EQ(b.current_lines, Lines{"Bo"});
}

TEST_F(Typing, AtMostOneStepPerCallAndAClockGoingBackwardsHalts) {
    DialogueBox b = box("Bonjour");
    time_.set_wall(time_.wall() + 100.0);  // a long absence is not caught up
    b.update();
    EXPECT_EQ(b.current_lines, Lines{"B"});
    const double last = b.last_time;
    time_.set_wall(last - 5.0);
    for (int i = 0; i < 10; ++i) b.update();
    time_.set_wall(last + 0.02);
    b.update();
    EXPECT_EQ(b.current_lines, Lines{"B"});
    time_.set_wall(last + 0.03);
    b.update();
    EXPECT_EQ(b.current_lines, Lines{"Bo"});
}

using DialogueBoxDraw = test::AppFixture;

TEST_F(DialogueBoxDraw, RoundedBoxOutlineAndUnclippedText) {
    Surface& screen = window_at(1280, 720);
    const Color page{70, 10, 10};
    fill(screen, page);
    DialogueBox b(time_, "WWWWWWWWWW WWWWWWWWWW", app().fonts().find("Arial", 25, false), {100, 100, 300, 40});
    for (int i = 0; i < 40; ++i) {
        time_.advance_ms(30);
        b.update();
    }
    ASSERT_EQ(b.current_lines.size(), 2u);  // the second line lies below the box's bottom edge
    b.draw(screen);
    EXPECT_EQ(pixel_at(screen, {100, 100}), page);  // outside the rounded corner
    EXPECT_EQ(pixel_at(screen, {100, 120}), BLACK);
    EXPECT_EQ(pixel_at(screen, {103, 120}), BLACK);
    EXPECT_EQ(pixel_at(screen, {395, 125}), (Color{46, 46, 46}));
    EXPECT_EQ(pixel_at(screen, {399, 125}), BLACK);
    // Both lines are drawn, from (left + 20, top + 20 + i × line spacing).
    const int skip = b.font.line_skip();
    auto bright_in_row_band = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 120; x < 500; ++x) {
                if (pixel_at(screen, {x, y}).r > 200) return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(bright_in_row_band(104, 120));
    EXPECT_TRUE(bright_in_row_band(120, 120 + skip));
    EXPECT_TRUE(bright_in_row_band(140, 120 + 2 * skip));  // below the box
}

}  // namespace
}  // namespace korvel
