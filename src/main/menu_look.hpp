// The menus' look as the game draws it: the title picture stretched over the window (decoded
// once, only rescaled after that) and one line of bold text, kept rendered between frames since
// the menus draw the same few lines every frame. The road owns one and lays it out for the
// window (the title menu's layout); the title menu and the multiplayer screens draw with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/font.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
#include "ui/look.hpp"

namespace korvel::shell {

class MenuLook final : public ui::Look {
public:
    // `fonts` and `files` must outlive the look.
    MenuLook(Fonts& fonts, const Resources& files) : fonts_(&fonts), files_(&files) {}

    // The background picture laid out anew for `screen`.
    void refresh_layout(const Surface& screen);

    const Surface& background_image() const override { return background_image_; }
    void draw_text(Surface& screen, std::string_view text, int size, Color color, Point pos) override;

private:
    Fonts* fonts_;
    const Resources* files_;
    // The decoded background picture and the file it came from.
    std::string source_path_;
    Surface source_;
    Surface background_image_;
    static constexpr std::size_t MAX_TEXTS = 256;
    std::map<std::tuple<std::string, int, std::uint32_t>, Surface> rendered_;
};

}  // namespace korvel::shell
