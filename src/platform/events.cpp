/*
 * Turns SDL's event queue into batches of Event values and reads the held keys from SDL's keyboard
 * state; ScriptedInput replays queued batches instead. Keys map to keycodes through one switch,
 * and ALL_KEYS lists what key_of and held_keys scan. take_events() joins each non-repeat key-down
 * with the text-input event that follows it, swallows the text a key repeat types, and breaks the
 * pairing on any other event.
 */
#include "platform/events.hpp"

#include <SDL.h>

#include <algorithm>
#include <optional>

namespace korvel {
namespace {

// Mapping by keycode follows what the layout puts on a key; Key::Other gives SDLK_UNKNOWN.
SDL_Keycode keycode_of(Key k) {
    switch (k) {
        case Key::Z: return SDLK_z;
        case Key::Q: return SDLK_q;
        case Key::S: return SDLK_s;
        case Key::D: return SDLK_d;
        case Key::W: return SDLK_w;
        case Key::A: return SDLK_a;
        case Key::Digit1: return SDLK_1;
        case Key::Digit2: return SDLK_2;
        case Key::Space: return SDLK_SPACE;
        case Key::Escape: return SDLK_ESCAPE;
        case Key::Return: return SDLK_RETURN;
        case Key::Backspace: return SDLK_BACKSPACE;
        case Key::Up: return SDLK_UP;
        case Key::Down: return SDLK_DOWN;
        case Key::Left: return SDLK_LEFT;
        case Key::Right: return SDLK_RIGHT;
        case Key::KeypadEnter: return SDLK_KP_ENTER;
        case Key::Other: break;
    }
    return SDLK_UNKNOWN;
}

// Every Key except Other; a new Key must be added both here and in keycode_of.
constexpr Key ALL_KEYS[] = {Key::Z,      Key::Q,      Key::S,     Key::D,      Key::W,          Key::A,
                            Key::Digit1, Key::Digit2, Key::Space, Key::Escape, Key::Return,     Key::Backspace,
                            Key::Up,     Key::Down,   Key::Left,  Key::Right,  Key::KeypadEnter};

// A linear search over the 17 listed keys; any unlisted keycode becomes Key::Other.
Key key_of(SDL_Keycode sym) {
    for (Key k : ALL_KEYS) {
        if (keycode_of(k) == sym) return k;
    }
    return Key::Other;
}

}  // namespace

std::vector<Event> SdlInput::take_events() {
    std::vector<Event> batch;
    // Index in `batch` of the key-down that the next text-input event belongs to.
    std::optional<std::size_t> awaiting_text;
    // Set by a repeat key-down so the text it types is swallowed instead of arriving as a
    // Key::Other event.
    bool drop_next_text = false;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        switch (e.type) {
            case SDL_QUIT:
                batch.push_back(Event::quit());
                // Any event other than text ends the pairing, so later text cannot attach to an
                // older key-down.
                awaiting_text.reset();
                break;
            case SDL_KEYDOWN:
                if (e.key.repeat != 0) {
                    drop_next_text = true;
                    awaiting_text.reset();
                    break;
                }
                batch.push_back(Event::key_down(key_of(e.key.keysym.sym)));
                // Kept as an index rather than a pointer, because later push_backs may reallocate
                // the vector.
                awaiting_text = batch.size() - 1;
                drop_next_text = false;
                break;
            case SDL_TEXTINPUT:
                if (drop_next_text) {
                    drop_next_text = false;
                } else if (awaiting_text) {
                    batch[*awaiting_text].text = e.text.text;
                } else {
                    // Text with no key-down waiting, as from an input method, becomes its own
                    // key-down of Key::Other.
                    batch.push_back(Event::key_down(Key::Other, e.text.text));
                }
                awaiting_text.reset();
                break;
            case SDL_MOUSEBUTTONDOWN:
                batch.push_back(Event::mouse_down(e.button.button, {e.button.x, e.button.y}));
                awaiting_text.reset();
                break;
            case SDL_MOUSEWHEEL: {
                // The wheel counts as buttons 4 (up) and 5 (down), pressed where the pointer is.
                if (e.wheel.y == 0) break;
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                batch.push_back(Event::mouse_down(e.wheel.y > 0 ? 4 : 5, {x, y}));
                awaiting_text.reset();
                break;
            }
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_RESIZED) {
                    batch.push_back(Event::resize(e.window.data1, e.window.data2));
                    awaiting_text.reset();
                }
                break;
            default: break;
        }
    }
    return batch;
}

void SdlInput::discard_events() {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

HeldKeys SdlInput::held_keys() const {
    HeldKeys keys;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (state == nullptr) return keys;
    for (Key k : ALL_KEYS) {
        // The state array is indexed by scancode, so each keycode is translated through the
        // current layout; scancodes outside the array are skipped.
        const SDL_Scancode sc = SDL_GetScancodeFromKey(keycode_of(k));
        if (sc > SDL_SCANCODE_UNKNOWN && sc < count && state[sc] != 0) keys.press(k);
    }
    return keys;
}

std::vector<Event> ScriptedInput::take_events() {
    if (batches_.empty()) return {};
    // Each call hands out the front batch; once the queue is empty, every call returns an empty
    // batch.
    std::vector<Event> batch = std::move(batches_.front());
    batches_.pop_front();
    return batch;
}

void ScriptedInput::discard_events() {
    // Only the next batch is dropped, matching one flush of the queue per call.
    if (!batches_.empty()) batches_.pop_front();
}

}  // namespace korvel
