// What the multiplayer screens are given from outside, as tests give it: the title's look,
// recording the texts drawn with it, and network clients that are never started, the latest
// of which the test reaches to play the room server's part.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"
#include "ui/look.hpp"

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

}  // namespace korvel::test
