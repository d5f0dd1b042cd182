// What the multiplayer screens are given from outside, as tests give it: the title's look,
// recording the texts drawn with it, network clients that are never started, the latest of
// which the test reaches to play the room server's part, and the flow with its screen shown
// as the shell would show it, without a window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
#include "ui/look.hpp"
#include "ui/screen.hpp"

namespace korvel::test {

using DrawTextFn = std::function<void(std::string_view text, int size, Color color, Point pos)>;

// A look whose background and text drawing the test chooses; by default an empty
// background and texts that draw nothing.
class TestLook final : public ui::Look {
public:
    const Surface& background_image() const override { return background ? *background : empty_; }
    void draw_text(Surface&, std::string_view text, int size, Color color, Point pos) override {
        if (text_drawn) text_drawn(text, size, color, pos);
    }

    const Surface* background = nullptr;
    DrawTextFn text_drawn;

private:
    Surface empty_;
};

// Makes the mode's clients and keeps the latest at hand; it must outlive the mode.
class Clients {
public:
    // Clients to `url`, started by the mode when their turn comes (`start`), or never.
    explicit Clients(std::string url = "wss://127.0.0.1:9", bool start = false) : url_(std::move(url)), start_(start) {}

    multijoueur::ClientMaker maker() {
        return {[this] {
                    auto client = std::make_unique<NetClient>(url_);
                    latest_ = client.get();
                    ++made_;
                    return client;
                },
                start_};
    }
    // The mode's current client: it holds one at a time, the latest made.
    NetClient& latest() { return *latest_; }
    int made() const { return made_; }

private:
    std::string url_;
    bool start_;
    NetClient* latest_ = nullptr;
    int made_ = 0;
};

// The multiplayer flow and the one screen of it on top of a shell's stack: each event, update
// and drawing goes to the screen shown, which is replaced as a shell would replace it (a
// screen shown in its place; Escape's way out to the title leaves the menu's screen ready for
// the next visit). The flow's own calls (enter, exit, a received frame) show the screen of
// the state they leave.
class MultiplayerScreens {
public:
    MultiplayerScreens(const Clock& clock, const Resources& files, ui::Look& look, multijoueur::ClientMaker maker = {})
        : flow_(clock, files, look, std::move(maker)) {}

    void enter() {
        flow_.enter();
        shown_ = flow_.screen();
    }
    void exit() {
        flow_.exit();
        shown_ = flow_.screen();
    }
    void handle_event(const Event& event) { follow(shown_->handle_event(event)); }
    void update(const Surface& screen, double dt, const FrameInput& input) {
        follow(shown_->update(screen, dt, input));
    }
    void draw(Surface& screen) { shown_->draw(screen); }
    void handle_frame(std::string_view text, const Surface& screen) {
        flow_.handle_frame(text, screen);
        shown_ = flow_.screen();
    }
    multijoueur::View view() const { return flow_.view(); }
    multijoueur::Multiplayer& flow() { return flow_; }

private:
    void follow(ui::Next next) {
        if (next.go == ui::Next::Go::show) shown_ = std::move(next.screen);
        if (next.go == ui::Next::Go::title) shown_ = flow_.screen();
    }

    multijoueur::Multiplayer flow_;
    std::unique_ptr<ui::Screen> shown_ = flow_.screen();
};

}  // namespace korvel::test
