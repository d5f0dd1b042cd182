// Window events as plain values, and the keyboard state.
//
// Keys are named by what the active keyboard layout puts on them (an AZERTY "Z" is Key::Z).
// A key-down carries the text it typed: SDL delivers that text as a separate event right
// after the key-down, and take_events() pairs the two. Text typed with no key-down (an
// input method, a synthetic "type") becomes a key-down of Key::Other with that text.
// Key repeat is not used: a held key gives one key-down.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/geometry.hpp"

namespace korvel {

enum class Key {
    Other,
    Z,
    Q,
    S,
    D,
    W,
    A,
    Digit1,
    Digit2,
    Space,
    Escape,
    Return,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    KeypadEnter,
};

struct Event {
    enum class Type { Quit, KeyDown, MouseDown, Resize };

    Type type = Type::Quit;
    Key key = Key::Other;  // KeyDown
    std::string text;      // KeyDown: UTF-8 text the key typed, possibly empty
    int button = 0;        // MouseDown: 1 is the left button
    Point pos;             // MouseDown: window coordinates
    int width = 0;         // Resize
    int height = 0;        // Resize

    static Event quit() { return {}; }
    static Event key_down(Key k, std::string typed = {}) {
        Event e;
        e.type = Type::KeyDown;
        e.key = k;
        e.text = std::move(typed);
        return e;
    }
    static Event mouse_down(int button, Point p) {
        Event e;
        e.type = Type::MouseDown;
        e.button = button;
        e.pos = p;
        return e;
    }
    static Event resize(int w, int h) {
        Event e;
        e.type = Type::Resize;
        e.width = w;
        e.height = h;
        return e;
    }
    bool is_key_down(Key k) const { return type == Type::KeyDown && key == k; }
};

// The keys held at one moment.
class HeldKeys {
public:
    HeldKeys() = default;
    HeldKeys(std::initializer_list<Key> keys) {
        for (Key k : keys) press(k);
    }
    explicit HeldKeys(const std::vector<Key>& keys) {
        for (Key k : keys) press(k);
    }
    bool held(Key k) const { return k != Key::Other && (bits_ & bit(k)) != 0; }
    void press(Key k) {
        if (k != Key::Other) bits_ |= bit(k);
    }
    friend bool operator==(HeldKeys, HeldKeys) = default;

private:
    static std::uint32_t bit(Key k) { return std::uint32_t{1} << static_cast<unsigned>(k); }
    std::uint32_t bits_ = 0;
};

// What the frame loop reads of the keyboard and the window in one frame: the batch of
// events, then the keys held once that batch has been taken. The shell takes it once and
// hands it to the screens, the player, the fog and the stillness timer.
struct FrameInput {
    std::vector<Event> events;
    HeldKeys held;
};

// Every pending event, oldest first.
std::vector<Event> take_events();
// Drops every pending event.
void discard_events();
// The keys held now (the keyboard state as of the last events taken).
HeldKeys held_keys();

// Test seam: lets tests hand the game batches of events and a keyboard state without a
// keyboard. The shipped program never calls these.
namespace testing {
// While a script is installed, take_events() returns its batches one by one (then empty
// ones), discard_events() drops the next batch, and key_held() reads the scripted state.
void script_events(std::vector<std::vector<Event>> batches);
void push_batch(std::vector<Event> batch);
void set_held_keys(std::initializer_list<Key> keys);
void set_held_keys(const std::vector<Key>& keys);
// Back to the real event queue and keyboard.
void use_real_input();
}  // namespace testing

}  // namespace korvel
