// Window events as plain values, and the keyboard state.
//
// Keys are named by what the active keyboard layout puts on them (an AZERTY "Z" is Key::Z).
// A key-down carries the text it typed: SDL delivers that text as a separate event right
// after the key-down, and take_events() pairs the two. Text typed with no key-down (an
// input method, a synthetic "type") becomes a key-down of Key::Other with that text.
// Key repeat is not used: a held key gives one key-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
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
    std::string text{};    // KeyDown: UTF-8 text the key typed, possibly empty
    int button = 0;        // MouseDown: 1 is the left button
    Point pos{};           // MouseDown: window coordinates
    int width = 0;         // Resize
    int height = 0;        // Resize

    static Event quit() { return {}; }
    static Event key_down(Key k, std::string typed = {}) {
        return {.type = Type::KeyDown, .key = k, .text = std::move(typed)};
    }
    static Event mouse_down(int button, Point p) { return {.type = Type::MouseDown, .button = button, .pos = p}; }
    static Event resize(int w, int h) { return {.type = Type::Resize, .width = w, .height = h}; }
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

// Where events and the keyboard state come from. The game reads SDL's; tests and tools hand
// it scripted batches and a scripted keyboard instead.
class Input {
public:
    virtual ~Input() = default;
    // Every pending event, oldest first.
    virtual std::vector<Event> take_events() = 0;
    // Drops every pending event.
    virtual void discard_events() = 0;
    // The keys held now (the keyboard state as of the last events taken).
    virtual HeldKeys held_keys() const = 0;
};

// The window's events and the keyboard, through SDL.
class SdlInput final : public Input {
public:
    std::vector<Event> take_events() override;
    void discard_events() override;
    HeldKeys held_keys() const override;
};

// Batches handed out one by one (then empty ones) and a keyboard held as told.
class ScriptedInput final : public Input {
public:
    std::vector<Event> take_events() override;
    // Drops the next batch.
    void discard_events() override;
    HeldKeys held_keys() const override { return held_; }

    void push_batch(std::vector<Event> batch) { batches_.push_back(std::move(batch)); }
    // These batches in place of whatever was still pending.
    void script(std::vector<std::vector<Event>> batches) {
        batches_.assign(std::make_move_iterator(batches.begin()), std::make_move_iterator(batches.end()));
    }
    void set_held_keys(HeldKeys keys) { held_ = keys; }
    std::size_t pending_batches() const { return batches_.size(); }

private:
    std::deque<std::vector<Event>> batches_;
    HeldKeys held_;
};

}  // namespace korvel
