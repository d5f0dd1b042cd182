/*
 * Tests how input becomes the game's Event values along two paths. RealEvents pushes raw SDL
 * events onto SDL's own queue and reads them back through an App's input. ScriptedInput hands out
 * prepared batches and held keys. The cases cover pairing text with its key-down, dropping key
 * repeats, and converting quit, mouse-button and resize events.
 */
#include "platform/events.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/app.hpp"

namespace korvel {
namespace {

// SDL's own event queue, through an App left with its real input.
class RealEvents : public ::testing::Test {
protected:
    // Clears anything queued before the test, such as events from window creation, so each batch
    // holds only what the test pushed.
    void SetUp() override { app_.input().discard_events(); }
    std::vector<Event> take_events() { return app_.input().take_events(); }
    static void push_key(SDL_Keycode sym, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&e);
    }
    static void push_text(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // Copies at most size - 1 bytes into the zero-initialised event. The last byte stays zero,
        // so the text is always terminated.
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    }
    App app_;
};

TEST_F(RealEvents, TextIsPairedWithItsKeyDown) {
    push_key(SDLK_z);
    push_text("z");
    push_key(SDLK_ESCAPE);
    push_key(SDLK_q, /*repeat=*/true);  // key repeat is not used: dropped with its text
    push_text("q");
    push_text("\xc3\xa9");  // text with no key-down
    const std::vector<Event> batch = take_events();
    // The three events are: z with its text, Escape, and the lone "é". The repeated q and its text
    // are both gone.
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_TRUE(batch[0].is_key_down(Key::Z));
    EXPECT_EQ(batch[0].text, "z");
    EXPECT_TRUE(batch[1].is_key_down(Key::Escape));
    EXPECT_EQ(batch[1].text, "");
    // Text that arrives with no key-down still becomes a key-down, of Key::Other, carrying that
    // text.
    EXPECT_TRUE(batch[2].is_key_down(Key::Other));
    EXPECT_EQ(batch[2].text, "\xc3\xa9");
}

TEST_F(RealEvents, QuitMouseAndResizeBecomeValues) {
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
    SDL_Event m{};
    m.type = SDL_MOUSEBUTTONDOWN;
    m.button.button = 3;
    m.button.x = 300;
    m.button.y = 200;
    SDL_PushEvent(&m);
    SDL_Event r{};
    r.type = SDL_WINDOWEVENT;
    r.window.event = SDL_WINDOWEVENT_RESIZED;
    r.window.data1 = 801;
    r.window.data2 = 600;
    SDL_PushEvent(&r);
    const std::vector<Event> batch = take_events();
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].type, Event::Type::Quit);
    EXPECT_EQ(batch[1].type, Event::Type::MouseDown);
    EXPECT_EQ(batch[1].button, 3);
    EXPECT_EQ(batch[1].pos, (Point{300, 200}));
    EXPECT_EQ(batch[2].type, Event::Type::Resize);
    EXPECT_EQ(batch[2].width, 801);
    EXPECT_EQ(batch[2].height, 600);
    // The first take_events drained the queue, so a second call finds nothing.
    EXPECT_TRUE(take_events().empty());
}

TEST(ScriptedEvents, BatchesAndHeldKeysComeFromTheScript) {
    ScriptedInput input;
    // Three batches. Each take_events returns the next batch in order.
    input.script({{Event::key_down(Key::Space)}, {Event::quit()}, {Event::resize(1, 1)}});
    input.set_held_keys({Key::Z, Key::D});
    EXPECT_TRUE(input.held_keys().held(Key::Z));
    EXPECT_FALSE(input.held_keys().held(Key::Q));
    EXPECT_TRUE(input.take_events().at(0).is_key_down(Key::Space));
    input.discard_events();  // drops the quit batch
    // push_batch appends after the batches still waiting, so the resize batch comes out before
    // this quit.
    input.push_batch({Event::quit()});
    EXPECT_EQ(input.take_events().at(0).type, Event::Type::Resize);
    EXPECT_EQ(input.take_events().at(0).type, Event::Type::Quit);
    // Once the script is used up, take_events returns an empty batch rather than failing.
    EXPECT_TRUE(input.take_events().empty());
}

}  // namespace
}  // namespace korvel
