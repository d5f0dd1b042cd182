#include "main/title_menu.hpp"

#include <map>
#include <string>
#include <tuple>

#include "main/shell_state.hpp"
#include "platform/draw.hpp"
#include "platform/font.hpp"
#include "platform/media.hpp"
#include "platform/paths.hpp"

namespace korvel::shell {
namespace {

// The decoded background picture, read once per path: refreshes only rescale it.
struct BackgroundSource {
    std::string path;
    Surface picture;
};
BackgroundSource& background_source() {
    static BackgroundSource b;
    return b;
}

// Rendered text kept between frames: the menus draw the same few lines every frame.
struct TextCache {
    static constexpr std::size_t MAX_ENTRIES = 256;
    std::map<std::tuple<std::string, int, std::uint32_t>, Surface> rendered;
};
TextCache& text_cache() {
    static TextCache c;
    return c;
}

std::uint32_t pack(Color c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

}  // namespace

void refresh_layout() {
    auto& s = detail::state();
    Surface& screen = *s.screen;
    const int w = screen.width();
    const int h = screen.height();
    BackgroundSource& src = background_source();
    const std::string path = resource_path({"Jeux", "assets", "fond.png"});
    if (src.picture.empty() || src.path != path) {
        src.picture = load_image(path);
        src.path = path;
    }
    s.background_image = scale_nearest(convert_opaque(src.picture, screen), w, h);
    s.play_button_rect = {w / 2 - BUTTON_WIDTH / 2, h - 200, BUTTON_WIDTH, BUTTON_HEIGHT};
    s.multi_button_rect = {w / 2 - BUTTON_WIDTH / 2, h - 110, BUTTON_WIDTH, BUTTON_HEIGHT};
}

void draw_text(std::string_view text, int size, Color color, Point pos) {
    if (text.empty()) return;
    TextCache& cache = text_cache();
    auto key = std::make_tuple(std::string(text), size, pack(color));
    auto it = cache.rendered.find(key);
    if (it == cache.rendered.end()) {
        if (cache.rendered.size() >= TextCache::MAX_ENTRIES) cache.rendered.clear();
        Surface rendered = find_font("arial", size, true).render(text, color);
        it = cache.rendered.emplace(std::move(key), std::move(rendered)).first;
    }
    const Surface& image = it->second;
    if (image.empty()) return;
    blit(image, *detail::state().screen, {pos.x - image.width() / 2, pos.y - image.height() / 2});
}

void draw_menu() {
    auto& s = detail::state();
    Surface& screen = *s.screen;
    blit(s.background_image, screen, {0, 0});
    draw_text("KORVEL", 90, WHITE, {250, s.play_button_rect.top - 380});
    fill_rounded_rect(screen, s.play_button_rect, 14, BLACK);
    draw_text("JOUER", 45, WHITE, s.play_button_rect.centre());
    fill_rounded_rect(screen, s.multi_button_rect, 14, BLACK);
    draw_text("MULTIJOUEUR", 35, WHITE, s.multi_button_rect.centre());
}

Rect play_button_rect() { return detail::state().play_button_rect; }
Rect multi_button_rect() { return detail::state().multi_button_rect; }
const Surface& background_image() { return detail::state().background_image; }

}  // namespace korvel::shell
