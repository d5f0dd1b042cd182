// What every screen of the game is to the shell that runs them: the title menu, a level's
// introduction, a level, the pause menu and each of the multiplayer screens.
//
// The shell keeps a stack of screens, each the one actually shown, and runs the one on top.
// Each frame, the screen on top is offered the frame's events one by one, in order; once the
// batch has been handled it is updated with the frame's time step and input; then it paints
// the whole window it is given (it keeps no hold of it). After each event and each update it
// says what it asks of the shell with a small value, Next: nothing, an event that is not its
// own (a close request, a resize: the shell's), a move along the game's order of screens or
// back to the title menu (the shell asks that order which screen comes), another screen shown
// in its place, a screen to push over it, its own closing (popped), or the end of the program.
//
// A screen shown in place of another takes over the same frame: the rest of the batch, the
// update and the drawing are its own, on the same clock, as if the two were one screen. A
// push is the opposite: it interrupts the frame. What must outlive a visit to a screen (an
// introduction's typing, the multiplayer connection) is kept outside it, by whoever makes it.
#pragma once

#include <memory>
#include <utility>

#include "platform/events.hpp"
#include "platform/surface.hpp"

namespace korvel::ui {

class Screen;

struct Next {
    enum class Go {
        stay,    // taken; nothing more
        pass,    // not this screen's: the shell's own handling takes it
        onward,  // the next step of the game's order: the first introduction, an introduction's level, the next one
        title,   // back to the title menu
        show,    // `screen` is shown in this one's place, from the next event on
        open,    // `screen` is pushed over this one; the rest of the batch waits until it has closed
        close,   // this screen is popped once the frame has been drawn; the rest of the batch is still its own
        drop_events,  // the rest of the batch and whatever is pending are dropped
        end,          // the program ends once this frame has been finished
        quit,         // the program ends at once: nothing more is handled or drawn
    };

    Go go = Go::stay;
    std::unique_ptr<Screen> screen;  // Go::open, Go::show

    static Next stay() { return {}; }
    static Next pass() { return {Go::pass, nullptr}; }
    static Next to(Go go) { return {go, nullptr}; }
    static Next open(std::unique_ptr<Screen> screen) { return {Go::open, std::move(screen)}; }
    static Next show(std::unique_ptr<Screen> screen) { return {Go::show, std::move(screen)}; }
};

class Screen {
public:
    virtual ~Screen() = default;

    // One event of the frame's batch.
    virtual Next handle_event(const Event& event) = 0;
    // Once the batch has been handled: `dt` seconds since this screen's previous frame, and
    // the frame's input (its whole batch, the keys held after it). `screen` is the window as
    // it is now, for its size; nothing is drawn here.
    virtual Next update(const Surface& /*screen*/, double /*dt*/, const FrameInput& /*input*/) { return Next::stay(); }
    virtual void draw(Surface& screen) = 0;
    // SIGTERM or SIGINT: the program is ending while this screen is on top. What it does
    // first, and whether the frame is still finished (end) or not (quit).
    virtual Next end() { return Next::to(Next::Go::end); }

    // A screen that lays itself out for the window's size does it on these notices, while it
    // is on the stack. `resized`: the player resized the window, which is now `screen`.
    // `uncovered`: the screen pushed over this one has been popped; the window may have
    // changed mode under it (a change of mode is no resize of the player's).
    virtual void resized(const Surface& /*screen*/) {}
    virtual void uncovered(const Surface& /*screen*/) {}
};

}  // namespace korvel::ui
